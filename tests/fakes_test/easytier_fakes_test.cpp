// The EasyTier stand-ins must behave like the real programs where the room logic looks, or tests
// built on them prove nothing: cores of one network meet through the node and get addresses in
// join order, the CLI prints the real shapes, and every fault switch does what it says.

// Boost 1.74's asio headers use std::exchange without including <utility>.
#include <utility>

#include <gtest/gtest.h>
#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "sys/net.hpp"
#include "sys/os.hpp"
#include "sys/process.hpp"
#include "tests/support/easytier_fakes.hpp"
#include "tests/support/test_support.hpp"

namespace tavrin::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;
namespace asio = boost::asio;
using asio::ip::tcp;

// Cuts at each LF and keeps no empty piece after a final one: "a\nb\n" gives {"a", "b"}, and so
// does "a\nb", because a missing LF makes the end text.size(), which ends the loop. An empty line
// in the middle stays as "", and empty text gives an empty vector. A CR before the LF stays in the
// line.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Callers fill this with designated initialisers, which C++ accepts only in the order of
// declaration, so moving a field here breaks calls such as {.port = port, .name = "own",
// .joinDelay = 20ms}.
struct NodeOptions {
  std::uint16_t port = 0;  // 0: any free port
  // Shows up in the peer lists of the cores as the hostname "PublicServer_" plus this name, so the
  // default gives "PublicServer_fake-node".
  std::string name = "fake-node";
  std::chrono::milliseconds joinDelay{20};
};

// A fake public node on 127.0.0.1; destroying it kills it, which drops every core's connection.
class NodeProcess {
 public:
  // Spawns the node and then takes the port from what the program itself reports, since with port
  // 0 the number is not known beforehand. When either step fails the error is handed back, and a
  // process already spawned goes out of scope with it.
  [[nodiscard]] static Result<NodeProcess> start(const NodeOptions& options = {}) {
    sys::SpawnOptions spawn;
    spawn.program = fakeProgram("easytier-node");
    spawn.args = {"--port",          std::to_string(options.port),
                  "--name",          options.name,
                  "--join-delay-ms", std::to_string(options.joinDelay.count())};
    auto process = sys::Process::spawn(spawn);
    if (!process) return std::unexpected(process.error());
    auto port = readReportedPort(*process, "easytier-node");
    if (!port) return std::unexpected(port.error());
    return NodeProcess(std::move(*process), *port);
  }

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string uri() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

 private:
  // Private, so that a NodeProcess exists only with a running process and the port it reported;
  // start() is the way to get one.
  NodeProcess(sys::Process process, std::uint16_t port)
      : process_(std::move(process)), port_(port) {}

  sys::Process process_;
  std::uint16_t port_;
};

struct FakeRun {
  // Otherwise the exit status of the program, or -2 when the run failed in a way that is neither a
  // deadline nor an exit status.
  int exitCode = 0;  // -1: still running at the deadline (then killed)
  std::string output;
};

FakeRun runFake(std::string_view program, const std::filesystem::path& dir,
                std::vector<std::string> args, std::chrono::milliseconds deadline = 10s,
                std::vector<std::pair<std::string, std::string>> env = {}) {
  sys::SpawnOptions options;
  options.program = fakeProgram(program);
  options.args = std::move(args);
  options.workingDir = dir;
  options.extraEnv = std::move(env);
  auto result = sys::runCapture(options, deadline);
  if (result) return {0, result->output};
  // Output written before the deadline is dropped here, so a test of a hanging program can check
  // only the -1.
  if (result.error().kind == ErrorKind::timeout) return {-1, {}};
  const std::string& message = result.error().message;
  // The prefix "exit status " is 12 characters long, so "exit status 4" leaves "4" and gives 4.
  // This ties the helper to the exact wording that sys::Process uses; with another wording every
  // failing run would turn into -2.
  int code = message.starts_with("exit status ") ? std::stoi(message.substr(12)) : -2;
  return {code, result.error().detail};
}

// A fatal ASSERT needs a function returning void, so a failure is recorded with EXPECT and the
// caller goes on with port 1 in a test that has already failed.
std::uint16_t freePort() {
  auto port = sys::freeLocalPort();
  EXPECT_TRUE(port);
  return port.value_or(1);
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : " ") + part;
  return text;
}

