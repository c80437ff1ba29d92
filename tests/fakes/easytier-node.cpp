// A public node for the fake cores: the place where cores of one network meet.
//
//   easytier-node [--port N] [--name NAME] [--join-delay-ms MS] [--latency-ms X] [--ignore-stdin]
//
// Listens on 127.0.0.1 (port 0: any free port) and prints "PORT <n>" as its first and only stdout
// line. Cores register with their network name and secret; members of one (name, secret) pair get
// 10.126.126.x addresses, the lowest free host first, join-delay-ms (default 100) after asking,
// and are freed when the member leaves. Every member is told the member list of its network
// whenever it changes. Cores show this node as "PublicServer_<name>" (default name "fake-node")
// with the given latency (default 27.8). A connection that sends anything unexpected is closed;
// the others carry on. Ends on SIGINT, SIGTERM or when stdin closes; stdin is not watched with
// --ignore-stdin or when it is the null device (a launcher that gives no stdin pipe).

#include "tests/fakes/easytier_fake_common.hpp"
#include "tests/fakes/platform/standard_input.hpp"

#include <csignal>
#include <iostream>
#include <map>
#include <thread>

namespace {

using namespace fake;

struct Options {
  std::uint16_t port = 0;
  std::string name = "fake-node";
  std::chrono::milliseconds joinDelay{100};
  double latencyMs = 27.8;
  bool watchStdin = true;
};

struct Member {
  std::shared_ptr<LineChannel> channel;
  std::string networkName;
  std::string networkSecret;
  std::string hostname;
  std::uint32_t peerId = 0;
  bool wantAddress = false;
  std::string staticIpv4;
  std::string preferIpv4;
  std::string ipv4;
  bool relay = false;
  double latencyMs = 0;
  int natType = 0;
  std::string version;
  std::unique_ptr<asio::steady_timer> joinTimer;
};

using NetworkKey = std::pair<std::string, std::string>;

class Node {
 public:
  Node(asio::io_context& io, Options options) : io_(io), options_(std::move(options)) {}

  awaitable<void> serve(std::shared_ptr<LineChannel> channel) {
    std::shared_ptr<Member> member;
    while (auto message = co_await channel->receive()) {
      bool ok = false;
      try {
        ok = handle(*message, channel, member);
      } catch (const Json::exception&) {
        ok = false;  // a field of the wrong type
      }
      if (!ok) break;
    }
    channel->close();
    if (member) leave(member);
  }

 private:
  bool handle(const Json& message, const std::shared_ptr<LineChannel>& channel,
              std::shared_ptr<Member>& member) {
    auto type = message.at("type").get<std::string>();
    if (type == "hello") {
      if (member) return false;
      member = std::make_shared<Member>();
      member->channel = channel;
      member->networkName = message.at("network_name").get<std::string>();
      member->networkSecret = message.at("network_secret").get<std::string>();
      member->hostname = message.at("hostname").get<std::string>();
      member->peerId = message.at("peer_id").get<std::uint32_t>();
      member->staticIpv4 = message.value("static_ipv4", std::string());
      member->preferIpv4 = message.value("prefer_ipv4", std::string());
      member->version = message.value("version", std::string());
      applySettings(*member, message);
      channel->send(Json{{"type", "welcome"},
                         {"node_name", options_.name},
                         {"peer_id", nodePeerId_},
                         {"latency_ms", options_.latencyMs}});
      networks_[key(*member)].push_back(member);
      if (!member->staticIpv4.empty()) member->ipv4 = member->staticIpv4;
      scheduleAddress(member);
      announce(key(*member));
      return true;
    }
    if (type == "update") {
      if (!member) return false;
      applySettings(*member, message);
      if (!member->wantAddress && member->staticIpv4.empty()) {
        if (!member->ipv4.empty()) member->preferIpv4 = member->ipv4;
        member->ipv4.clear();
      }
      scheduleAddress(member);
      announce(key(*member));
      return true;
    }
    return false;
  }

  static void applySettings(Member& member, const Json& message) {
    member.wantAddress = message.at("want_address").get<bool>();
    member.relay = message.at("relay").get<bool>();
    member.latencyMs = message.at("latency_ms").get<double>();
    member.natType = message.at("nat_type").get<int>();
  }

  static NetworkKey key(const Member& member) { return {member.networkName, member.networkSecret}; }

  // Addresses are handed out a little after a member asks, as a real network needs a moment to
  // learn its routes; the lowest free host is taken at that moment, not at the request.
  void scheduleAddress(const std::shared_ptr<Member>& member) {
    if (!member->wantAddress || !member->ipv4.empty() || member->joinTimer) return;
    member->joinTimer = std::make_unique<asio::steady_timer>(io_, options_.joinDelay);
    std::weak_ptr<Member> weak = member;
    member->joinTimer->async_wait([this, weak](const boost::system::error_code& error) {
      auto member = weak.lock();
      if (error || !member) return;
      member->joinTimer.reset();
      if (member->channel->closed() || !member->wantAddress || !member->ipv4.empty()) return;
      member->ipv4 = freeAddress(key(*member), member->preferIpv4);
      announce(key(*member));
    });
  }

