// Our stand-in for easytier-core: takes its options, logs like it, opens the RPC portal for
// easytier-cli, and meets other fake cores through easytier-node. It carries no traffic and needs
// no privileges. Switches and records: see easytier_fake_common.hpp.
//
// Peers: only `tcp://127.0.0.1:PORT` (or localhost) can be reached, and only if a fake node answers
// there; anything else logs "connect to peer error" and is tried again, as the real one keeps
// retrying. An address comes only from a node and only with -d (or is fixed with -i); a lone core
// has none. Its listeners carry nothing, but each must be able to bind at start: a port another
// program holds stops it the way it stops the real one.

#include "sys/os.hpp"
#include "tests/fakes/easytier_fake_common.hpp"
#include "tests/fakes/platform/output_bytes.hpp"

#include <csignal>
#include <iostream>
#include <map>
#include <set>

namespace {

using namespace fake;
using namespace std::chrono_literals;

// ---- command line ---------------------------------------------------------------------------

enum class Arity { flag, optionalBool, one, many };

// One row of the option table, used for parsing, help and error texts alike. shortName is 0 for an
// option without a short form, and valueName is empty for flags.
struct OptionSpec {
  std::string_view longName;
  char shortName;
  Arity arity;
  std::string_view valueName;
};

// The options the real program knows that a launcher might pass; anything else is refused the way
// its argument parser refuses it.
constexpr OptionSpec kOptions[] = {
    {"network-name", 0, Arity::one, "NETWORK_NAME"},
    {"network-secret", 0, Arity::one, "NETWORK_SECRET"},
    {"dhcp", 'd', Arity::optionalBool, "DHCP"},
    {"dev-name", 0, Arity::one, "DEV_NAME"},
    {"hostname", 0, Arity::one, "HOSTNAME"},
    {"rpc-portal", 'r', Arity::one, "RPC_PORTAL"},
    {"peers", 'p', Arity::many, "PEERS"},
    {"no-tun", 0, Arity::optionalBool, "NO_TUN"},
    {"no-listener", 0, Arity::flag, ""},
    {"ipv4", 'i', Arity::one, "IPV4"},
    {"proxy-networks", 'n', Arity::many, "PROXY_NETWORKS"},
    {"listeners", 'l', Arity::many, "LISTENERS"},
    {"instance-name", 'm', Arity::one, "INSTANCE_NAME"},
    {"console-log-level", 0, Arity::one, "CONSOLE_LOG_LEVEL"},
    {"file-log-level", 0, Arity::one, "FILE_LOG_LEVEL"},
    {"file-log-dir", 0, Arity::one, "FILE_LOG_DIR"},
    {"mtu", 0, Arity::one, "MTU"},
    {"default-protocol", 0, Arity::one, "DEFAULT_PROTOCOL"},
    {"latency-first", 0, Arity::optionalBool, "LATENCY_FIRST"},
    {"multi-thread", 0, Arity::optionalBool, "MULTI_THREAD"},
    {"disable-p2p", 0, Arity::optionalBool, "DISABLE_P2P"},
    {"disable-ipv6", 0, Arity::optionalBool, "DISABLE_IPV6"},
    {"disable-udp-hole-punching", 0, Arity::optionalBool, "DISABLE_UDP_HOLE_PUNCHING"},
    {"enable-kcp-proxy", 0, Arity::optionalBool, "ENABLE_KCP_PROXY"},
    {"disable-kcp-input", 0, Arity::optionalBool, "DISABLE_KCP_INPUT"},
    {"enable-quic-proxy", 0, Arity::optionalBool, "ENABLE_QUIC_PROXY"},
    {"disable-quic-input", 0, Arity::optionalBool, "DISABLE_QUIC_INPUT"},
    {"compression", 0, Arity::one, "COMPRESSION"},
    {"use-smoltcp", 0, Arity::optionalBool, "USE_SMOLTCP"},
    {"help", 'h', Arity::flag, ""},
    {"version", 'V', Arity::flag, ""},
};

// Returned rather than thrown: parseCommandLine hands it to main, which prints the text as it is
// and exits with 2.
struct UsageError {
  std::string text;  // the whole stderr text
};

std::string usageTail() {
  return "\nUsage: easytier-core [OPTIONS]\n\nFor more information, try '--help'.\n";
}

// The option as help and errors show it, by arity: "--help", "--dhcp [<DHCP>]", "--mtu <MTU>",
// "--peers [<PEERS>...]".
std::string display(const OptionSpec& spec) {
  std::string text = "--" + std::string(spec.longName);
  if (spec.arity == Arity::optionalBool) return text + " [<" + std::string(spec.valueName) + ">]";
  if (spec.arity == Arity::one) return text + " <" + std::string(spec.valueName) + ">";
  if (spec.arity == Arity::many) return text + " [<" + std::string(spec.valueName) + ">...]";
  return text;
}

UsageError unexpected(const std::string& argument) {
  std::string text = "error: unexpected argument '" + argument + "' found\n";
  if (argument.starts_with("-"))
    text += "\n  tip: to pass '" + argument + "' as a value, use '-- " + argument + "'\n";
  return {text + usageTail()};
}

// Everything given per option, in order; absent options are not in the map.
using Parsed = std::map<std::string, std::vector<std::string>, std::less<>>;

// Keeps empty parts: "a,,b" gives "a", "" and "b", and an empty value gives one empty part. The
// method all in coreOptions drops them later.
std::vector<std::string> splitCommas(const std::string& value) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    auto comma = value.find(',', start);
    // For the last part comma is npos and the count is huge; substr cuts it at the end of the
    // text.
    parts.push_back(value.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

// Fills parsed from the command line first and then from the environment, and returns the first
// error or nullopt. On an error parsed holds what was read up to there, so the caller must not use
// it.
std::optional<UsageError> parseCommandLine(const std::vector<std::string>& args, Parsed& parsed) {
  // The views point at the names in kOptions, which live as long as the program.
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const OptionSpec* spec = nullptr;
    std::optional<std::string> attached;
    if (arg.starts_with("--") && arg.size() > 2) {
      auto equals = arg.find('=');
      // For "--mtu=1300" equals is 5, so the name is the 3 characters from position 2, "mtu", and
      // the attached value is "1300". Without "=" the name runs to the end.
      std::string_view name = std::string_view(arg).substr(
          2, equals == std::string::npos ? std::string::npos : equals - 2);
      for (const auto& candidate : kOptions) {
        if (candidate.longName == name) spec = &candidate;
      }
      if (spec && equals != std::string::npos) attached = arg.substr(equals + 1);
    } else if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-') {
      for (const auto& candidate : kOptions) {
        if (candidate.shortName == arg[1]) spec = &candidate;
      }
      // Text straight after a short option is its value: "-mroom" and "-m=room" both give "room".
      // Flags take none, so "-hV" loses its spec and is refused just below rather than read as two
      // flags.
      if (spec && arg.size() > 2) {
        if (spec->arity == Arity::flag)
          spec = nullptr;
        else
          attached = arg.substr(arg[2] == '=' ? 3 : 2);
      }
    }
    // Bare words, "-" and "--" end here too, since neither branch above looks them up.
    if (!spec) return unexpected(arg);
    // Options of arity many may be repeated and their values add up. Any other option is refused
    // the second time, even with the same value.
    if (spec->arity != Arity::many && !seen.insert(spec->longName).second) {
      return UsageError{"error: the argument '" + display(*spec) +
                        "' cannot be used multiple times\n" + usageTail()};
    }
    // Creates the entry even for a flag, which stores no value: main and coreOptions read flags by
    // asking whether the key exists.
    auto& values = parsed[std::string(spec->longName)];
    // Looks at the current i on each call, so the loop for many sees the next word after every
    // ++i.
    auto bareWordFollows = [&] { return i + 1 < args.size() && !args[i + 1].starts_with("-"); };
    switch (spec->arity) {
      case Arity::flag:
        if (attached) return unexpected(arg);
        break;
      case Arity::optionalBool: {
        // The value is optional, so a bare word after the flag is taken as its value.
        std::string value = attached ? *attached : bareWordFollows() ? args[++i] : "true";
        // Since a bare word is taken as the value, "-d foo" is refused as an invalid value and not
        // as a stray argument.
        if (value != "true" && value != "false") {
          return UsageError{
              "error: invalid value '" + value + "' for '" + display(*spec) +
              "'\n  [possible values: true, false]\n\nFor more information, try '--help'.\n"};
        }
        values.push_back(value);
        break;
      }
      case Arity::one:
        if (attached) {
          values.push_back(*attached);
        } else if (bareWordFollows()) {
          values.push_back(args[++i]);
        } else {
          return UsageError{"error: a value is required for '" + display(*spec) +
                            "' but none was supplied\n\n"
                            "For more information, try '--help'.\n"};
        }
        break;
      case Arity::many:
        // "--peers a,b c" gives three values. With an attached value the loop below does not run,
        // so in "--peers=a b" the "b" is left for the next round and refused.
        if (attached) {
          for (auto& part : splitCommas(*attached)) values.push_back(part);
        }
        while (!attached && bareWordFollows()) {
          for (auto& part : splitCommas(args[++i])) values.push_back(part);
        }
        break;
    }
  }
  // Like the real one, every option can also come from an ET_* variable.
  for (const auto& spec : kOptions) {
    // An option given on the command line wins over its variable, and flags have no variable at
    // all.
    if (spec.arity == Arity::flag || parsed.contains(spec.longName)) continue;
    // The name is upper case with "_" for "-": "network-name" is read from ET_NETWORK_NAME.
    std::string name = "ET_";
    for (char c : spec.longName)
      name += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (auto value = environment(name)) {
      auto& values = parsed[std::string(spec.longName)];
      if (spec.arity == Arity::many) {
        for (auto& part : splitCommas(*value)) values.push_back(part);
      } else {
        // Stored without the true/false check made above; coreOptions then takes any text but
        // "true" as off.
        values.push_back(*value);
      }
    }
  }
  return std::nullopt;
}

