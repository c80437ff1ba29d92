// A second start hands over only to Tavrin, and reports every hand-off that fails.
#include "app/single_instance.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "app/reply.hpp"
#include "app/server.hpp"
#include "sys/os.hpp"
#include "sys/port_owner.hpp"
#include "tests/support/mirror_server_process.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/wine.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

TEST(HandOff, GoesOnlyToTheSameProgramFileWhenTheHolderIsKnown) {
  const fs::path ours = "/opt/tavrin/Tavrin";
  const auto samePath = [](const fs::path& a, const fs::path& b) { return a == b; };
  struct Case {
    std::optional<fs::path> holder;
    std::optional<fs::path> ourProgram;
    bool handOff;
  };
  const Case cases[] = {
      {ours, ours, true},
      {fs::path("/tmp/squatter"), ours, false},
      // The system cannot say who holds the port (another account's process): asking it to show a
      // window gives it nothing, so the hand-off goes ahead.
      {std::nullopt, ours, true},
      // Nor can anything be compared when our own path is unknown.
      {fs::path("/tmp/squatter"), std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.holder ? c.holder->string() : "(unknown holder)");
    EXPECT_EQ(mayHandOffTo(c.holder, c.ourProgram, samePath), c.handOff);
  }
}

TEST(HandOff, TheTextNamesTheOtherProgramWhenItIsKnown) {
  auto other = handOffFailureText(47811, fs::path("/usr/bin/squatter"));
  EXPECT_NE(other.find("47811"), std::string::npos) << other;
  EXPECT_NE(other.find("/usr/bin/squatter"), std::string::npos) << other;
  EXPECT_NE(other.find("不是 Tavrin"), std::string::npos) << other;
  auto silent = handOffFailureText(47811, std::nullopt);
  EXPECT_NE(silent.find("没有回应"), std::string::npos) << silent;
}

// Wine reports no owning process for any listener (process id 0), so there the system cannot say.
constexpr const char* kWineNamesNoOwner = "Wine names no process as a listener's owner";

TEST(HandOff, IsNotMadeToAListenerOfAnotherProgram) {
  if (test::runningUnderWine()) GTEST_SKIP() << kWineNamesNoOwner;
  auto mirror = test::MirrorServer::start({.content = "x"});
  ASSERT_TRUE(mirror) << mirror.error().message;
  const auto holder = sys::loopbackListenerProgram(mirror->port());
  ASSERT_TRUE(holder) << "the system did not name the mirror server as the port's holder";
  EXPECT_TRUE(sys::isSameFile(*holder, test::fakeProgram("mirror_server"))) << holder->string();
  // The id the hand-off lets take the foreground is the listener's own.
  EXPECT_EQ(sys::loopbackListenerProcess(mirror->port()),
            std::optional<std::uint32_t>(static_cast<std::uint32_t>(mirror->pid())));

  auto handedOff = handOffToRunningInstance(mirror->port());
  ASSERT_FALSE(handedOff);
  EXPECT_NE(handedOff.error().message.find("mirror_server"), std::string::npos)
      << handedOff.error().message;
  // It was not even asked.
  EXPECT_EQ(mirror->connectionCount(), 0);
}

// This test program stands in for the running Tavrin: its own listener has the same program file.
class OwnListener : public ::testing::Test {
 protected:
  void serve(int showStatus) {
    auto listener = Listener::open(0);
    ASSERT_TRUE(listener);
    // Wine's HTTP client keeps its connection open for a while after the request, and a server
    // going away does not wake a read there: a short idle limit ends that connection soon.
    const ServerTimings timings{.idleTimeout = std::chrono::milliseconds(500)};
    server_.emplace(std::move(*listener), [this, showStatus](const Request& request) {
      if (request.path == "/api/win" && request.query == "op=show" && request.method == "POST" &&
          !request.origin) {
        ++shows_;
      }
      return writeJSON(nlohmann::json{{"ok", true}}, showStatus);
    }, timings);
  }
  std::optional<HttpServer> server_;
  std::atomic<int> shows_{0};
};

TEST_F(OwnListener, IsNamedAsThisProgram) {
  if (test::runningUnderWine()) GTEST_SKIP() << kWineNamesNoOwner;
  serve(200);
  const auto holder = sys::loopbackListenerProgram(server_->port());
  ASSERT_TRUE(holder);
  auto self = sys::programPath();
  ASSERT_TRUE(self);
  EXPECT_TRUE(sys::isSameFile(*holder, *self)) << holder->string() << " " << self->string();
}

TEST_F(OwnListener, IsAskedToShowItsWindow) {
  serve(200);
  EXPECT_TRUE(handOffToRunningInstance(server_->port()));
  EXPECT_EQ(shows_.load(), 1);
}

TEST_F(OwnListener, ThatRefusesToShowFailsTheHandOff) {
  serve(409);
  auto handedOff = handOffToRunningInstance(server_->port());
  ASSERT_FALSE(handedOff);
  EXPECT_EQ(shows_.load(), 1);
  EXPECT_NE(handedOff.error().message.find("没有回应"), std::string::npos)
      << handedOff.error().message;
}

TEST(SameFile, IsTheFileWhateverThePathsSpelling) {
  test::TempDir folder;
  test::writeFile(folder / "program", "x");
  test::writeFile(folder / "other", "x");
  std::filesystem::create_directories(folder / "sub");
  EXPECT_TRUE(sys::isSameFile(folder / "program", folder / "sub" / ".." / "program"));
  EXPECT_FALSE(sys::isSameFile(folder / "program", folder / "other"));
  EXPECT_FALSE(sys::isSameFile(folder / "program", folder / "missing"));
}

TEST(ListenerProgram, IsUnknownForAPortNobodyListensOn) {
  auto listener = Listener::open(0);
  ASSERT_TRUE(listener);
  const auto port = listener->port();
  { Listener closed = std::move(*listener); }
  EXPECT_FALSE(sys::loopbackListenerProgram(port));
}

}  // namespace
}  // namespace tavrin