  std::string freeAddress(const NetworkKey& network, const std::string& preferred) {
    auto taken = [&](const std::string& address) {
      for (const auto& other : networks_[network]) {
        if (other->ipv4 == address) return true;
      }
      return false;
    };
    if (preferred.starts_with("10.126.126.") && !taken(preferred)) return preferred;
    for (int host = 1; host < 255; ++host) {
      auto address = "10.126.126." + std::to_string(host);
      if (!taken(address)) return address;
    }
    return {};
  }

  void announce(const NetworkKey& network) {
    auto found = networks_.find(network);
    if (found == networks_.end()) return;
    for (const auto& member : found->second) {
      Json others = Json::array();
      for (const auto& other : found->second) {
        if (other == member) continue;
        others.push_back({{"peer_id", other->peerId},
                          {"hostname", other->hostname},
                          {"ipv4", other->ipv4},
                          {"relay", other->relay},
                          {"latency_ms", other->latencyMs},
                          {"nat_type", other->natType},
                          {"version", other->version}});
      }
      member->channel->send(
          Json{{"type", "members"}, {"ipv4", member->ipv4}, {"members", std::move(others)}});
    }
  }

  void leave(const std::shared_ptr<Member>& member) {
    member->joinTimer.reset();
    auto network = key(*member);
    auto& members = networks_[network];
    std::erase(members, member);
    if (members.empty()) {
      networks_.erase(network);
    } else {
      announce(network);
    }
  }

  asio::io_context& io_;
  Options options_;
  std::uint32_t nodePeerId_ = randomPeerId();
  std::map<NetworkKey, std::vector<std::shared_ptr<Member>>> networks_;
};

awaitable<void> acceptLoop(tcp::acceptor& acceptor, Node& node) {
  for (;;) {
    boost::system::error_code error;
    auto socket = co_await acceptor.async_accept(asio::redirect_error(use_awaitable, error));
    if (error) {
      if (error == asio::error::operation_aborted) co_return;
      continue;
    }
    asio::co_spawn(acceptor.get_executor(),
                   node.serve(std::make_shared<LineChannel>(std::move(socket))), asio::detached);
  }
}

std::optional<Options> parseArguments(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--ignore-stdin") {
      options.watchStdin = false;
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    std::string value = argv[++i];
    auto number = parseNumber(value);
    if (name == "--name") {
      options.name = value;
    } else if (name == "--port" && number && *number >= 0 && *number <= 65535) {
      options.port = static_cast<std::uint16_t>(*number);
    } else if (name == "--join-delay-ms" && number && *number >= 0) {
      options.joinDelay = std::chrono::milliseconds(static_cast<long long>(*number));
    } else if (name == "--latency-ms" && number && *number >= 0) {
      options.latencyMs = *number;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parseArguments(argc, argv);
  if (!options) {
    std::cerr
        << "usage: easytier-node [--port N] [--name NAME] [--join-delay-ms MS] [--latency-ms X]"
           " [--ignore-stdin]\n";
    return 2;
  }
  // Declared before the stdin thread, which posts into it.
  asio::io_context io;
  std::thread stdinWatch;
  try {
    // A launcher that gives us no stdin pipe (sys::Process hands children the null device) would
    // otherwise end us at once.
    const bool watchStdin = options->watchStdin && !standardInputIsNullDevice();
    Node node(io, *options);
    // Signals are caught before the port is announced: a test may end us right after reading it.
    asio::signal_set signals(io, SIGINT, SIGTERM);
    // Ends from inside the handler: a launcher may signal the process group and the process, and a
    // second signal that arrives after the set is gone would find the default action again.
    signals.async_wait([](const boost::system::error_code& error, int) {
      if (error) return;
      std::cout.flush();
      std::_Exit(0);
    });
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), options->port));
    std::cout << "PORT " << acceptor.local_endpoint().port() << std::endl;
    asio::co_spawn(io, acceptLoop(acceptor, node), asio::detached);
    if (watchStdin) {
      // Reading stdin blocks, so it gets a thread; the parent closing our stdin means it is gone.
      stdinWatch = std::thread([&io] {
        char ignored;
        while (std::cin.get(ignored)) {
        }
        asio::post(io, [&io] { io.stop(); });
      });
    }
    io.run();
  } catch (const std::exception& error) {
    std::cerr << "easytier-node: " << error.what() << "\n";
    if (stdinWatch.joinable()) stdinWatch.detach();
    std::_Exit(1);
  }
  if (stdinWatch.joinable()) stdinWatch.join();
  return 0;
}