// Control characters removed, at most 32 characters (not bytes), as the real one trims hostnames.
std::string cleanHostname(std::string_view text) {
  std::string out;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size() && characters < 32;) {
    // The top bits of the lead byte give the length of the UTF-8 character: 110 means 2, 1110
    // means 3, 11110 means 4. An invalid lead byte counts as one character of one byte.
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80         ? 1
                         : (lead >> 5) == 6  ? 2
                         : (lead >> 4) == 14 ? 3
                         : (lead >> 3) == 30 ? 4
                                             : 1;
    // A character cut off at the end of the text gets just the bytes that are there, which keeps
    // the reads below inside the text.
    length = std::min(length, text.size() - i);
    // Covers the ASCII controls, DEL and the second control range U+0080 to U+009F, which UTF-8
    // writes as C2 80 to C2 9F. Dropped characters do not count towards the 32.
    bool control = lead < 0x20 || lead == 0x7f ||
                   (lead == 0xc2 && length == 2 && static_cast<unsigned char>(text[i + 1]) < 0xa0);
    if (!control) {
      out.append(text.substr(i, length));
      ++characters;
    }
    i += length;
  }
  return out;
}

// The settings after command line, environment and defaults are merged. main checks the peers and
// the portal, configToml prints it and Core keeps a copy.
struct CoreOptions {
  std::string networkName = "default";
  std::string networkSecret;
  std::string hostname;
  bool dhcp = false;
  bool noTun = false;
  bool noListener = false;
  std::string devName;
  std::string rpcPortal;
  std::vector<std::string> peers;
  std::string ipv4;  // with prefix
  std::vector<std::string> proxyNetworks;
  std::vector<std::string> listeners;
  std::string instanceName = "default";
};

