#include <unistd.h>

#include <charconv>
#include <string>

#include "sys/account.hpp"
#include "sys/os.hpp"

namespace tavrin::sys {

std::optional<unsigned> startingUserId() {
  // Only root can have been started on someone's behalf; for anyone else the variables are just
  // text that account set itself.
  if (geteuid() != 0) return std::nullopt;
  for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
    auto text = environment(name);
    if (!text || text->empty()) continue;
    unsigned id = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), id);
    if (error != std::errc{} || end != text->data() + text->size()) continue;
    if (id == 0) return std::nullopt;
    return id;
  }
  return std::nullopt;
}

}  // namespace tavrin::sys