// A fake core in a folder of its own, with its output collected as it comes.
class RunningCore {
 public:
  // The mode is written before the spawn, so the core finds its switches from its first moment.
  // The portal option goes at the end, where its leading dashes keep a final "-d" from taking it
  // as a value. A constructor cannot return an error, so a failed spawn records a test failure and
  // leaves process_ empty and the reader unstarted.
  explicit RunningCore(std::vector<std::string> args, const json& mode = json::object())
      : portal_("127.0.0.1:" + std::to_string(freePort())) {
    setFakeMode(dir_.path(), mode);
    args.insert(args.end(), {"--rpc-portal", portal_});
    args_ = args;
    sys::SpawnOptions options;
    options.program = fakeProgram("easytier-core");
    options.args = std::move(args);
    options.workingDir = dir_.path();
    auto process = sys::Process::spawn(options);
    if (!process) {
      ADD_FAILURE() << "cannot start easytier-core: " << process.error().message;
      return;
    }
    process_.emplace(std::move(*process));
    // Reads for as long as the core runs, until readLine() yields nothing. The lock is taken only
    // to store a line, not while waiting for one, or lines() would block for as long as the core
    // is silent.
    reader_ = std::jthread([this] {
      while (auto line = process_->readLine()) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(*line));
      }
    });
  }

  // The kill comes first because it ends the output and with it the reader's loop; joining first
  // would wait for as long as the core goes on running. After a failed spawn both steps are
  // skipped.
  ~RunningCore() {
    if (process_) process_->kill();
    if (reader_.joinable()) reader_.join();
  }

  // The reader thread holds `this`, so the object must stay where it is. Deleting the copy also
  // leaves the class without a move, which is why a test that ends a core early keeps it in a
  // unique_ptr.
  RunningCore(const RunningCore&) = delete;
  RunningCore& operator=(const RunningCore&) = delete;

  [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }
  [[nodiscard]] const std::string& portal() const { return portal_; }
  [[nodiscard]] const std::vector<std::string>& args() const { return args_; }

  // This and wait() need a process that did start, as they use process_ unchecked. The tests
  // assert waitForUp() first, which cannot succeed without one.
  void interrupt() { process_->interrupt(); }
  Result<void> wait() { return process_->wait(); }

  // Returns a copy made under the lock, since the reader may add a line at any moment while the
  // caller walks through the result.
  [[nodiscard]] std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  // Runs the CLI in the core's own folder, so switches set with setFakeMode(dir(), ...) reach the
  // CLI as well. The portal goes in front because the CLI refuses options after the subcommand.
  // Each call starts a process, and so does every node(), peers() and row() built on it.
  FakeRun cli(std::vector<std::string> args, std::chrono::milliseconds deadline = 10s) const {
    args.insert(args.begin(), {"-p", portal_});
    return runFake("easytier-cli", dir_.path(), std::move(args), deadline);
  }

  // Empty (object, array) while the portal does not answer.
  [[nodiscard]] ordered_json node() const {
    return parsed(cli({"-o", "json", "node"}), ordered_json::object());
  }
  [[nodiscard]] ordered_json peers() const {
    return parsed(cli({"-o", "json", "peer"}), ordered_json::array());
  }

  // The default "?" stands in while the portal does not answer or the key is absent, so such a
  // moment cannot be mistaken for a core that reports the address "".
  bool waitForAddress(const std::string& cidr) const {
    return waitFor([&] { return node().value("ipv4_addr", std::string("?")) == cidr; });
  }

  // Up means that the CLI exits with 0 and prints a JSON object. It says nothing about an address
  // or a connection to a node, which have to be waited for separately.
  bool waitForUp() const {
    return waitFor([&] { return !node().empty(); });
  }

  // The row of that hostname; empty when there is none.
  [[nodiscard]] ordered_json row(const std::string& hostname) const {
    for (const auto& item : peers()) {
      if (item.value("hostname", "") == hostname) return item;
    }
    return ordered_json::object();
  }

 private:
  // Parses without exceptions: text that is not JSON gives a discarded value, whose type matches
  // neither an object nor an array, so `empty` comes back. The same comparison rejects valid JSON
  // of the wrong kind, for instance an array where node() wants an object.
  static ordered_json parsed(const FakeRun& run, ordered_json empty) {
    if (run.exitCode != 0) return empty;
    auto value = ordered_json::parse(run.output, nullptr, false);
    return value.type() == empty.type() ? value : empty;
  }

  // Declared ahead of portal_ and process_, so the folder exists before anything uses it and is
  // destroyed after the process object.
  TempDir dir_;
  std::string portal_;
  std::vector<std::string> args_;
  std::optional<sys::Process> process_;
  // Guards lines_, which the reader writes and the test thread reads. It is mutable so that the
  // const lines() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::jthread reader_;
};

