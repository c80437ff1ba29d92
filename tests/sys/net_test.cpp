/*
 * Checks the port pickers, the TCP connect and the host lookup against the real network stack of
 * the machine. Ports that were picked are bound again to prove they are usable, and connects go to
 * a loopback listener or to a port where nothing listens. Failures are compared by error kind, and
 * mostly also for a message that is not empty, since the wording may differ between systems. The
 * lookup tests cover names, address literals and a stop requested beforehand.
 */
#include "sys/net.hpp"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <chrono>

namespace tavrin::sys {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::tcp;

// A listener on 127.0.0.1 at a port chosen by the system. Connections wait in the backlog; nobody
// accepts them, which is all a connect check needs.
struct Listener {
  // Must stay declared before the acceptor, which is built from it and has to be destroyed first.
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

// The error of binding TCP (and, if asked, UDP too) at `port` on `address`, held while both are.
boost::system::error_code bindAt(const asio::ip::address_v4& address, std::uint16_t port,
                                 bool alsoUdp) {
  asio::io_context io;
  boost::system::error_code error;
  tcp::acceptor acceptor(io);
  // Opening without an error argument throws on failure, so the returned error only ever speaks of
  // a bind.
  acceptor.open(tcp::v4());
  acceptor.bind(tcp::endpoint(address, port), error);
  // A failed TCP bind is returned as it is, without trying UDP. Otherwise the acceptor stays open
  // during the UDP bind, so one port has to serve both at once.
  if (error || !alsoUdp) return error;
  asio::ip::udp::socket udp(io);
  udp.open(asio::ip::udp::v4());
  udp.bind(asio::ip::udp::endpoint(address, port), error);
  return error;
}

TEST(FreeLocalPort, GivesABindablePort) {
  auto port = freeLocalPort();
  ASSERT_TRUE(port);
  EXPECT_NE(*port, 0);
  // This bind succeeds only if the picker no longer holds the port itself.
  const auto error = bindAt(asio::ip::address_v4::loopback(), *port, false);
  EXPECT_FALSE(error) << error.message();
}

// The room's core listens with TCP and UDP on every address of the machine.
TEST(FreeListenerPort, GivesAPortTcpAndUdpCanBothBindOnEveryAddress) {
  auto port = freeListenerPort();
  ASSERT_TRUE(port);
  EXPECT_NE(*port, 0);
  const auto error = bindAt(asio::ip::address_v4::any(), *port, true);
  EXPECT_FALSE(error) << error.message();
}

TEST(TcpConnect, ReachesListenerByAddressAndByName) {
  Listener listener;
  // The name may also resolve to ::1, where this IPv4 listener does not answer; the connect must
  // still reach 127.0.0.1.
  for (auto host : {"127.0.0.1", "localhost"}) {
    auto result = tcpConnect(host, listener.port(), 2s);
    EXPECT_TRUE(result) << host << ": " << result.error().message;
  }
}

TEST(TcpConnect, ClosedPortIsRefused) {
  auto port = freeLocalPort();
  ASSERT_TRUE(port);
  auto result = tcpConnect("127.0.0.1", *port, 2s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::refused);
  EXPECT_FALSE(result.error().message.empty());
}

TEST(TcpConnect, UnknownNameIsDnsError) {
  // The .invalid domain is reserved and never registered, so the lookup itself has to fail.
  auto result = tcpConnect("tavrin-test.invalid", 80, 2s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::dns);
}

TEST(ResolveHost, LocalhostGivesLoopbackAddresses) {
  auto result = resolveHost("localhost", 2s);
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_FALSE(result->empty());
  for (const auto& address : *result) EXPECT_TRUE(isLoopback(address)) << address;
}

struct ResolveErrorCase {
  const char* name;
  const char* host;
  bool stopped;
  ErrorKind kind;
};

// GoogleTest finds this by argument type and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const ResolveErrorCase& c, std::ostream* out) { *out << c.name; }

class ResolveHostError : public testing::TestWithParam<ResolveErrorCase> {};

TEST_P(ResolveHostError, HasKind) {
  std::stop_source stop;
  // Requested before the lookup starts: localhost would resolve otherwise, so the canceled case
  // shows that the stop takes precedence.
  if (GetParam().stopped) stop.request_stop();
  auto result = resolveHost(GetParam().host, 2s, stop.get_token());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, GetParam().kind);
  EXPECT_FALSE(result.error().message.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ResolveHostError,
    testing::Values(ResolveErrorCase{"InvalidDomain", "tavrin-test.invalid", false, ErrorKind::dns},
                    ResolveErrorCase{"EmptyName", "", false, ErrorKind::dns},
                    ResolveErrorCase{"Stopped", "localhost", true, ErrorKind::canceled}),
    [](const auto& info) { return info.param.name; });

TEST(ResolveHost, LiteralComesBackInStandardText) {
  struct Row {
    const char* host;
    const char* address;
  };
  for (auto row : {Row{"127.0.0.1", "127.0.0.1"}, Row{"0:0::1", "::1"},
                   Row{"::FFFF:10.0.0.1", "::ffff:10.0.0.1"}}) {
    auto result = resolveHost(row.host, 1s);
    ASSERT_TRUE(result) << row.host;
    // Comparing whole vectors also demands exactly one address per literal. Zeros are compressed,
    // as 0:0::1 becomes ::1, and hex digits turn to lower case.
    EXPECT_EQ(*result, std::vector<std::string>{row.address}) << row.host;
  }
}

}  // namespace
}  // namespace tavrin::sys
