// The server at the edge of the descriptor table: many keep-alive clients at once, and accepts
// that fail because no descriptor is left. Both change the process's descriptor limit, which is
// restored afterwards.
#include "app/server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <vector>

#include "app/reply.hpp"
#include "tests/support/test_support.hpp"

namespace tavrin {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Sets the soft descriptor limit for the test's duration.
class DescriptorLimit {
 public:
  DescriptorLimit() { getrlimit(RLIMIT_NOFILE, &saved_); }
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

  [[nodiscard]] rlim_t hard() const { return saved_.rlim_max; }
  bool set(rlim_t soft) {
    rlimit changed = saved_;
    changed.rlim_cur = soft;
    return setrlimit(RLIMIT_NOFILE, &changed) == 0;
  }

 private:
  rlimit saved_{};
};

// Takes every free descriptor until released.
class TableFiller {
 public:
  ~TableFiller() { release(); }
  // True when the table ended full (not on some other error).
  bool fill() {
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
    return errno == EMFILE;
  }
  void release() {
    for (int fd : taken_) close(fd);
    taken_.clear();
  }

 private:
  std::vector<int> taken_;
};

Reply answerWithPath(const Request& request) {
  return writeJSON(nlohmann::json{{"path", request.path}});
}

std::string statusPoll(int round) {
  return "GET /api/status?round=" + std::to_string(round) +
         " HTTP/1.1\r\nHost: 127.0.0.1:47811\r\n\r\n";
}

TEST(ServerUnderLoad, AnswersEveryPollOfAsManyKeepAliveClientsAsItServes) {
  constexpr int clients = static_cast<int>(maxOpenConnections);
  constexpr int rounds = 3;
  DescriptorLimit limit;
  // Each client holds a descriptor here and one in the server, in this same process.
  const rlim_t wanted = 4 * clients;
  if (limit.hard() != RLIM_INFINITY && limit.hard() < wanted) {
    GTEST_SKIP() << "the hard descriptor limit " << limit.hard() << " is below " << wanted;
  }
  ASSERT_TRUE(limit.set(wanted));

  std::atomic<int> answered{0};
  auto listener = Listener::open(0);
  ASSERT_TRUE(listener);
  HttpServer server(std::move(*listener), [&](const Request& request) {
    ++answered;
    return answerWithPath(request);
  });

  asio::io_context io;
  std::vector<tcp::socket> sockets;
  std::vector<beast::flat_buffer> buffers(clients);
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), server.port());
  for (int i = 0; i < clients; ++i) sockets.emplace_back(io).connect(endpoint);

  // Every client asks before any reads its answer, so all of them wait at the same time.
  for (int round = 0; round < rounds; ++round) {
    for (auto& socket : sockets) asio::write(socket, asio::buffer(statusPoll(round)));
    for (int i = 0; i < clients; ++i) {
      http::response<http::string_body> response;
      beast::error_code error;
      http::read(sockets[i], buffers[i], response, error);
      ASSERT_FALSE(error) << "client " << i << " round " << round << ": " << error.message();
      ASSERT_EQ(response.result_int(), 200);
      ASSERT_EQ(response.body(), "{\"path\":\"/api/status\"}\n");
      ASSERT_TRUE(response.keep_alive());
    }
  }
  EXPECT_EQ(answered.load(), clients * rounds);
}

TEST(ServerUnderLoad, BacksOffWhileNoDescriptorIsLeftAndServesOnceOneIs) {
  const auto retry = std::chrono::milliseconds(40);
  auto listener = Listener::open(0);
  ASSERT_TRUE(listener);
  HttpServer server(std::move(*listener), answerWithPath, ServerTimings{.acceptRetry = retry});

  // The client's socket exists before the table is full; connecting needs no new descriptor.
  asio::io_context io;
  tcp::socket client(io);
  client.open(tcp::v4());

  DescriptorLimit limit;
  TableFiller filler;
  {
    int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    close(probe);
    // Room for a few more descriptors, then none: every later open or accept fails.
    ASSERT_TRUE(limit.set(static_cast<rlim_t>(probe) + 8));
    ASSERT_TRUE(filler.fill());
  }

  client.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  ASSERT_TRUE(test::waitFor([&] { return server.acceptFailures() >= 1; }));
  // A server that retried at once would fail thousands of times in this window.
  const auto start = std::chrono::steady_clock::now();
  const auto failuresBefore = server.acceptFailures();
  const bool retried = test::waitFor([&] { return server.acceptFailures() >= failuresBefore + 3; });
  const auto failures = server.acceptFailures() - failuresBefore;
  const auto elapsed = std::chrono::steady_clock::now() - start;
  filler.release();
  ASSERT_TRUE(retried);
  EXPECT_LE(failures, static_cast<std::uint64_t>(elapsed / retry) + 1)
      << failures << " failed accepts in "
      << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";

  // With descriptors free again the waiting connection is taken and served.
  asio::write(client, asio::buffer(statusPoll(0)));
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  beast::error_code error;
  http::read(client, buffer, response, error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(response.body(), "{\"path\":\"/api/status\"}\n");
}

}  // namespace
}  // namespace tavrin