// ordered_json keeps the keys in the order they were printed, where plain json would sort them, so
// comparing this list checks the order of the output too.
std::vector<std::string> keysOf(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// Keeps the order of the rows, which the tests check as well. A row without a hostname gives "",
// so the list stays as long as the array.
std::vector<std::string> hostnames(const ordered_json& rows) {
  std::vector<std::string> names;
  if (rows.is_array()) {
    for (const auto& item : rows) names.push_back(item.value("hostname", ""));
  }
  return names;
}

// ---- cores meeting through a node -----------------------------------------------------------

class FakeNetwork : public testing::Test {
 protected:
  // Every test gets a fresh node, so address numbering starts at .1 again. When the assertion
  // fails, GoogleTest does not run the test body, and node_ is not used while empty.
  void SetUp() override {
    auto started = NodeProcess::start({.joinDelay = 20ms});
    ASSERT_TRUE(started) << started.error().message;
    node_.emplace(std::move(*started));
  }

  // Command line of a core that joins through the fixture's node. "-d" is followed by another
  // option on purpose: it takes an optional value, so a bare word after it would be read as that
  // value.
  std::vector<std::string> member(const std::string& hostname, const std::string& network = "lan-1",
                                  const std::string& secret = "pw-1") const {
    return {"--network-name", network, "--network-secret", secret, "-d", "--hostname",
            hostname,         "-p",    node_->uri()};
  }

  // Optional because a NodeProcess cannot be made without starting one. Cores are locals of the
  // test body, so they are gone before the fixture destroys the node.
  std::optional<NodeProcess> node_;
};

// Bob starts only after alice has her address, since the order of joining decides who gets .1 and
// who .2. Her view of bob is then waited for separately: that he has an address does not mean that
// she has heard of it.
TEST_F(FakeNetwork, MembersGetAddressesInJoinOrderAndSeeEachOtherDirect) {
  RunningCore alice(member("alice"));
  ASSERT_TRUE(alice.waitForAddress("10.126.126.1/24"));
  RunningCore bob(member("bob"));
  ASSERT_TRUE(bob.waitForAddress("10.126.126.2/24"));
  ASSERT_TRUE(waitFor([&] { return alice.row("bob").value("cidr", "") == "10.126.126.2/24"; }));

  // One snapshot serves all checks below, so they describe the same moment.
  auto rows = alice.peers();
  // A core's own row comes first, then the others by address. The node has none and so sorts ahead
  // of bob. The match also proves that there are three rows, which the indexing below relies on.
  ASSERT_EQ(hostnames(rows), (std::vector<std::string>{"alice", "PublicServer_fake-node", "bob"}));
  const std::vector<std::string> keys = {"cidr",         "ipv4",      "hostname", "cost",
                                         "lat_ms",       "loss_rate", "rx_bytes", "tx_bytes",
                                         "tunnel_proto", "nat_type",  "id",       "version"};
  for (const auto& item : rows) {
    EXPECT_EQ(keysOf(item), keys);
    // Figures such as latency and byte counts are strings in this output too, so a reader that
    // expects JSON numbers would fail on it.
    for (const auto& value : item) EXPECT_TRUE(value.is_string()) << item.dump();
  }
  EXPECT_EQ(rows[0]["cost"], "Local");
  EXPECT_EQ(rows[0]["cidr"], "10.126.126.1/24");
  EXPECT_EQ(rows[0]["ipv4"], "10.126.126.1");
  EXPECT_EQ(rows[0]["lat_ms"], "-");
  EXPECT_EQ(rows[0]["nat_type"], "PortRestricted");
  EXPECT_EQ(rows[1]["cidr"], "");
  EXPECT_EQ(rows[1]["cost"], "p2p");
  EXPECT_EQ(rows[2]["ipv4"], "10.126.126.2");
  EXPECT_EQ(rows[2]["cost"], "p2p");
  EXPECT_EQ(rows[2]["lat_ms"], "3.45");
  EXPECT_EQ(rows[2]["tunnel_proto"], "udp");
  // The same id is a number in the `node` output and a string in the `peer` output, hence the
  // conversion.
  EXPECT_EQ(rows[2]["id"], std::to_string(bob.node()["peer_id"].get<std::uint32_t>()));

  EXPECT_TRUE(waitFor([&] { return bob.row("alice").value("cidr", "") == "10.126.126.1/24"; }));
  EXPECT_EQ(bob.row("alice")["cost"], "p2p");
}

// Bob's switch is set in his folder while he runs, and the effect is looked for in alice's list.
// That covers the whole way from his mode file through the node to another core.
TEST_F(FakeNetwork, RelaySwitchChangesWhatTheOthersSeeWhileRunning) {
  RunningCore alice(member("alice"));
  ASSERT_TRUE(alice.waitForAddress("10.126.126.1/24"));
  RunningCore bob(member("bob"));
  ASSERT_TRUE(waitFor([&] { return alice.row("bob").value("cost", "") == "p2p"; }));

  setFakeMode(bob.dir(), {{"relay", true}, {"latency_ms", 61.4}});
  ASSERT_TRUE(waitFor([&] { return alice.row("bob").value("cost", "") == "relay(2)"; }));
  auto relayed = alice.row("bob");
  // A relayed latency is shown as a whole number with two decimals, so 61.4 becomes "61.00", while
  // the direct one in the test above keeps its fraction as "3.45".
  EXPECT_EQ(relayed["lat_ms"], "61.00");
  EXPECT_EQ(relayed["tunnel_proto"], "");
  EXPECT_EQ(relayed["rx_bytes"], "0 B");
  EXPECT_EQ(relayed["tx_bytes"], "0 B");
  // Bob's own view does not change: the switch is about how he is reached.
  EXPECT_EQ(bob.row("alice")["cost"], "p2p");

  // An empty object replaces the earlier mode altogether, which switches off both the relay and
  // the latency.
  setFakeMode(bob.dir(), json::object());
  EXPECT_TRUE(waitFor([&] { return alice.row("bob").value("cost", "") == "p2p"; }));
}

TEST_F(FakeNetwork, LeavingFreesTheAddressForTheNextMember) {
  auto alice = std::make_unique<RunningCore>(member("alice"));
  ASSERT_TRUE(alice->waitForAddress("10.126.126.1/24"));
  RunningCore bob(member("bob"));
  ASSERT_TRUE(bob.waitForAddress("10.126.126.2/24"));
  // Bob must have seen alice before she goes. Otherwise the wait for two rows below could succeed
  // before she ever appeared in his list, and prove nothing about her leaving.
  ASSERT_TRUE(waitFor([&] { return !bob.row("alice").empty(); }));

  // Destroying the object kills the core, which the node notices as a dropped connection.
  alice.reset();
  // Two rows are bob himself and the node. An unanswered call gives an empty array, so it cannot
  // pass for this state.
  ASSERT_TRUE(waitFor([&] { return bob.peers().size() == 2; }));
  RunningCore carol(member("carol"));
  EXPECT_TRUE(carol.waitForAddress("10.126.126.1/24"));
  EXPECT_EQ(bob.node()["ipv4_addr"], "10.126.126.2/24");
}

// The network a stranger joins, which differs from alice's "lan-1" with "pw-1" in either the name
// or the secret.
struct StrangerCase {
  const char* name;
  const char* network;
  const char* secret;
};

// GoogleTest finds this overload through the type's namespace and prints the name in its messages;
// without it the parameter would appear as raw bytes.
void PrintTo(const StrangerCase& c, std::ostream* out) { *out << c.name; }

// FakeNetwork is already a testing::Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class FakeNetworkStrangers : public FakeNetwork,
                             public testing::WithParamInterface<StrangerCase> {};

TEST_P(FakeNetworkStrangers, OtherNetworksNeitherSeeEachOtherNorShareAddresses) {
  RunningCore alice(member("alice"));
  ASSERT_TRUE(alice.waitForAddress("10.126.126.1/24"));
  RunningCore stranger(member("stranger", GetParam().network, GetParam().secret));
  // Numbering is per network, so the stranger starts at .1 as well.
  ASSERT_TRUE(stranger.waitForAddress("10.126.126.1/24"));
  EXPECT_EQ(hostnames(stranger.peers()),
            (std::vector<std::string>{"stranger", "PublicServer_fake-node"}));
  EXPECT_EQ(hostnames(alice.peers()),
            (std::vector<std::string>{"alice", "PublicServer_fake-node"}));
}

// One case changes only the name and the other only the secret, so together they show that both
// make up a network's identity. GoogleTest builds test names from the `name` field, so it must be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Networks, FakeNetworkStrangers,
                         testing::Values(StrangerCase{"OtherName", "lan-2", "pw-1"},
                                         StrangerCase{"OtherSecret", "lan-1", "pw-2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The two probes use different network names, so neither can appear in the other's list and the
// row count of the blind one depends on the node alone. They pass no "-d" and so ask for no
// address.
TEST_F(FakeNetwork, ProbeListsTheNodeUnlessItsHandshakeIsSwitchedOff) {
  auto probe = [&](const std::string& network) {
    return std::vector<std::string>{"--no-tun", "--no-listener",    "--network-name",
                                    network,    "--network-secret", "x",
                                    "-p",       node_->uri()};
  };
  // The blind one starts first, so it has had longer than the good one once that one sees the node.
  RunningCore blind(probe("probe-2"), {{"probe_no_handshake", true}});
  // A core that does not answer yet gives zero rows, so the check for exactly one row below needs
  // the portal to be up.
  ASSERT_TRUE(blind.waitForUp());
  RunningCore good(probe("probe-1"));
  ASSERT_TRUE(waitFor([&] { return !good.row("PublicServer_fake-node").empty(); }));
  auto nodeRow = good.row("PublicServer_fake-node");
  EXPECT_EQ(nodeRow["cost"], "p2p");
  EXPECT_EQ(nodeRow["ipv4"], "");
  EXPECT_NE(nodeRow["lat_ms"], "");
  EXPECT_EQ(good.node()["ipv4_addr"], "");

  EXPECT_EQ(blind.peers().size(), 1u);
  setFakeMode(blind.dir(), json::object());
  EXPECT_TRUE(waitFor([&] { return !blind.row("PublicServer_fake-node").empty(); }));
}

// Waiting until the first member sees the node makes sure that it really joined ahead of alice.
// Only then does alice getting .1 show that it was passed over. Once released it takes the next
// free number, .3, after alice and bob.
TEST_F(FakeNetwork, NoAddressSwitchKeepsAMemberWithoutAddressUntilSwitchedOff) {
  RunningCore lazy(member("lazy"), {{"no_address", true}});
  ASSERT_TRUE(waitFor([&] { return !lazy.row("PublicServer_fake-node").empty(); }));
  RunningCore alice(member("alice"));
  // .1 was never taken by the member that joined first.
  ASSERT_TRUE(alice.waitForAddress("10.126.126.1/24"));
  RunningCore bob(member("bob"));
  ASSERT_TRUE(bob.waitForAddress("10.126.126.2/24"));
  EXPECT_EQ(lazy.node()["ipv4_addr"], "");

  // Members without an address sort first, as 0.0.0.0.
  ASSERT_TRUE(waitFor([&] { return bob.peers().size() == 4; }));
  EXPECT_EQ(hostnames(bob.peers()),
            (std::vector<std::string>{"bob", "PublicServer_fake-node", "lazy", "alice"}));
  EXPECT_EQ(bob.row("lazy")["cidr"], "");

  setFakeMode(lazy.dir(), json::object());
  EXPECT_TRUE(lazy.waitForAddress("10.126.126.3/24"));
}

// The port is chosen here and not by the node, because the second node must listen where the core
// keeps trying. A reconnect delay of 50 ms keeps the test short.
TEST(FakeCore, ReconnectsToARestartedNodeAndKeepsItsAddress) {
  const auto port = freePort();
  auto own = NodeProcess::start({.port = port, .name = "own", .joinDelay = 20ms});
  ASSERT_TRUE(own) << own.error().message;
  RunningCore alice({"-d", "--network-name", "n", "--hostname", "alice", "-p", own->uri()},
                    {{"reconnect_ms", 50}});
  ASSERT_TRUE(alice.waitForAddress("10.126.126.1/24"));

  // Assigning an error destroys the NodeProcess held in the result, which kills the node. The
  // error itself is not looked at.
  own = std::unexpected(Error::user("stopped"));
  // Exactly one row, her own, means that the lost node has left the list. A failed CLI call would
  // give zero rows.
  ASSERT_TRUE(waitFor([&] { return alice.peers().size() == 1; }));
  EXPECT_EQ(alice.node()["ipv4_addr"], "10.126.126.1/24");

  own = NodeProcess::start({.port = port, .name = "own", .joinDelay = 20ms});
  ASSERT_TRUE(own) << own.error().message;
  // The address did not change while the node was away, so it cannot show the reconnection; the
  // node's row coming back does. The address is compared after that.
  EXPECT_TRUE(waitFor([&] { return !alice.row("PublicServer_own").empty(); }));
  EXPECT_EQ(alice.node()["ipv4_addr"], "10.126.126.1/24");
}

// ---- a core on its own ----------------------------------------------------------------------

TEST(FakeCore, LoneCoreHasNoAddressAndOnlyItsOwnRow) {
  RunningCore lone({"-d", "--network-name", "alone", "--hostname", "solo"});
  ASSERT_TRUE(lone.waitForUp());
  EXPECT_EQ(lone.node()["ipv4_addr"], "");
  auto rows = lone.peers();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["cost"], "Local");
  EXPECT_EQ(rows[0]["cidr"], "");
  EXPECT_EQ(rows[0]["ipv4"], "");
}

// One peer is a local TCP port found free, the other a UDP address by name, so both a refused and
// an unresolvable or silent peer are covered.
TEST(FakeCore, UnreachablePeersAreRetriedAndLogged) {
  const std::string closed = "tcp://127.0.0.1:" + std::to_string(freePort());
  const std::string remote = "udp://node.example.org:11010";
  RunningCore core({"-d", "-p", closed, "-p", remote}, {{"reconnect_ms", 50}});
  // Counts the lines that name both the error and this peer, working on a copy of the output so
  // far.
  auto errorsFor = [&](const std::string& uri) {
    auto lines = core.lines();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find("connect to peer error") != std::string::npos &&
             line.find(uri) != std::string::npos;
    });
  };
  // Two failures for each peer are needed, as a single line would also appear if the core tried
  // once and gave up.
  EXPECT_TRUE(waitFor([&] { return errorsFor(closed) >= 2 && errorsFor(remote) >= 2; }));
}