// Turns the raw strings into settings. firstDefaultPort matters just when no listener is named and
// listeners are not switched off.
CoreOptions coreOptions(const Parsed& parsed, std::uint16_t firstDefaultPort) {
  CoreOptions options;
  // The last value given, or nullopt when the option is absent or has no value, so that each
  // caller can add its own default.
  auto last = [&](std::string_view name) -> std::optional<std::string> {
    auto found = parsed.find(name);
    if (found == parsed.end() || found->second.empty()) return std::nullopt;
    return found->second.back();
  };
  // All values in order without the empty ones, so an empty --peers means no peers rather than one
  // peer that is not a URL.
  auto all = [&](std::string_view name) {
    auto found = parsed.find(name);
    std::vector<std::string> values;
    if (found != parsed.end()) {
      for (const auto& value : found->second) {
        if (!value.empty()) values.push_back(value);
      }
    }
    return values;
  };
  options.networkName = last("network-name").value_or("default");
  options.networkSecret = last("network-secret").value_or("");
  options.hostname = cleanHostname(last("hostname").value_or(asio::ip::host_name()));
  // Comparing an empty optional with "true" gives false, so an absent option reads as off.
  options.dhcp = last("dhcp") == "true";
  options.noTun = last("no-tun") == "true";
  options.noListener = parsed.contains("no-listener");
  options.devName = last("dev-name").value_or("");
  options.rpcPortal = last("rpc-portal").value_or("");
  options.peers = all("peers");
  options.ipv4 = last("ipv4").value_or("");
  if (!options.ipv4.empty() && options.ipv4.find('/') == std::string::npos) options.ipv4 += "/24";
  options.proxyNetworks = all("proxy-networks");
  options.listeners = all("listeners");
  options.instanceName = last("instance-name").value_or("default");
  if (options.listeners.empty() && !options.noListener) {
    // With 11010 as the first port this gives tcp and udp on 11010, wg and ws on 11011, quic and
    // wss on 11012 and faketcp on 11013. Two schemes can share a number because one needs a UDP
    // port and the other a TCP port.
    auto at = [&](int offset, std::string_view scheme, std::string_view path = "") {
      return std::string(scheme) + "://0.0.0.0:" + std::to_string(firstDefaultPort + offset) +
             std::string(path);
    };
    options.listeners = {at(0, "tcp"),  at(0, "udp"),      at(1, "wg"),     at(1, "ws", "/"),
                         at(2, "quic"), at(2, "wss", "/"), at(3, "faketcp")};
  }
  return options;
}

std::string helpText() {
  std::string text =
      "A full meshed p2p VPN, connecting all your devices in one network with one command.\n\n"
      "Usage: easytier-core [OPTIONS]\n\nOptions:\n";
  for (const auto& spec : kOptions) {
    text += "  ";
    text += spec.shortName ? std::string("-") + spec.shortName + ", " : std::string("    ");
    text += display(spec) + "\n";
  }
  return text;
}

// Whether the socket a listener URL stands for could be bound now: tcp, ws, wss and faketcp take
// a TCP port, udp, wg and quic a UDP one. The socket is closed again at once (the stand-in carries
// no traffic); address reuse lets fake cores of parallel tests check the same port side by side,
// while a port another program listens on, or holds without reuse, still fails.
boost::system::error_code listenerBindError(const std::string& url) {
  const auto schemeEnd = url.find("://");
  // Here and below, a listener that is no URL, has no port or names a host that is not a literal
  // address is not tested and counts as bindable.
  if (schemeEnd == std::string::npos) return {};
  const std::string scheme = url.substr(0, schemeEnd);
  std::string authority = url.substr(schemeEnd + 3);
  authority = authority.substr(0, authority.find('/'));
  const auto colon = authority.rfind(':');
  if (colon == std::string::npos) return {};
  std::string host = authority.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  auto port = parseNumber(authority.substr(colon + 1));
  boost::system::error_code error;
  auto address = asio::ip::make_address(host, error);
  if (error || !port || *port < 0 || *port > 65535) return {};
  asio::io_context io;
  const auto number = static_cast<std::uint16_t>(*port);
  if (scheme == "udp" || scheme == "wg" || scheme == "quic") {
    asio::ip::udp::socket socket(io);
    asio::ip::udp::endpoint endpoint(address, number);
    socket.open(endpoint.protocol(), error);
    if (!error) socket.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) socket.bind(endpoint, error);
    return error;
  }
  tcp::acceptor acceptor(io);
  tcp::endpoint endpoint(address, number);
  // Each step runs only if the one before succeeded, so the error returned is the first one. The
  // acceptor closes as it goes out of scope.
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  return error;
}

// ---- log ------------------------------------------------------------------------------------

enum class Level { info, warn, error };

// Both main and Core have a Log of their own, so the plain switch is set on each. Lines go
// straight to the standard streams.
class Log {
 public:
  void setPlain(bool plain) { plain_ = plain; }

  // INFO goes to stdout, WARN and ERROR to stderr, as the real one splits them. Coloured lines and
  // CR LF ends (errors and connection events) are there on purpose: whoever reads this output must
  // cope with both.
  void write(Level level, std::string_view target, std::string_view message) {
    // The names are padded to five characters so that the text after them lines up.
    std::string name = level == Level::info ? " INFO" : level == Level::warn ? " WARN" : "ERROR";
    std::string colour = level == Level::info ? "32" : level == Level::warn ? "33" : "31";
    std::string line = plain_ ? logTimestamp() + " " + name + " " + std::string(target) + ": " +
                                    std::string(message)
                              : "\x1b[2m" + logTimestamp() + "\x1b[0m \x1b[" + colour + "m" + name +
                                    "\x1b[0m \x1b[2m" + std::string(target) +
                                    "\x1b[0m\x1b[2m:\x1b[0m " + std::string(message);
    // With plain_log off, "CORE::INSTANCE::CONNECTION" lines end in CR LF and other INFO lines in
    // LF. Plain mode uses LF throughout.
    bool crlf = !plain_ && (level != Level::info || target.ends_with("CONNECTION"));
    line += crlf ? "\r\n" : "\n";
    auto& stream = level == Level::info ? std::cout : std::cerr;
    // Flushed line by line: output to a pipe is buffered otherwise, and a launcher would see the
    // events late.
    stream << line << std::flush;
  }

  // Multi-line messages (the start-up config) come out plain, the way they read in a terminal log.
  void block(std::string_view target, std::string_view message) {
    std::cout << logTimestamp() << "  INFO " << target << ": " << message << "\n" << std::flush;
  }

 private:
  bool plain_ = false;
};

// ---- the running core -----------------------------------------------------------------------

struct Member {
  // Another core in the room as the node last described it. ipv4 is "" while it has no address,
  // and relay decides which kind of row peerRows makes of it.
  std::uint32_t peerId = 0;
  std::string hostname;
  std::string ipv4;
  bool relay = false;
  double latencyMs = 0;
  int natType = 0;
  std::string version;
};

