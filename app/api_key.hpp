#pragma once
// The run's key for the local API. Loopback is shared by every account on the machine, and the
// program runs elevated: only the page in its own window and local tools that can read api.key
// (root / Administrators and the player) may steer it. The key is drawn at every start and never
// stored anywhere else.
//
// Where the page's address lands on a command line other accounts can read (a browser window),
// the address carries a one-time ticket instead of the key: the page trades it once for the key,
// so an address seen in a process list gives no lasting access.
//
// Thread-safe: the guard and the endpoints use one ApiKey from every request thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/error.hpp"

namespace tavrin {

// A fresh random text of 32 bytes (256 bits) in hexadecimal, for a key or a ticket.
[[nodiscard]] Result<std::string> drawSecret();

// Equality that takes as long for every text of a given length, so that the time of a refusal
// tells nothing about how much of a guess was right.
[[nodiscard]] bool sameSecret(std::string_view a, std::string_view b);

struct TicketTimings {
  // Long enough for a browser's slow first start (the page must load and trade the ticket); the
  // program gives up on a page that never came after the same time.
  std::chrono::milliseconds lifetime{180'000};
  // Only so many wait at once: the hand-off that issues them needs no key, and a flood of them
  // must not grow without end. The oldest goes first.
  std::size_t maxWaiting = 16;
};

// The page's address for the program's own window: the key rides in the fragment, which a
// browser never sends over the wire.
[[nodiscard]] std::string pageAddressWithKey(std::string_view pageUrl, std::string_view key);
// The page's address for a browser window, whose command line other accounts can read.
[[nodiscard]] std::string pageAddressWithTicket(std::string_view pageUrl, std::string_view ticket);

class ApiKey {
 public:
  // nowMs is the clock the tickets age on (milliseconds; tests pass their own).
  explicit ApiKey(std::string key, std::function<int64_t()> nowMs = {}, TicketTimings timings = {});
  ApiKey(const ApiKey&) = delete;
  ApiKey& operator=(const ApiKey&) = delete;

  [[nodiscard]] const std::string& text() const { return key_; }

  // True when the presented text is the key.
  [[nodiscard]] bool matches(std::string_view presented) const;

  // A new ticket that redeem() trades once for the key within the lifetime.
  [[nodiscard]] Result<std::string> issueTicket();

  // The key for a ticket that was issued, is unused and young enough; the ticket is used up.
  [[nodiscard]] std::optional<std::string> redeem(std::string_view ticket);

 private:
  struct Ticket {
    std::string text;
    int64_t issuedAt;
  };
  void dropExpired(int64_t now);

  const std::string key_;
  std::function<int64_t()> nowMs_;
  TicketTimings timings_;
  std::mutex mutex_;
  std::vector<Ticket> tickets_;
};

}  // namespace tavrin
