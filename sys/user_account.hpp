#pragma once
// Another account of the machine, as a root process needs it to start a program on that
// account's behalf (the browser window of the user who started the program elevated).

#include <filesystem>
#include <string>
#include <vector>

#include "sys/error.hpp"

namespace tavrin::sys {

struct UserAccount {
  unsigned uid = 0;
  unsigned gid = 0;                  // the primary group
  std::vector<unsigned> groups;      // every group the account belongs to, the primary one too
  std::string name;
  std::filesystem::path home;
};

// The account with that user id from the system's user database. Always an error on Windows,
// where the program never starts anything as another account.
[[nodiscard]] Result<UserAccount> userAccount(unsigned uid);

}  // namespace tavrin::sys