// The state of one configured peer. Core keeps it for the whole run and each new connection reuses
// it: session fills it, handle updates it and dropLink resets it. The peer table is built from
// links that are welcomed.
struct Link {
  std::string url;
  std::shared_ptr<LineChannel> channel;
  bool welcomed = false;
  std::string nodeName;
  std::uint32_t nodePeerId = 0;
  double nodeLatencyMs = 0;
  Clock::time_point connectedAt;
  std::vector<Member> members;
  // The settings last sent on this connection, null until the hello is built. modeLoop compares
  // against it to send updates for changes only.
  Json sentSettings;
};

// The instance itself, as a set of coroutines on one io_context: one loop per peer, one that
// rereads the switches and one that serves the portal. main runs the context on a single thread,
// so they share members without locks, but state can change across any co_await. The coroutines
// use this, so the Core must exist for as long as the context runs.
class Core {
 public:
  Core(asio::io_context& io, CoreOptions options, Mode mode, std::string instanceId,
       std::string config)
      : io_(io),
        options_(std::move(options)),
        mode_(std::move(mode)),
        config_(std::move(config)),
        instanceId_(std::move(instanceId)) {
    log_.setPlain(mode_.flag("plain_log"));
    if (!options_.ipv4.empty()) address_ = options_.ipv4.substr(0, options_.ipv4.find('/'));
  }

  [[nodiscard]] std::optional<int> exitCode() const { return exitCode_; }

  // The first code stays if this is called again. Stopping the context makes io.run in main
  // return, and main then reads exitCode.
  void finish(int code) {
    if (!exitCode_) exitCode_ = code;
    io_.stop();
  }

  std::string event(std::string_view text) { return "[" + instanceId_ + "] " + std::string(text); }

  // Returns false when the instance cannot start (the core then exits 1).
  bool start() {
    // Like the real one, every listener must bind: one port held by another program (a second
    // EasyTier, say) and the instance does not start.
    for (const auto& listener : options_.listeners) {
      // All listeners are tested before anything else is logged or started, so a failed start
      // leaves no coroutine of this method behind.
      if (auto error = listenerBindError(listener)) {
        log_.write(Level::error, "CORE",
                   "failed to start instance: failed to listen on " + listener + ": " +
                       error.message() + " (os error " + std::to_string(error.value()) + ")");
        return false;
      }
    }
    for (const auto& listener : options_.listeners) {
      log_.write(Level::info, "CORE::INSTANCE", event("new listener added listener=" + listener));
    }
    // Only a fixed address is known this early; one that comes from a node reports its device from
    // offered.
    if (!address_.empty() && !options_.noTun) tunReady();
    // A long-running core's log: enough lines at once to fill any tail the program keeps.
    const auto burst = static_cast<int>(mode_.number("log_burst").value_or(0));
    for (int i = 0; i < burst; ++i) {
      log_.write(Level::info, "CORE::PEERS",
                 event("peer conn info updated peer_id=" + std::to_string(1000 + i) +
                       " conn=tcp://127.0.0.1:11010 latency_us=3450 rx_bytes=" +
                       std::to_string(i * 4096) + " tx_bytes=" + std::to_string(i * 2048)));
    }
    // The link is shared between links_, which the tables read, and its own loop, which reconnects
    // it. The loops begin to run when main calls io.run.
    for (const auto& peer : options_.peers) {
      auto link = std::make_shared<Link>();
      link->url = peer;
      links_.push_back(link);
      asio::co_spawn(io_, peerLoop(link), asio::detached);
    }
    asio::co_spawn(io_, modeLoop(), asio::detached);
    return true;
  }

  // Takes the acceptor by reference, so the caller must keep it alive while the context runs; main
  // owns it. Each client gets a coroutine of its own, and a slow one does not hold up the next.
  awaitable<void> portalLoop(tcp::acceptor& acceptor) {
    for (;;) {
      boost::system::error_code error;
      auto socket = co_await acceptor.async_accept(asio::redirect_error(use_awaitable, error));
      if (error) {
        // The accept was cancelled, so the loop ends. Any other error concerns a single connection
        // and the loop goes on.
        if (error == asio::error::operation_aborted) co_return;
        continue;
      }
      asio::co_spawn(io_, answer(std::make_shared<LineChannel>(std::move(socket))), asio::detached);
    }
  }

 private:
  // Answers one request per connection. The channel comes as a shared_ptr by value so that the
  // coroutine keeps it alive after portalLoop has moved on.
  awaitable<void> answer(std::shared_ptr<LineChannel> channel) {
    auto request = co_await channel->receive();
    if (!request) co_return;
    OrderedJson reply;
    auto apiDelay =
        std::chrono::milliseconds(static_cast<long long>(mode_.number("api_delay_ms").value_or(0)));
    // Measured from the construction of the Core: with api_delay_ms at 500, requests in the first
    // half second get an error as if the instance were not up. Without the switch the delay is 0
    // and this never holds.
    if (Clock::now() - started_ < apiDelay) {
      reply = {{"ok", false}, {"error", "no running instances found"}};
    } else if (request->value("type", "") != "state") {
      reply = {{"ok", false}, {"error", "unknown request"}};
    } else {
      reply = {{"ok", true}, {"node", nodeInfo()}, {"peers", peerRows()}, {"config", config_}};
    }
    channel->send(reply);
    // Lets the reply drain before the peer sees the end of the connection.
    boost::system::error_code error;
    std::string rest;
    // Ends when the client closes its side or has sent 1024 more bytes; what arrives is ignored.
    // Closing right after send could cut off a reply that is still queued.
    co_await asio::async_read(channel->socket(), asio::dynamic_buffer(rest, 1024),
                              asio::redirect_error(use_awaitable, error));
    channel->close();
  }

  // The part of the hello that switches can change at run time. session sends it with the hello,
  // and modeLoop builds it again on each round and sends an update when it differs.
  Json settings() const {
    // Also picks the default latency: 58 ms for a relayed core and 3.45 ms for a direct one,
    // unless latency_ms is set.
    bool relay = mode_.flag("relay");
    return {{"want_address", options_.dhcp && !mode_.flag("no_address")},
            {"relay", relay},
            {"latency_ms", mode_.number("latency_ms").value_or(relay ? 58.0 : 3.45)},
            {"nat_type", natType()}};
  }

