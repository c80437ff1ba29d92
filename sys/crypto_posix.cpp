/*
 * Hashes, derives keys and draws random bytes through OpenSSL. Key derivation and random bytes
 * return failures as Error values, while sha256 hands back a bare digest. The functions keep no
 * state of their own; the error text comes from OpenSSL's per-thread error queue, so it must be
 * fetched on the thread whose call failed.
 */
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

#include "sys/crypto.hpp"

namespace tavrin::sys {

namespace {

// Takes the oldest queued error and removes it, so a second call gives the next one. Longer text
// is cut to fit the buffer.
std::string opensslText() {
  char buffer[256] = {};
  ERR_error_string_n(ERR_get_error(), buffer, sizeof buffer);
  return buffer;
}

const unsigned char* bytes(std::span<const std::byte> data) {
  return reinterpret_cast<const unsigned char*>(data.data());
}

}  // namespace

Sha256Digest sha256(std::span<const std::byte> data) {
  Sha256Digest digest{};
  unsigned int length = 0;
  // EVP_Digest only fails on allocation failure, which leaves nothing sensible to return.
  EVP_Digest(bytes(data), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &length,
             EVP_sha256(), nullptr);
  return digest;
}

Result<std::vector<std::byte>> pbkdf2HmacSha256(std::span<const std::byte> password,
                                                std::span<const std::byte> salt,
                                                uint32_t iterations, std::size_t outputLength) {
  // OpenSSL takes these as int, so the check must precede the casts: 2147483648 iterations would
  // otherwise turn negative.
  if (password.size() > INT_MAX || salt.size() > INT_MAX || outputLength > INT_MAX ||
      iterations == 0 || iterations > INT_MAX) {
    return std::unexpected(Error::of(ErrorKind::other, "密钥派生参数不对"));
  }
  std::vector<std::byte> out(outputLength);
  if (PKCS5_PBKDF2_HMAC(
          reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
          bytes(salt), static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
          static_cast<int>(outputLength), reinterpret_cast<unsigned char*>(out.data())) != 1) {
    return std::unexpected(Error::of(ErrorKind::other, "密钥派生失败", opensslText()));
  }
  return out;
}

Result<void> secureRandom(std::span<std::byte> out) {
  // The size test comes first, so RAND_bytes never sees a narrowed length.
  if (out.size() > INT_MAX ||
      RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(out.size())) != 1) {
    return std::unexpected(Error::of(ErrorKind::other, "系统随机数不可用", opensslText()));
  }
  return {};
}

}  // namespace tavrin::sys
