/*
 * Makes random secrets, compares them, puts them into page addresses, and lets a one-time ticket
 * stand in for the key. Tickets wait in one vector in order of issue. Both issuing and redeeming
 * take the mutex and drop expired tickets before they touch the list. The key is const, so
 * matching it needs no lock.
 */
#include "app/api_key.hpp"

#include <algorithm>
#include <array>

#include "sys/clock.hpp"
#include "sys/crypto.hpp"

namespace tavrin {

Result<std::string> drawSecret() {
  std::array<std::byte, 32> bytes{};
  if (auto drawn = sys::secureRandom(bytes); !drawn) return std::unexpected(drawn.error());
  return sys::toHex(bytes);
}

bool sameSecret(std::string_view a, std::string_view b) {
  // The length of a key is no secret (it is always 64); the content is compared in full.
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

std::string pageAddressWithKey(std::string_view pageUrl, std::string_view key) {
  return std::string(pageUrl) + "#k=" + std::string(key);
}

std::string pageAddressWithTicket(std::string_view pageUrl, std::string_view ticket) {
  return std::string(pageUrl) + "#t=" + std::string(ticket);
}

ApiKey::ApiKey(std::string key, std::function<int64_t()> nowMs, TicketTimings timings)
    : key_(std::move(key)),
      nowMs_(nowMs ? std::move(nowMs) : std::function<int64_t()>(sys::awakeMilliseconds)),
      timings_(timings) {}

// An absent key header arrives as empty text, so without the first test an empty key would match
// it.
bool ApiKey::matches(std::string_view presented) const {
  return !key_.empty() && sameSecret(presented, key_);
}

// The caller must hold mutex_. A ticket exactly as old as the lifetime stays: with 180000 ms, it
// goes at 180001.
void ApiKey::dropExpired(int64_t now) {
  std::erase_if(tickets_, [&](const Ticket& ticket) {
    return now - ticket.issuedAt > timings_.lifetime.count();
  });
}

Result<std::string> ApiKey::issueTicket() {
  auto text = drawSecret();
  if (!text) return text;
  std::lock_guard lock(mutex_);
  const int64_t now = nowMs_();
  dropExpired(now);
  // With a limit of 16 and 16 waiting, one goes and the new one makes 16 again. The empty test
  // keeps a limit of 0 from erasing in an empty vector.
  while (!tickets_.empty() && tickets_.size() >= timings_.maxWaiting) {
    tickets_.erase(tickets_.begin());
  }
  tickets_.push_back({*text, now});
  return text;
}

std::optional<std::string> ApiKey::redeem(std::string_view ticket) {
  std::lock_guard lock(mutex_);
  dropExpired(nowMs_());
  // Every waiting ticket is compared in full, so the time taken says nothing about the guess.
  auto found = tickets_.end();
  for (auto it = tickets_.begin(); it != tickets_.end(); ++it) {
    if (sameSecret(ticket, it->text)) found = it;
  }
  if (found == tickets_.end()) return std::nullopt;
  // Erased under the same lock as the search, so two requests with one ticket cannot both get the
  // key.
  tickets_.erase(found);
  return key_;
}

}  // namespace tavrin