  int natType() const { return static_cast<int>(mode_.number("nat_type").value_or(5)); }
  std::string version() const { return mode_.text("version").value_or(std::string(kVersion)); }

  static std::optional<std::pair<std::string, std::uint16_t>> localTcpTarget(
      const std::string& url) {
    static constexpr std::string_view prefix = "tcp://";
    if (!url.starts_with(prefix)) return std::nullopt;
    auto rest = url.substr(prefix.size());
    if (auto slash = rest.find('/'); slash != std::string::npos) rest.resize(slash);
    auto colon = rest.rfind(':');
    std::string host = colon == std::string::npos ? rest : rest.substr(0, colon);
    auto port = colon == std::string::npos ? std::optional<double>(11010)
                                           : parseNumber(rest.substr(colon + 1));
    if ((host != "127.0.0.1" && host != "localhost") || !port || *port <= 0 || *port > 65535)
      return std::nullopt;
    // Returns the literal address for localhost as well, so session can pass it to make_address
    // and needs no name lookup.
    return std::pair{std::string("127.0.0.1"), static_cast<std::uint16_t>(*port)};
  }

  // Read anew before each pause, so a changed switch applies from the next attempt.
  std::chrono::milliseconds reconnectPause() const {
    return std::chrono::milliseconds(
        static_cast<long long>(mode_.number("reconnect_ms").value_or(1000)));
  }

  // Has no exit of its own; it ends with the context. A session that was welcomed and then lost
  // returns "", so it logs no connect error, but the loop still pauses before it dials again.
  awaitable<void> peerLoop(std::shared_ptr<Link> link) {
    for (;;) {
      log_.write(Level::info, "CORE::INSTANCE::CONNECTION",
                 event("connecting to peer dst=" + link->url));
      auto failure = co_await session(link);
      if (!failure.empty()) {
        log_.write(Level::info, "CORE::INSTANCE::CONNECTION",
                   event("connect to peer error dst=" + link->url + " error=" + failure));
      }
      co_await pause(reconnectPause());
    }
  }

  // One connection to a node, until it ends. Returns why it could not be made ("" once it was).
  awaitable<std::string> session(std::shared_ptr<Link> link) {
    auto target = localTcpTarget(link->url);
    if (!target) co_return "failed to connect: unreachable in this test network";
    tcp::socket socket(io_);
    boost::system::error_code error;
    co_await socket.async_connect(
        tcp::endpoint(asio::ip::make_address(target->first), target->second),
        asio::redirect_error(use_awaitable, error));
    if (error) co_return error.message() + " (os error " + std::to_string(error.value()) + ")";
    // From here on the link has a channel but no sentSettings, and modeLoop skips it until the
    // hello below has set them.
    link->channel = std::make_shared<LineChannel>(std::move(socket));
    link->connectedAt = Clock::now();

    // A probe that fails its handshake keeps the connection but never says hello.
    while (options_.noListener && mode_.flag("probe_no_handshake")) {
      // Rereads the switch every 200 ms, so clearing it lets this same connection go on to its
      // hello. If the pause reports false, the session ends here without a reason.
      if (!co_await pause(200ms)) co_return "";
    }
    // Remembered before sending, so that modeLoop sends an update only for a change made after
    // this hello.
    link->sentSettings = settings();
    Json hello = link->sentSettings;
    hello["type"] = "hello";
    hello["network_name"] = options_.networkName;
    hello["network_secret"] = options_.networkSecret;
    hello["hostname"] = options_.hostname;
    hello["peer_id"] = peerId_;
    // static_ipv4 is filled only with -i. prefer_ipv4 is the address held now, perhaps from an
    // earlier connection, so that a reconnecting core can ask for the one it had.
    hello["static_ipv4"] = options_.ipv4.empty() ? "" : address_;
    hello["prefer_ipv4"] = address_;
    hello["version"] = version();
    link->channel->send(hello);

    while (auto message = co_await link->channel->receive()) {
      if (!handle(*link, *message)) break;
    }
    link->channel->close();
    // Saved first because dropLink clears the flag.
    bool wasWelcomed = link->welcomed;
    dropLink(*link);
    co_return wasWelcomed ? "" : "connection closed by peer without a handshake";
  }

  // Applies one message from the node; false makes session close the connection. That happens for
  // an unknown type, for members before the welcome, and for a missing or mistyped field, which
  // the JSON library reports by exception.
  bool handle(Link& link, const Json& message) {
    try {
      auto type = message.at("type").get<std::string>();
      if (type == "welcome") {
        link.welcomed = true;
        link.nodeName = message.at("node_name").get<std::string>();
        link.nodePeerId = message.at("peer_id").get<std::uint32_t>();
        link.nodeLatencyMs = message.at("latency_ms").get<double>();
        log_.write(Level::info, "CORE::INSTANCE::CONNECTION",
                   event("new peer connection added conn_info=tcp://" + link.url.substr(6)));
        log_.write(Level::info, "CORE::INSTANCE",
                   event("new peer added peer_id=" + std::to_string(link.nodePeerId)));
        return true;
      }
      if (type == "members" && link.welcomed) {
        // Built in full before the link is touched: if one entry is malformed, the exception
        // leaves the old list in place for dropLink to log.
        std::vector<Member> members;
        for (const auto& item : message.at("members")) {
          members.push_back({item.at("peer_id").get<std::uint32_t>(),
                             item.at("hostname").get<std::string>(),
                             item.at("ipv4").get<std::string>(), item.at("relay").get<bool>(),
                             item.at("latency_ms").get<double>(), item.at("nat_type").get<int>(),
                             item.at("version").get<std::string>()});
        }
        // Compares both ways by peer id. If the old list is 7 and 9 and the new one 9 and 12, this
        // logs 12 as added and the next loop logs 7 as removed. The swap has to come after both
        // loops.
        for (const auto& member : members) {
          if (!knows(link.members, member.peerId)) {
            log_.write(Level::info, "CORE::INSTANCE",
                       event("new peer added peer_id=" + std::to_string(member.peerId)));
          }
        }
        for (const auto& member : link.members) {
          if (!knows(members, member.peerId)) {
            log_.write(Level::info, "CORE::INSTANCE",
                       event("peer removed peer_id=" + std::to_string(member.peerId)));
          }
        }
        link.members = std::move(members);
        offered(message.at("ipv4").get<std::string>());
        return true;
      }
    } catch (const Json::exception&) {
    }
    return false;
  }

