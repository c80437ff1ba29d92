// Connect time-outs need a peer that never answers. On Linux a listener whose backlog is full drops
// new SYNs silently, which gives exactly that without leaving the machine.

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <chrono>
#include <thread>

#include "sys/net.hpp"

namespace tavrin::sys {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
using asio::ip::tcp;

struct SilentListener {
  SilentListener() {
    acceptor.open(tcp::v4());
    acceptor.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor.listen(0);
    // Fills the backlog; the next SYN is dropped.
    filler.connect(acceptor.local_endpoint());
  }
  asio::io_context io;
  tcp::acceptor acceptor{io};
  tcp::socket filler{io};
};

TEST(TcpConnectPosix, SilentPeerTimesOut) {
  SilentListener listener;
  auto started = Clock::now();
  auto result = tcpConnect("127.0.0.1", listener.acceptor.local_endpoint().port(), 300ms);
  auto elapsed = Clock::now() - started;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::timeout);
  EXPECT_GE(elapsed, 300ms);
  EXPECT_LT(elapsed, 3s);
}

TEST(TcpConnectPosix, StopEndsWaitingConnect) {
  SilentListener listener;
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto started = Clock::now();
  auto result = tcpConnect("127.0.0.1", listener.acceptor.local_endpoint().port(), 10s, stop.get_token());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::canceled);
  EXPECT_LT(Clock::now() - started, 3s);
}

}  // namespace
}  // namespace tavrin::sys
