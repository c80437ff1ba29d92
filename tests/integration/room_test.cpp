// A room end to end through the real program: create over the API, a friend's core joins through
// the node, the page's status shows both, leave ends the core.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/room_code.hpp"
#include "core/easytier_command.hpp"
#include "tests/integration/program_fixture.hpp"
#include "tests/support/easytier_fakes.hpp"

namespace tavrin {
namespace {

nlohmann::json status(const test::LocalApi& api) {
  return nlohmann::json::parse(api.get("/api/status").body);
}

TEST(Room, CreateMeetAndLeave) {
  test::FakeNode node;
  test::TempDir folder;
  test::installFakeCore(folder / "core");
  test::writeFile(folder / "config.json",
                  nlohmann::json{{"nickname", "alice"}, {"peers", {node.uri()}}}.dump());
  test::RunningProgram program(folder.path());
  ASSERT_TRUE(program.waitUntilServing()) << program.output();
  const auto api = program.api();
  auto status = [&api] { return tavrin::status(api); };
  EXPECT_EQ(status()["installed"], true);

  auto created = api.post("/api/create", R"({"nickname":"阿丽"})");
  ASSERT_EQ(created.status, 200) << created.body;
  auto code = nlohmann::json::parse(created.body)["code"].get<std::string>();
  ASSERT_TRUE(test::waitFor([&] { return status()["my_ip"] != ""; })) << status().dump();

  // A friend's core in the same room, started by hand with the same derived credentials.
  auto network = roomToNetwork(code);
  test::TempDir friendDir;
  test::installFakeCore(friendDir.path());
  auto friendCore = sys::Process::spawn(
      {.program = corePath(friendDir.path()),
       .args = {"--network-name", network->name, "--network-secret", network->secret, "-d",
                "--hostname", "bob", "--rpc-portal",
                "127.0.0.1:" + std::to_string(sys::freeLocalPort().value_or(15999)), "-p",
                node.uri()},
       .workingDir = friendDir.path(),
       .captureOutput = false,
       .discardOutput = true});
  ASSERT_TRUE(friendCore);
  ASSERT_TRUE(test::waitFor([&] {
    auto peers = status()["peers"];
    return peers.is_array() && peers.size() == 2;
  })) << status().dump();
  auto room = status();
  EXPECT_EQ(room["running"], true);
  EXPECT_EQ(room["host"], true);
  EXPECT_EQ(room["code"], code);
  EXPECT_EQ(room["peers"][0]["name"], "阿丽");
  EXPECT_EQ(room["peers"][0]["route"], "本机");
  EXPECT_EQ(room["peers"][1]["name"], "bob");
  EXPECT_EQ(room["peers"][1]["route"], "直连");
  EXPECT_EQ(room["settings"]["recent_codes"], nlohmann::json::array({code}));
  // Where the platform tunes the firewall and adapter (Windows), its notes come first.
  std::vector<std::string> notes;
  for (const auto& note : room["notes"]) notes.push_back(note.get<std::string>().substr(9));
  EXPECT_NE(std::find(notes.begin(), notes.end(), "内核已启动，正在连接公共节点…"), notes.end())
      << room["notes"].dump();

  EXPECT_EQ(api.post("/api/leave").status, 200);
  room = status();
  EXPECT_EQ(room["running"], false);
  EXPECT_EQ(room["my_ip"], "");
  EXPECT_TRUE(room["peers"].is_null());
  EXPECT_EQ(room["code"], code);

  EXPECT_EQ(api.post("/api/quit").status, 200);
  EXPECT_TRUE(program.wait()) << program.output();
}

}  // namespace
}  // namespace tavrin