  static bool knows(const std::vector<Member>& members, std::uint32_t peerId) {
    return std::any_of(members.begin(), members.end(),
                       [&](const Member& m) { return m.peerId == peerId; });
  }

  // The real one keeps its address when a connection goes and asks for it again later.
  void dropLink(Link& link) {
    // Only a welcomed link has logged its node and members as added, so only such a link logs them
    // as removed.
    if (link.welcomed) {
      for (const auto& member : link.members) {
        log_.write(Level::info, "CORE::INSTANCE",
                   event("peer removed peer_id=" + std::to_string(member.peerId)));
      }
      log_.write(Level::info, "CORE::INSTANCE",
                 event("peer removed peer_id=" + std::to_string(link.nodePeerId)));
    }
    // Leaves address_ alone and forgets the members, so their rows vanish from the peer table
    // until the next connection.
    link.welcomed = false;
    link.members.clear();
    link.channel.reset();
    // Updates only follow a hello; the next connection starts over.
    link.sentSettings = nullptr;
  }

  void offered(const std::string& ipv4) {
    // An address fixed with -i never gives way to one from a node.
    if (!options_.ipv4.empty()) return;
    bool wanted = options_.dhcp && !mode_.flag("no_address");
    // Three cases: an offered address is taken, an empty offer keeps the present one, and a core
    // that wants none drops what it has. An unchanged result returns below without a log line.
    std::string next = wanted ? (ipv4.empty() ? address_ : ipv4) : "";
    if (next == address_) return;
    std::string old = address_.empty() ? "None" : "Some(" + address_ + "/24)";
    std::string fresh = next.empty() ? "None" : "Some(" + next + "/24)";
    bool first = address_.empty();
    address_ = next;
    log_.write(Level::info, "CORE::INSTANCE",
               event("dhcp ip changed old=" + old + " new=" + fresh));
    if (first && !address_.empty() && !options_.noTun) tunReady();
  }

  void tunReady() {
    std::string name = options_.devName.empty() ? "tun0" : options_.devName;
    log_.write(Level::info, "CORE::INSTANCE", event("tun device ready dev=" + name));
  }

  // Rereads the switches every 200 ms and applies what has changed, so a test can steer a core
  // that is already running. Ends when the pause reports false or exit_after_ms is reached.
  awaitable<void> modeLoop() {
    // An hour back, so that the first device error is logged at once and not after the 5 second
    // gap.
    auto lastTunError = Clock::now() - 1h;
    for (;;) {
      if (!co_await pause(200ms)) co_return;
      // If nothing could be loaded, the switches from the last round stay in force.
      if (auto fresh = Mode::load()) mode_ = std::move(*fresh);
      log_.setPlain(mode_.flag("plain_log"));
      if (auto after = mode_.number("exit_after_ms");
          after &&
          Clock::now() - started_ >= std::chrono::milliseconds(static_cast<long long>(*after))) {
        // The default code is 1. With 0 the core stops without an error line, as after a normal
        // end.
        int code = static_cast<int>(mode_.number("exit_code").value_or(1));
        if (code != 0)
          log_.write(Level::error, "CORE",
                     "instance stopped with error, exit code " + std::to_string(code));
        std::cout << "Stopping easytier..." << std::endl;
        finish(code);
        co_return;
      }
      auto wanted = settings();
      for (const auto& link : links_) {
        // Skips links that are down or have not said hello. Storing the new settings before
        // sending keeps the next round from sending them again.
        if (link->channel && !link->sentSettings.is_null() && link->sentSettings != wanted) {
          link->sentSettings = wanted;
          Json update = wanted;
          update["type"] = "update";
          link->channel->send(update);
        }
      }
      // no_address takes effect here even if the node sends nothing; without -d there is no
      // address to drop and the call does nothing.
      if (!wanted["want_address"].get<bool>()) offered("");
      // Repeated every 5 seconds at most, for as long as the switch is set.
      if (options_.dhcp && !options_.noTun && mode_.flag("no_address") &&
          Clock::now() - lastTunError >= 5s) {
        lastTunError = Clock::now();
        log_.write(Level::error, "CORE::INSTANCE",
                   event("tun device error error=failed to create tun device: Operation not "
                         "permitted (os error 1)"));
      }
    }
  }

  // ---- what the CLI sees --------------------------------------------------------------------

  OrderedJson nodeInfo() const {
    OrderedJson listeners = OrderedJson::array();
    for (const auto& listener : options_.listeners) listeners.push_back(listener);
    // Added after the configured listeners, so the list is never empty, even with --no-listener.
    listeners.push_back("ring://" + instanceId_);
    OrderedJson proxies = OrderedJson::array();
    for (const auto& network : options_.proxyNetworks) proxies.push_back(network);
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    OrderedJson info;
    info["peer_id"] = peerId_;
    info["ipv4_addr"] = address_.empty() ? "" : address_ + "/24";
    info["proxy_cidrs"] = proxies;
    info["hostname"] = options_.hostname;
    info["stun_info"] = {
        {"udp_nat_type", natType()},    {"tcp_nat_type", 0}, {"last_update_time", seconds.count()},
        {"public_ip", {"203.0.113.7"}}, {"min_port", 0},     {"max_port", 0}};
    info["inst_id"] = instanceId_;
    info["listeners"] = listeners;
    info["config"] = config_;
    info["version"] = version();
    info["feature_flag"] = {
        {"is_public_server", false}, {"avoid_relay_data", false},         {"kcp_input", true},
        {"no_relay_kcp", false},     {"support_conn_list_sync", true},    {"quic_input", true},
        {"no_relay_quic", false},    {"is_credential_peer", false},       {"need_p2p", false},
        {"disable_p2p", false},      {"ipv6_public_addr_provider", false}};
    info["ip_list"] = {{"public_ipv4", {{"addr", 3405803783u}}},
                       {"interface_ipv4s", OrderedJson::array({{{"addr", 3232235786u}}})},
                       {"public_ipv6", nullptr},
                       {"interface_ipv6s", OrderedJson::array()},
                       {"listeners", OrderedJson::array()}};
    info["public_ipv6_addr"] = nullptr;
    info["ipv6_public_addr_prefix"] = nullptr;
    return info;
  }

