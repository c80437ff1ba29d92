/*
 * Answers every lookup with the same error kind and message as on POSIX, without asking the
 * system.
 */
#include "sys/user_account.hpp"

namespace tavrin::sys {

Result<UserAccount> userAccount(unsigned uid) {
  return std::unexpected(Error::of(ErrorKind::other,
                                   "找不到用户 " + std::to_string(uid) + " 的账户信息",
                                   "not looked up on Windows"));
}

}  // namespace tavrin::sys