// Exit code 2 stands for a command line that does not parse, and 1 for one that parses but holds
// an address the core cannot use.
struct RefusedCase {
  const char* name;
  std::vector<std::string> args;
  int exitCode;
  const char* text;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class FakeCoreRefuses : public testing::TestWithParam<RefusedCase> {};

// A command line accepted by mistake would leave the core running until the default deadline of 10
// s, and the exit code would then be -1.
TEST_P(FakeCoreRefuses, BadCommandLinesExitWithTheRealCodes) {
  TempDir dir;
  auto run = runFake("easytier-core", dir.path(), GetParam().args);
  EXPECT_EQ(run.exitCode, GetParam().exitCode);
  EXPECT_NE(run.output.find(GetParam().text), std::string::npos) << run.output;
  // Recorded even when refused, so a test can see what was passed.
  auto recorded = splitLines(readFile(dir.path() / "fake-easytier-core.args"));
  // Fatal, because begin() + 1 below needs at least one element. The first line of the record is
  // left out of the comparison, and the rest holds one argument per line.
  ASSERT_FALSE(recorded.empty());
  EXPECT_EQ(std::vector<std::string>(recorded.begin() + 1, recorded.end()), GetParam().args);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, FakeCoreRefuses,
    testing::Values(
        RefusedCase{"UnknownOption",
                    {"--network-name", "n", "--bogus"},
                    2,
                    "error: unexpected argument '--bogus' found"},
        RefusedCase{
            "DhcpSwallowsABareWord", {"-d", "yes"}, 2, "invalid value 'yes' for '--dhcp [<DHCP>]'"},
        RefusedCase{"PlainFlagTakesNoValue",
                    {"--no-listener", "true"},
                    2,
                    "unexpected argument 'true' found"},
        RefusedCase{"MissingValue",
                    {"--network-name"},
                    2,
                    "a value is required for '--network-name <NETWORK_NAME>'"},
        RefusedCase{"RepeatedOption",
                    {"--hostname", "a", "--hostname", "b"},
                    2,
                    "cannot be used multiple times"},
        RefusedCase{"PeerIsNoUrl", {"-p", "127.0.0.1:11010"}, 1, "failed to parse peer uri"},
        RefusedCase{
            "PortalIsAName", {"--rpc-portal", "localhost:1"}, 1, "failed to parse rpc portal"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ConfigCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> lines;  // expected in `node config`
};

void PrintTo(const ConfigCase& c, std::ostream* out) { *out << c.name; }

class FakeCoreConfig : public testing::TestWithParam<ConfigCase> {};

// RunningCore appends its own portal option, so each case's arguments are followed by one more
// option. Appending "\n" to the expected line makes the match reach the end of the line, so a
// longer value with the same beginning does not pass.
TEST_P(FakeCoreConfig, CommandLineEndsUpInTheConfig) {
  RunningCore core(GetParam().args);
  ASSERT_TRUE(core.waitForUp());
  auto config = core.cli({"node", "config"});
  ASSERT_EQ(config.exitCode, 0) << config.output;
  for (const auto& line : GetParam().lines)
    EXPECT_NE(config.output.find(line + "\n"), std::string::npos) << line << "\n" << config.output;
}

// HostnameCleaned shows two steps: the tab is dropped, and the remaining 43 characters are cut to
// 32, "ab-" and 29 digits. PeersSplitAndRepeated shows that a comma, several values after one
// option and a repeated option all add up, unlike a repeated --hostname, which is refused.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, FakeCoreConfig,
    testing::Values(
        ConfigCase{"DhcpAlone", {"-d"}, {"dhcp = true"}},
        ConfigCase{
            "DhcpSwallowsTrue", {"-d", "true", "--no-tun"}, {"dhcp = true", "no_tun = true"}},
        ConfigCase{"DhcpSwallowsFalse",
                   {"-d", "false", "--dev-name", "Tavrin"},
                   {"dhcp = false", "dev_name = \"Tavrin\""}},
        ConfigCase{"DhcpWithEquals", {"--dhcp=false"}, {"dhcp = false"}},
        ConfigCase{"NoDhcp", {"--network-name", "n"}, {"dhcp = false", "network_name = \"n\""}},
        ConfigCase{"PeersSplitAndRepeated",
                   {"-p", "tcp://127.0.0.1:1,udp://127.0.0.1:2", "--peers", "ws://h.example:3",
                    "wss://h.example:4"},
                   {"uri = \"tcp://127.0.0.1:1\"", "uri = \"udp://127.0.0.1:2\"",
                    "uri = \"ws://h.example:3\"", "uri = \"wss://h.example:4\""}},
        ConfigCase{"HostnameCleaned",
                   {"--hostname", "a\tb-0123456789012345678901234567890123456789"},
                   {"hostname = \"ab-01234567890123456789012345678\""}}),
    [](const auto& info) { return std::string(info.param.name); });

// The core ends by itself after 300 ms with code 0, so runFake() returns the complete output as
// raw text, with escape codes and line endings still in place.
TEST(FakeCore, StartUpLogShowsTheSecretInColourAndCrLf) {
  TempDir dir;
  setFakeMode(dir.path(), {{"exit_after_ms", 300}, {"exit_code", 0}});
  auto run = runFake(
      "easytier-core", dir.path(),
      {"--network-name", "room", "--network-secret", "s3cr3t-X", "--no-listener", "-d", "-p",
       "udp://node.example.org:11010", "--rpc-portal", "127.0.0.1:" + std::to_string(freePort())});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Starting easytier from cli with config:"), std::string::npos);
  // The LF follows the closing quote directly, so the printed config has plain LF endings,
  // although the output also contains CR LF.
  EXPECT_NE(run.output.find("network_secret = \"s3cr3t-X\"\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\x1b[32m INFO\x1b[0m"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\r\n"), std::string::npos) << run.output;

  // The mode is replaced as a whole, so the two exit switches have to be given again or the second
  // run would go on until the deadline.
  setFakeMode(dir.path(), {{"exit_after_ms", 300}, {"exit_code", 0}, {"plain_log", true}});
  auto plain = runFake("easytier-core", dir.path(),
                       {"-p", "udp://node.example.org:11010", "--rpc-portal",
                        "127.0.0.1:" + std::to_string(freePort())});
  ASSERT_EQ(plain.exitCode, 0) << plain.output;
  EXPECT_EQ(plain.output.find('\x1b'), std::string::npos) << plain.output;
  EXPECT_EQ(plain.output.find('\r'), std::string::npos) << plain.output;
}

// The exit code is what the process must return; the mode may leave its own exit_code out, which
// gives 1.
struct ExitCase {
  const char* name;
  json mode;
  int exitCode;
};

void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }

class FakeCoreExits : public testing::TestWithParam<ExitCase> {};

// An end at the deadline gives -1, which no case expects, so a core that ignores the switch fails
// the test.
TEST_P(FakeCoreExits, EndsByItselfWhenSwitched) {
  TempDir dir;
  setFakeMode(dir.path(), GetParam().mode);
  auto run = runFake("easytier-core", dir.path(),
                     {"-d", "--rpc-portal", "127.0.0.1:" + std::to_string(freePort())});
  EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FakeCoreExits,
    testing::Values(ExitCase{"GivenCode", {{"exit_after_ms", 100}, {"exit_code", 3}}, 3},
                    ExitCase{"CleanExit", {{"exit_after_ms", 100}, {"exit_code", 0}}, 0},
                    ExitCase{"DefaultCodeIsOne", {{"exit_after_ms", 100}}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike the cases above, the switch comes only after the core is up, so this shows that a running
// core picks it up. wait() reports a status other than 0 as an error, in the wording that
// runFake() takes apart.
TEST(FakeCore, ExitSwitchedOnWhileRunning) {
  RunningCore core({"-d"});
  ASSERT_TRUE(core.waitForUp());
  setFakeMode(core.dir(), {{"exit_after_ms", 0}, {"exit_code", 4}});
  auto ended = core.wait();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().message, "exit status 4");
}

TEST(FakeCore, InterruptEndsWithZero) {
  // Windows has no Ctrl+C for a console child in a hidden console of its own; there interrupt()
  // ends a child without a window instead (sys/process.hpp).
  if (std::string(sys::assetOsWord()) == "windows") GTEST_SKIP();
  RunningCore core({"-d"});
  ASSERT_TRUE(core.waitForUp());
  core.interrupt();
  auto ended = core.wait();
  EXPECT_TRUE(ended) << ended.error().message;
}

// As the real one: a listener whose port another program holds (a default one, or a TCP or UDP
// one given with -l) keeps the instance from starting; a port that is free lets it run.
TEST(FakeCore, AHeldListenerPortFailsTheStart) {
  // Never run: the io_context is there only because the sockets need one. Both sockets stay open
  // to the end of the test, which keeps their ports taken. Port 0 lets the system choose, and
  // local_endpoint() tells which port it was.
  asio::io_context io;
  tcp::acceptor heldTcp(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto tcpPort = heldTcp.local_endpoint().port();
  asio::ip::udp::socket heldUdp(io, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
  const auto udpPort = heldUdp.local_endpoint().port();
  // A fresh portal for each run, so that a failure can come only from the listener under test.
  const auto portal = [] { return "127.0.0.1:" + std::to_string(freePort()); };

  struct Case {
    const char* name;
    json mode;
    std::vector<std::string> listeners;
    std::string failedOn;  // "" when the core must start
  };
  // The first case gives no listener and moves the default port onto the held one; its text stops
  // before the number. The last case needs the exit switches, because a core that starts properly
  // would otherwise run until the deadline.
  const Case cases[] = {
      {"default tcp port", {{"default_listener_port", tcpPort}}, {}, "tcp://0.0.0.0:"},
      {"given tcp port",
       json::object(),
       {"-l", "tcp://0.0.0.0:" + std::to_string(tcpPort)},
       "tcp://0.0.0.0:" + std::to_string(tcpPort)},
      {"given udp port",
       json::object(),
       {"--listeners=udp://0.0.0.0:" + std::to_string(udpPort)},
       "udp://0.0.0.0:" + std::to_string(udpPort)},
      {"a free port",
       {{"exit_after_ms", 300}, {"exit_code", 0}},
       {"--listeners=tcp://0.0.0.0:" + std::to_string(freePort())},
       ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    setFakeMode(dir.path(), c.mode);
    auto args = c.listeners;
    args.insert(args.end(), {"--rpc-portal", portal()});
    auto run = runFake("easytier-core", dir.path(), args);
    if (c.failedOn.empty()) {
      EXPECT_EQ(run.exitCode, 0) << c.name << ": " << run.output;
      continue;
    }
    EXPECT_EQ(run.exitCode, 1) << c.name << ": " << run.output;
    EXPECT_NE(run.output.find("failed to listen on " + c.failedOn), std::string::npos)
        << c.name << ": " << run.output;
    EXPECT_NE(run.output.find("Stopping easytier..."), std::string::npos) << c.name;
  }
}

// The second core has a folder of its own and shares only the portal address. Waiting for the
// first one makes sure that it holds the portal before the second tries to open it.
TEST(FakeCore, PortalInUseFailsTheSecondCore) {
  RunningCore first({});
  ASSERT_TRUE(first.waitForUp());
  TempDir dir;
  auto run = runFake("easytier-core", dir.path(), {"--rpc-portal", first.portal()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("failed to start rpc portal"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Stopping easytier..."), std::string::npos) << run.output;
}

// The delay of 600000 ms, ten minutes, is far longer than the test, so the core can come up only
// because the mode is cleared while it runs.
TEST(FakeCore, ApiAnswersOnlyOnceTheInstanceIsUp) {
  RunningCore core({"-d"}, {{"api_delay_ms", 600000}});
  // Before the portal is open the error is a different one; wait for the instance's own.
  FakeRun early;
  // `early` is captured by reference and keeps the run that ended the wait, so the checks below
  // look at exactly that answer.
  ASSERT_TRUE(waitFor([&] {
    early = core.cli({"-o", "json", "node"});
    return early.output.find("no running instances found") != std::string::npos;
  }));
  EXPECT_EQ(early.exitCode, 1);
  EXPECT_TRUE(early.output.starts_with("Error: no running instances found")) << early.output;
  setFakeMode(core.dir(), json::object());
  EXPECT_TRUE(core.waitForUp());
}

// ---- the CLI --------------------------------------------------------------------------------

class FakeCli : public testing::Test {
 protected:
  // One core serves a whole suite, since the tests here only ask it questions. FakeCliFaults
  // inherits this function, so that suite starts a core of its own in the same static member after
  // the earlier one has been reset.
  static void SetUpTestSuite() {
    core_ = std::make_unique<RunningCore>(
        std::vector<std::string>{"--network-name", "cli-net", "--network-secret", "cli-secret",
                                 "--hostname", "carol", "--no-listener", "-d"});
    ASSERT_TRUE(core_->waitForUp());
  }
  // The reset kills the core and joins its reader at the end of the suite; left alone, the static
  // pointer would keep both until the program exits.
  static void TearDownTestSuite() { core_.reset(); }
  // Clears the switches after each test, because the core and its folder are shared and a leftover
  // fault would make the next test fail.
  void TearDown() override { setFakeMode(core_->dir(), json::object()); }

  static std::unique_ptr<RunningCore> core_;
};

std::unique_ptr<RunningCore> FakeCli::core_;

// The keys are compared in their printed order. The raw text is fetched again at the end because
// node() returns a parsed value, in which the layout is lost.
TEST_F(FakeCli, JsonNodeHasTheRealShape) {
  auto node = core_->node();
  ASSERT_TRUE(node.is_object());
  EXPECT_EQ(keysOf(node), (std::vector<std::string>{
                              "peer_id", "ipv4_addr", "proxy_cidrs", "hostname", "stun_info",
                              "inst_id", "listeners", "config", "version", "feature_flag",
                              "ip_list", "public_ipv6_addr", "ipv6_public_addr_prefix"}));
  EXPECT_TRUE(node["peer_id"].is_number_unsigned());
  EXPECT_EQ(node["ipv4_addr"], "");
  EXPECT_EQ(node["hostname"], "carol");
  EXPECT_EQ(node["version"], "2.6.4-8428a89d");
  // With --no-listener given, the list still ends with the in-process listener named after the
  // instance, so it is not empty.
  EXPECT_EQ(node["listeners"].back(), "ring://" + node["inst_id"].get<std::string>());
  EXPECT_NE(node["config"].get<std::string>().find("network_secret = \"cli-secret\""),
            std::string::npos);
  EXPECT_EQ(node["feature_flag"].size(), 11u);
  EXPECT_TRUE(node["public_ipv6_addr"].is_null());
  // Pretty-printed with two spaces, as serde prints it.
  auto raw = core_->cli({"-o", "json", "node"});
  EXPECT_TRUE(raw.output.starts_with("{\n  \"peer_id\": ")) << raw.output;
}

TEST_F(FakeCli, PlainOutputIsTables) {
  auto peer = core_->cli({"peer", "list"});
  ASSERT_EQ(peer.exitCode, 0) << peer.output;
  auto lines = splitLines(peer.output);
  // A header, a separator and the core's own row, as this core has no peers. Fatal, since the
  // lines are indexed below.
  ASSERT_EQ(lines.size(), 3u) << peer.output;
  // Everything before "| hostname" must be just "| ipv4 ", which makes ipv4 the first column and
  // hostname the second. If the hostname column were missing, find() would give npos, the whole
  // header would be compared, and the check would fail.
  EXPECT_EQ(lines[0].substr(0, lines[0].find("| hostname")), "| ipv4 ");
  EXPECT_NE(lines[0].find("| lat(ms) | loss |"), std::string::npos) << lines[0];
  // The separator may hold only '|' and '-', so a search for any other character must find
  // nothing.
  EXPECT_EQ(lines[1].find_first_not_of("|-"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("| carol "), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("| Local "), std::string::npos) << lines[2];

  auto node = core_->cli({"node"});
  ASSERT_EQ(node.exitCode, 0) << node.output;
  EXPECT_NE(node.output.find("| Virtual IP"), std::string::npos) << node.output;
  EXPECT_NE(node.output.find("| Hostname "), std::string::npos) << node.output;
}

// A mode, a CLI call and what must come of it. The last two fields have defaults, so a case gives
// them only when it needs a short deadline or an environment variable.
struct CliCase {
  const char* name;
  json mode;
  std::vector<std::string> args;
  int exitCode;
  const char* text;  // expected in the output; "{" or "[" mean: parses as that kind of JSON;
                     // "!json": must not
  std::chrono::milliseconds deadline = 10s;
  std::vector<std::pair<std::string, std::string>> env = {};

  // Defined inside the struct, and still found by GoogleTest, because a friend is looked up
  // through the type of its argument.
  friend void PrintTo(const CliCase& c, std::ostream* out) { *out << c.name; }
};

class FakeCliFaults : public FakeCli, public testing::WithParamInterface<CliCase> {};

// Calls runFake() directly, since RunningCore::cli() has no way to pass environment variables. The
// portal still goes first, ahead of the case's own options and subcommand.
TEST_P(FakeCliFaults, SwitchesChangeOnlyWhatTheySay) {
  const auto& param = GetParam();
  setFakeMode(core_->dir(), param.mode);
  std::vector<std::string> args = {"-p", core_->portal()};
  args.insert(args.end(), param.args.begin(), param.args.end());
  auto run = runFake("easytier-cli", core_->dir(), args, param.deadline, param.env);
  ASSERT_EQ(run.exitCode, param.exitCode) << run.output;
  std::string_view text = param.text;
  // Parsed without exceptions, so a table or an error text gives a discarded value and does not
  // end the test.
  auto value = json::parse(run.output, nullptr, false);
  if (text == "{") {
    EXPECT_TRUE(value.is_object()) << run.output;
  } else if (text == "[") {
    EXPECT_TRUE(value.is_array()) << run.output;
  } else if (text == "!json") {
    EXPECT_TRUE(value.is_discarded()) << run.output;
    // Empty output is not JSON either, so it has to be ruled out for the check above to mean
    // anything.
    EXPECT_FALSE(run.output.empty());
  } else {
    // An empty expected text is found in any output, so for the hanging case the exit code is the
    // whole check.
    EXPECT_NE(run.output.find(text), std::string::npos) << run.output;
  }
}

// Several faults come with a neighbour they must leave alone: fail_json_peer breaks the JSON peer
// list but neither the plain one nor the JSON node, and non_json leaves tables as they are. The
// long hang of 10000 ms runs into a deadline of 400 ms and gives -1, while one of 50 ms ends well
// within the default 10 s.
INSTANTIATE_TEST_SUITE_P(
    Modes, FakeCliFaults,
    testing::Values(
        CliCase{"HealthyJsonPeer", json::object(), {"-o", "json", "peer"}, 0, "["},
        CliCase{"Fail", {{"fail", true}}, {"-o", "json", "node"}, 1, "Error: "},
        CliCase{
            "FailWithText", {{"fail", "portal went away"}}, {"node"}, 1, "Error: portal went away"},
        CliCase{"FailFromEnvironment",
                json::object(),
                {"node"},
                1,
                "Error: ",
                10s,
                {{"FAKE_EASYTIER_FAIL", "1"}}},
        CliCase{"NonJson", {{"non_json", true}}, {"-o", "json", "node"}, 0, "!json"},
        CliCase{"NonJsonLeavesTables", {{"non_json", true}}, {"peer"}, 0, "| Local "},
        CliCase{"FailJsonPeer", {{"fail_json_peer", true}}, {"-o", "json", "peer"}, 1, "Error: "},
        CliCase{"FailJsonPeerLeavesPlainPeer", {{"fail_json_peer", true}}, {"peer"}, 0, "| Local "},
        CliCase{
            "FailJsonPeerLeavesNode", {{"fail_json_peer", true}}, {"-o", "json", "node"}, 0, "{"},
        CliCase{"HangPastTheDeadline", {{"hang_ms", 10000}}, {"-o", "json", "node"}, -1, "", 400ms},
        CliCase{"ShortHangStillAnswers", {{"hang_ms", 50}}, {"-o", "json", "node"}, 0, "{"},
        CliCase{"DelayedReply", {{"reply_delay_ms", 50}}, {"-o", "json", "node"}, 0, "{"}),
    [](const auto& info) { return std::string(info.param.name); });

// Arguments the CLI must refuse, and a part of the message it must print.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* text;
};

void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }

class FakeCliUsage : public testing::TestWithParam<UsageCase> {};

// No core is running, so these errors must come from reading the command line. An unreachable
// portal would give 1, as the next test shows.
TEST_P(FakeCliUsage, UsageErrorsExitTwo) {
  TempDir dir;
  auto run = runFake("easytier-cli", dir.path(), GetParam().args);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.output.find(GetParam().text), std::string::npos) << run.output;
}

// A portal given by name ends the CLI with 2, whereas the core refuses such a name with 1.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, FakeCliUsage,
    testing::Values(
        UsageCase{
            "OptionAfterSubcommand", {"peer", "-o", "json"}, "unexpected argument '-o' found"},
        UsageCase{
            "PortalByName", {"-p", "localhost:15888", "node"}, "invalid socket address syntax"},
        UsageCase{"UnknownFormat", {"-o", "xml", "peer"}, "[possible values: table, json]"},
        UsageCase{"NoSubcommand", {"-o", "json"}, "Usage: easytier-cli"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first call parses but finds nobody at the portal, the second does not parse, and both must
// be in the log, in the order of the calls. The log goes to the folder the CLI runs in, so a fresh
// folder holds just these two.
TEST(FakeCliAlone, UnreachablePortalFailsAndEveryCallIsLogged) {
  TempDir dir;
  const std::vector<std::string> first = {"-p", "127.0.0.1:" + std::to_string(freePort()), "-o",
                                          "json", "node"};
  auto run = runFake("easytier-cli", dir.path(), first);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.output.starts_with("Error: failed to get manage client\n")) << run.output;
  EXPECT_NE(run.output.find("\nCaused by:\n    0: failed to connect to server: tcp://127.0.0.1:"),
            std::string::npos)
      << run.output;

  const std::vector<std::string> second = {"peer", "-o", "json"};
  EXPECT_EQ(runFake("easytier-cli", dir.path(), second).exitCode, 2);
  EXPECT_EQ(splitLines(readFile(dir.path() / "fake-easytier-cli.log")),
            (std::vector<std::string>{joined(first), joined(second)}));
}

// ---- the node -------------------------------------------------------------------------------

// Sends the bytes and collects the answer until the node closes the connection; nullopt if it is
// still open after a few seconds.
std::optional<std::string> answerUntilClosed(std::uint16_t port, const std::string& bytes) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  boost::system::error_code ignored;
  // A write error is passed over because the node may close the connection before it has taken all
  // the bytes, as it can with a long line; the read below then shows the result.
  asio::write(socket, asio::buffer(bytes), ignored);
  std::string answer;
  bool closed = false;
  asio::async_read(socket, asio::dynamic_buffer(answer),
                   [&](const boost::system::error_code&, std::size_t) { closed = true; });
  io.run_for(5s);
  if (!closed) return std::nullopt;
  return answer;
}

// Sends the bytes and returns the first line that comes back within a few seconds.
std::optional<std::string> firstLine(std::uint16_t port, const std::string& bytes) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  asio::write(socket, asio::buffer(bytes));
  std::string answer;
  std::optional<std::string> line;
  asio::async_read_until(socket, asio::dynamic_buffer(answer), '\n',
                         [&](const boost::system::error_code& error, std::size_t size) {
                           // `size` counts up to and including the LF, and `answer` may already
                           // hold more than that. With "ab\ncd" the size is 3, and the line is
                           // "ab".
                           if (!error) line = answer.substr(0, size - 1);
                         });
  io.run_for(5s);
  return line;
}

struct GarbageCase {
  const char* name;
  std::string bytes;
};

void PrintTo(const GarbageCase& c, std::ostream* out) { *out << c.name; }

class FakeNodeGarbage : public testing::TestWithParam<GarbageCase> {};

// Each case has a node of its own. The bad connection must be closed without a single byte in
// reply, and a valid hello on a second connection must then be answered, which shows that the node
// survived.
TEST_P(FakeNodeGarbage, BadInputClosesThatConnectionOnly) {
  auto node = NodeProcess::start();
  ASSERT_TRUE(node) << node.error().message;
  auto answer = answerUntilClosed(node->port(), GetParam().bytes);
  ASSERT_TRUE(answer) << "the node kept the connection open";
  EXPECT_EQ(*answer, "");

  // The node still serves everyone else.
  auto welcome = firstLine(
      node->port(),
      R"({"type":"hello","network_name":"n","network_secret":"s","hostname":"h","peer_id":7,)"
      R"("want_address":false,"relay":false,"latency_ms":1.5,"nat_type":0})"
      "\n");
  // A missing answer becomes "", which parses to a discarded value, so the assertion below reports
  // it instead of the test reading an empty optional.
  auto parsed = json::parse(welcome.value_or(""), nullptr, false);
  ASSERT_TRUE(parsed.is_object()) << welcome.value_or("<nothing>");
  EXPECT_EQ(parsed.value("type", ""), "welcome");
  EXPECT_EQ(parsed.value("node_name", ""), "fake-node");
}

// WrongFieldType has the fields of a valid hello except that network_name is a number, and
// UpdateBeforeHello is wrong only in its order. EndlessLine sends 71680 characters without an LF,
// so the node has to give up on a line that never ends. The "\n" stands outside the raw strings,
// where it would be a backslash and an n.
INSTANTIATE_TEST_SUITE_P(
    Inputs, FakeNodeGarbage,
    testing::Values(
        GarbageCase{"NotJson", "hello there\n"}, GarbageCase{"NotAnObject", "[1,2,3]\n"},
        GarbageCase{"UnknownType", "{\"type\":\"dance\"}\n"},
        GarbageCase{
            "UpdateBeforeHello",
            R"({"type":"update","want_address":true,"relay":false,"latency_ms":1,"nat_type":0})"
            "\n"},
        GarbageCase{
            "WrongFieldType",
            R"({"type":"hello","network_name":5,"network_secret":"s","hostname":"h","peer_id":7,)"
            R"("want_address":false,"relay":false,"latency_ms":1,"nat_type":0})"
            "\n"},
        GarbageCase{"EndlessLine", std::string(70 * 1024, 'x')}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrin::test