  // Every field is text, numbers included, because peerTable in the CLI reads them as strings. A
  // missing address leaves cidr empty rather than "/24".
  static OrderedJson row(const std::string& ipv4, const std::string& hostname,
                         const std::string& cost, const std::string& latency,
                         const std::string& loss, const std::string& rx, const std::string& tx,
                         const std::string& tunnel, const std::string& nat, std::uint32_t id,
                         const std::string& version) {
    OrderedJson item;
    item["cidr"] = ipv4.empty() ? "" : ipv4 + "/24";
    item["ipv4"] = ipv4;
    item["hostname"] = hostname;
    item["cost"] = cost;
    item["lat_ms"] = latency;
    item["loss_rate"] = loss;
    item["rx_bytes"] = rx;
    item["tx_bytes"] = tx;
    item["tunnel_proto"] = tunnel;
    item["nat_type"] = nat;
    item["id"] = std::to_string(id);
    item["version"] = version.empty() ? "unknown" : version;
    return item;
  }

  // Byte counts that grow while a connection lasts, like real traffic would.
  static std::pair<std::string, std::string> traffic(Clock::time_point since) {
    auto seconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count() /
        1000.0;
    // After 10 seconds the counts are 1200 + 6400 = 7600 received and 1500 + 7200 = 8700 sent.
    auto rx = static_cast<std::uint64_t>(1200 + seconds * 640);
    auto tx = static_cast<std::uint64_t>(1500 + seconds * 720);
    return {decimalSize(rx), decimalSize(tx)};
  }

  // Builds the rows of `peer`: this core first, then the nodes, then the members. Rows are
  // collected in any order and sorted at the end by the keys in Sorted, which are not part of the
  // output.
  OrderedJson peerRows() const {
    struct Sorted {
      int group;
      std::uint32_t ip;
      std::string hostname;
      OrderedJson row;
    };
    std::vector<Sorted> rows;
    // Starts with our own id, so an entry for ourselves in a member list is left out. A node or
    // member seen through two links is listed once, from the first link that has it.
    std::set<std::uint32_t> listed{peerId_};
    // False for a probe told to skip its handshake, which hides all rows but its own, even those
    // of links welcomed before the switch was set.
    bool handshakes = !(options_.noListener && mode_.flag("probe_no_handshake"));
    for (const auto& link : links_) {
      if (!link->welcomed || !handshakes || !listed.insert(link->nodePeerId).second) continue;
      auto [rx, tx] = traffic(link->connectedAt);
      std::string hostname = "PublicServer_" + link->nodeName;
      // Group 1 sorts the nodes ahead of the members in group 2; with ip 0 throughout, nodes are
      // ordered by name.
      rows.push_back({1, 0, hostname,
                      row("", hostname, "p2p", twoDecimals(link->nodeLatencyMs), "0.0%", rx, tx,
                          "tcp", "Unknown", link->nodePeerId, std::string(kVersion))});
    }
    for (const auto& link : links_) {
      if (!link->welcomed || !handshakes) continue;
      for (const auto& member : link->members) {
        if (!listed.insert(member.peerId).second) continue;
        auto [rx, tx] = traffic(link->connectedAt);
        // A relayed member has its latency rounded to whole milliseconds, no traffic and no
        // tunnel. A direct one shows the latency as reported and the counts of the link it came
        // through.
        auto item =
            member.relay
                ? row(member.ipv4, member.hostname, "relay(2)",
                      twoDecimals(std::round(member.latencyMs)), "0.0%", "0 B", "0 B", "",
                      natDebugName(member.natType), member.peerId, member.version)
                : row(member.ipv4, member.hostname, "p2p", twoDecimals(member.latencyMs), "0.0%",
                      rx, tx, "udp", natDebugName(member.natType), member.peerId, member.version);
        rows.push_back({2, ipv4Number(member.ipv4).value_or(0), member.hostname, std::move(item)});
      }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Sorted& a, const Sorted& b) {
      return std::tie(a.group, a.ip, a.hostname) < std::tie(b.group, b.ip, b.hostname);
    });
    OrderedJson result = OrderedJson::array();
    // Added outside the sort, so our own row stays on top whatever its address.
    result.push_back(row(address_, options_.hostname, "Local", "-", "-", "-", "-", "-",
                         natProtoName(natType()), peerId_, version()));
    for (auto& item : rows) result.push_back(std::move(item.row));
    return result;
  }

  asio::io_context& io_;
  CoreOptions options_;
  Mode mode_;
  std::string config_;
  Log log_;
  // Drawn once per process: it stays the same across reconnects, and a restarted core appears as a
  // new peer.
  std::uint32_t peerId_ = randomPeerId();
  std::string instanceId_;
  std::string address_;  // bare, "" while there is none
  std::vector<std::shared_ptr<Link>> links_;
  // The zero point for both api_delay_ms and exit_after_ms.
  Clock::time_point started_ = Clock::now();
  std::optional<int> exitCode_;
};

// The start-up config as TOML, used for the log block and for `node config`. The plain keys must
// come before [network_identity], because TOML counts every key after a table header as part of
// that table.
std::string configToml(const CoreOptions& options, const std::string& instanceId,
                       const std::string& portal) {
  std::string text;
  auto list = [](const std::vector<std::string>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + tomlString(values[i]);
    return out + "]";
  };
  text += "instance_name = " + tomlString(options.instanceName) + "\n";
  text += "instance_id = " + tomlString(instanceId) + "\n";
  text += "hostname = " + tomlString(options.hostname) + "\n";
  if (!options.ipv4.empty()) text += "ipv4 = " + tomlString(options.ipv4) + "\n";
  text += std::string("dhcp = ") + (options.dhcp ? "true" : "false") + "\n";
  text += "listeners = " + list(options.listeners) + "\n";
  text += "rpc_portal = " + tomlString(portal) + "\n";
  text += "\n[network_identity]\n";
  text += "network_name = " + tomlString(options.networkName) + "\n";
  text += "network_secret = " + tomlString(options.networkSecret) + "\n";
  for (const auto& peer : options.peers) text += "\n[[peer]]\nuri = " + tomlString(peer) + "\n";
  for (const auto& network : options.proxyNetworks)
    text += "\n[[proxy_network]]\ncidr = " + tomlString(network) + "\n";
  text += "\n[flags]\n";
  if (!options.devName.empty()) text += "dev_name = " + tomlString(options.devName) + "\n";
  if (options.noTun) text += "no_tun = true\n";
  return text;
}

