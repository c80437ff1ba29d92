/*
 * Looks a user id up in two steps: the passwd entry first, then the group list, which needs the
 * name and primary group found there. Either failure returns the same message with its own detail.
 */
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>

#include "sys/user_account.hpp"

namespace tavrin::sys {

Result<UserAccount> userAccount(unsigned uid) {
  const auto missing = [uid](std::string detail) {
    return std::unexpected(Error::of(ErrorKind::other,
                                     "找不到用户 " + std::to_string(uid) + " 的账户信息",
                                     std::move(detail)));
  };
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16 * 1024);
  int error = 0;
  // ERANGE means the buffer is too small for the entry's strings: it doubles from 16 KiB, and 1
  // MiB is the last size tried.
  while ((error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (error != 0) return missing("getpwuid_r: " + std::to_string(error));
  // An unknown id is no error to getpwuid_r: it returns 0 and leaves found null.
  if (found == nullptr || entry.pw_name == nullptr || entry.pw_dir == nullptr) {
    return missing("no such user");
  }
  UserAccount account{.uid = uid,
                      .gid = entry.pw_gid,
                      .groups = {},
                      .name = entry.pw_name,
                      .home = entry.pw_dir};
  // Read here, not in a child between fork and exec, where reading the group database is not
  // safe (initgroups would do just that).
  std::vector<gid_t> groups(64);
  int count = static_cast<int>(groups.size());
  while (::getgrouplist(account.name.c_str(), account.gid, groups.data(), &count) < 0) {
    // A short array makes getgrouplist report the number needed, say 100 for 64 slots; without a
    // larger number, retrying would loop forever.
    if (count <= static_cast<int>(groups.size())) return missing("getgrouplist");
    groups.resize(static_cast<std::size_t>(count));
  }
  account.groups.assign(groups.begin(), groups.begin() + count);
  return account;
}

}  // namespace tavrin::sys
