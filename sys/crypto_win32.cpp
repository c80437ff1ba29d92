// Hashing, key derivation and random bytes over Windows' CNG (BCrypt). Algorithm providers are
// opened per call: the program hashes one package and derives a key per room start, so caching
// them would buy nothing.

#include <windows.h>
// After <windows.h>, whose types it uses without including it.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <type_traits>

#include "sys/crypto.hpp"

namespace tavrin::sys {

namespace {

struct AlgorithmCloser {
  void operator()(BCRYPT_ALG_HANDLE handle) const { BCryptCloseAlgorithmProvider(handle, 0); }
};
using Algorithm = std::unique_ptr<std::remove_pointer_t<BCRYPT_ALG_HANDLE>, AlgorithmCloser>;

struct HashCloser {
  void operator()(BCRYPT_HASH_HANDLE handle) const { BCryptDestroyHash(handle); }
};
using Hash = std::unique_ptr<std::remove_pointer_t<BCRYPT_HASH_HANDLE>, HashCloser>;

bool succeeded(NTSTATUS status) { return status >= 0; }

std::string statusText(const char* call, NTSTATUS status) {
  char text[64];
  std::snprintf(text, sizeof text, "%s: NTSTATUS 0x%08lX", call,
                static_cast<unsigned long>(status));
  return text;
}

// BCrypt counts in ULONG; longer input goes in pieces.
constexpr std::size_t kLargestPiece = 1u << 30;

UCHAR* bytes(std::span<std::byte> data) { return reinterpret_cast<UCHAR*>(data.data()); }
UCHAR* bytes(std::span<const std::byte> data) {
  // BCrypt's input parameters are not const in its declarations, but it only reads them.
  return reinterpret_cast<UCHAR*>(const_cast<std::byte*>(data.data()));
}

}  // namespace

Sha256Digest sha256(std::span<const std::byte> data) {
  Sha256Digest digest{};
  BCRYPT_ALG_HANDLE rawAlgorithm = nullptr;
  if (!succeeded(BCryptOpenAlgorithmProvider(&rawAlgorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    return digest;  // all zero: matches no published digest, so a check against it fails
  }
  Algorithm algorithm(rawAlgorithm);
  BCRYPT_HASH_HANDLE rawHash = nullptr;
  if (!succeeded(BCryptCreateHash(algorithm.get(), &rawHash, nullptr, 0, nullptr, 0, 0))) {
    return digest;
  }
  Hash hash(rawHash);
  while (!data.empty()) {
    auto piece = data.first(std::min(data.size(), kLargestPiece));
    if (!succeeded(BCryptHashData(hash.get(), bytes(piece), static_cast<ULONG>(piece.size()), 0))) {
      return Sha256Digest{};
    }
    data = data.subspan(piece.size());
  }
  if (!succeeded(BCryptFinishHash(hash.get(), reinterpret_cast<UCHAR*>(digest.data()),
                                  static_cast<ULONG>(digest.size()), 0))) {
    return Sha256Digest{};
  }
  return digest;
}

Result<std::vector<std::byte>> pbkdf2HmacSha256(std::span<const std::byte> password,
                                                std::span<const std::byte> salt,
                                                uint32_t iterations, std::size_t outputLength) {
  if (password.size() > 0xFFFF'FFFFu || salt.size() > 0xFFFF'FFFFu || outputLength > 0xFFFF'FFFFu ||
      iterations == 0) {
    return std::unexpected(Error::of(ErrorKind::other, "密钥派生参数不对"));
  }
  BCRYPT_ALG_HANDLE rawAlgorithm = nullptr;
  if (NTSTATUS status = BCryptOpenAlgorithmProvider(&rawAlgorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                    BCRYPT_ALG_HANDLE_HMAC_FLAG);
      !succeeded(status)) {
    return std::unexpected(Error::of(ErrorKind::other, "密钥派生失败",
                                     statusText("BCryptOpenAlgorithmProvider", status)));
  }
  Algorithm algorithm(rawAlgorithm);
  std::vector<std::byte> out(outputLength);
  // An empty password or salt still needs a valid address.
  std::byte none{};
  auto orNone = [&](std::span<const std::byte> data) {
    return data.empty() ? std::span<const std::byte>(&none, 0) : data;
  };
  const NTSTATUS status = BCryptDeriveKeyPBKDF2(
      algorithm.get(), bytes(orNone(password)), static_cast<ULONG>(password.size()),
      bytes(orNone(salt)), static_cast<ULONG>(salt.size()), iterations,
      reinterpret_cast<UCHAR*>(out.data()), static_cast<ULONG>(out.size()), 0);
  if (!succeeded(status)) {
    return std::unexpected(
        Error::of(ErrorKind::other, "密钥派生失败", statusText("BCryptDeriveKeyPBKDF2", status)));
  }
  return out;
}

Result<void> secureRandom(std::span<std::byte> out) {
  while (!out.empty()) {
    auto piece = out.first(std::min(out.size(), kLargestPiece));
    if (NTSTATUS status = BCryptGenRandom(nullptr, bytes(piece), static_cast<ULONG>(piece.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        !succeeded(status)) {
      return std::unexpected(
          Error::of(ErrorKind::other, "系统随机数不可用", statusText("BCryptGenRandom", status)));
    }
    out = out.subspan(piece.size());
  }
  return {};
}

}  // namespace tavrin::sys