// The portal address: "IP:PORT", or a bare port that binds every interface. Absent or port 0 takes
// the first free of 15888-15899.
std::optional<std::pair<asio::ip::address, std::uint16_t>> portalAddress(const std::string& text) {
  std::string host = "0.0.0.0";
  std::string port = text;
  if (auto colon = text.rfind(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
  }
  // An absent option becomes port 0, which main takes as the sign to search for a free port.
  if (text.empty()) port = "0";
  boost::system::error_code error;
  auto address = asio::ip::make_address(host, error);
  auto number = parseNumber(port);
  if (error || !number || *number < 0 || *number > 65535 || *number != std::floor(*number))
    return std::nullopt;
  return std::pair{address, static_cast<std::uint16_t>(*number)};
}

bool looksLikeUrl(const std::string& text) {
  auto scheme = text.find("://");
  if (scheme == std::string::npos || scheme == 0) return false;
  return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(scheme), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// Returns the exit code so that main can log and leave in one statement.
int stopWithError(Log& log, const std::string& message) {
  log.write(Level::error, "CORE", message);
  std::cout << "Stopping easytier..." << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The real program writes LF line ends on Windows too.
  fake::writeOutputAsBytes();
  // In UTF-8 on every platform, as the real one reads it (Windows' narrow argv is in the ANSI
  // code page, which cannot hold a Chinese host name).
  std::vector<std::string> args = tavrin::sys::programArguments(argc, argv);
  {
    // Written before parsing, so refused arguments are recorded as well, and truncated, so the
    // file shows the latest start only. The program comes first and then one argument per line.
    std::ofstream record{std::filesystem::path(kCoreArgsName), std::ios::binary | std::ios::trunc};
    record << argv[0] << "\n";
    for (const auto& arg : args) record << arg << "\n";
  }
  Parsed parsed;
  if (auto error = parseCommandLine(args, parsed)) {
    std::cerr << error->text;
    return 2;
  }
  if (parsed.contains("help")) {
    std::cout << helpText();
    return 0;
  }
  if (parsed.contains("version")) {
    std::cout << "easytier-core " << kVersion << "\n";
    return 0;
  }
  // Like the real one (its runtime ignores SIGPIPE), a core whose reader is gone keeps running:
  // only the launcher's own clean-up can end it. Where a broken pipe raises no signal at all, a
  // failed write already leaves the process running.
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  // The real one panics on a compression it does not know, past its argument parser.
  if (auto compression = parsed.find("compression"); compression != parsed.end()) {
    // The entry has a value for certain: both the command line and the environment store one when
    // they create the key for this option.
    const auto& name = compression->second.back();
    if (name != "none" && name != "zstd") {
      std::cerr << "!PANIC! unknown compressor algo: " << name << "\n";
      return 1;
    }
  }
  auto mode = Mode::load().value_or(Mode());
  // Tests that run several cores can move the whole default block; 12000 puts the listeners on
  // 12000 to 12003.
  const auto firstDefaultPort = mode.number("default_listener_port").value_or(11010);
  auto options = coreOptions(parsed, static_cast<std::uint16_t>(firstDefaultPort));
  Log log;
  log.setPlain(mode.flag("plain_log"));

  for (const auto& peer : options.peers) {
    if (!looksLikeUrl(peer))
      return stopWithError(
          log, "failed to parse peer uri: " + peer + ", error: relative URL without a base");
  }
  auto portal = portalAddress(options.rpcPortal);
  if (!portal)
    return stopWithError(log, "failed to parse rpc portal address: " + options.rpcPortal +
                                  ": invalid socket address syntax");

  asio::io_context io;
  tcp::acceptor acceptor(io);
  boost::system::error_code bindError;
  // A port that was asked for is tried once. For port 0 the loop goes from 15888 up to 15899 and
  // keeps the first that opens, binds and listens; bindError then tells whether any did.
  for (std::uint16_t port = portal->second == 0 ? 15888 : portal->second;;) {
    bindError = {};
    // An acceptor left open by a failed try has to be closed, or open would fail on the next
    // round.
    if (acceptor.is_open()) acceptor.close();
    tcp::endpoint endpoint(portal->first, port);
    acceptor.open(endpoint.protocol(), bindError);
    if (!bindError) acceptor.bind(endpoint, bindError);
    if (!bindError) acceptor.listen(asio::socket_base::max_listen_connections, bindError);
    if (!bindError || portal->second != 0 || port >= 15899) break;
    ++port;
  }
  std::string portalText = options.rpcPortal;
  if (!bindError) {
    auto bound = acceptor.local_endpoint();
    // The address really bound, so the config shows the port found by the search and not the 0 or
    // empty text that was given.
    portalText = bound.address().to_string() + ":" + std::to_string(bound.port());
  }

  const std::string instanceId = randomUuid();
  const auto config = configToml(options, instanceId, portalText);
  Core core(io, options, mode, instanceId, config);

  // Logged before the bind error is reported, so the config can be read even when the portal fails
  // to start.
  log.block("easytier_core", "Starting easytier from cli with config:\n" + config);
  if (bindError) {
    return stopWithError(log, "failed to start rpc portal on " + options.rpcPortal + ": " +
                                  bindError.message() + " (os error " +
                                  std::to_string(bindError.value()) + ")");
  }
  // Only queued here; nothing is accepted until io.run. If start fails below, no client has been
  // served.
  asio::co_spawn(io, core.portalLoop(acceptor), asio::detached);
  // Ends from inside the handler: a launcher may signal the process group and the process, and a
  // second signal that arrives after the set is gone would find the default action again.
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([](const boost::system::error_code& error, int) {
    // Set when the wait is cancelled rather than a signal received.
    if (error) return;
    std::cout.flush();
    // Skips destructors and stream flushing, hence the flush above. A core stopped by a signal
    // exits with 0.
    std::_Exit(0);
  });
  if (!core.start()) {
    std::cout << "Stopping easytier..." << std::endl;
    return 1;
  }
  // The loops keep it busy, so it returns when finish stops the context. exit_after_ms is what
  // leads there, and its code becomes the exit code.
  io.run();
  return core.exitCode().value_or(0);
}
