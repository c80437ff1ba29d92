#include "installer/short_error.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(ShortErr, NamesTheFailureInAFewWords) {
  struct Case {
    std::optional<Error> error;
    std::string text;
  };
  const std::string long41(41, 'x');
  const std::string long40(40, 'y');
  const Case cases[] = {
      {std::nullopt, "没有数据"},
      {Error::of(ErrorKind::proxy, "x"), "被网络拦截"},
      {Error::of(ErrorKind::other, "x", "Received HTTP code 403 Forbidden from proxy"),
       "被网络拦截"},
      {Error::of(ErrorKind::certificate, "x"), "证书错误"},
      {Error::of(ErrorKind::other, "x", "SSL certificate problem"), "证书错误"},
      {Error::of(ErrorKind::timeout, "x"), "超时"},
      {Error::of(ErrorKind::other, "Connection TimeOut after 4 s"), "超时"},
      {Error::of(ErrorKind::dns, "x"), "域名解析失败"},
      {Error::of(ErrorKind::refused, "x"), "连接被拒绝"},
      {Error::of(ErrorKind::reset, "x"), "连接被重置"},
      {Error::of(ErrorKind::reset, "connection reset", "Recv failure: Connection reset by peer"),
       "连接被重置"},
      {Error::of(ErrorKind::truncated, "body ended early",
                 "transfer closed with 1048576 bytes remaining to read"),
       "下载不完整"},
      // A stopped request never shows the library's English words.
      {Error::of(ErrorKind::canceled, "request canceled"), "已取消"},
      // The order decides when several words fit: a time-out through a proxy is the proxy's.
      {Error::of(ErrorKind::timeout, "x", "proxyconnect tcp: timeout"), "被网络拦截"},
      {Error::of(ErrorKind::other, long40), long40},
      {Error::of(ErrorKind::other, long41), std::string(40, 'x') + "…"},
      // Never half a character: the 40th byte is inside the second Chinese one.
      {Error::of(ErrorKind::other, "x", std::string(36, 'z') + "无效请求"),
       std::string(36, 'z') + "无…"},
      // Our own sentence telling the player what to do is read whole.
      {Error::user("找不到下载用的 libcurl 库，请先安装 libcurl4"),
       "找不到下载用的 libcurl 库，请先安装 libcurl4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shortErr(c.error), c.text) << (c.error ? c.error->message + c.error->detail : "none");
  }
}

}  // namespace
}  // namespace tavrin
