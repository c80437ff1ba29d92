// Our stand-in for easytier-cli: asks a fake core's RPC portal and prints what the real CLI prints
// for `node` (`node info`), `node config`, `peer` (`peer list`), as JSON (-o json) or as tables.
// Top-level options go before the subcommand, as with the real one. Switches and the call log:
// see easytier_fake_common.hpp.

#include "sys/os.hpp"
#include "tests/fakes/easytier_fake_common.hpp"
#include "tests/fakes/platform/output_bytes.hpp"

#include <iostream>
#include <thread>

namespace {

using namespace fake;
using namespace std::chrono_literals;

// What one command line asks for; parseCommandLine fills it and run reads it. The portal default
// holds when -p is absent. Both json and verbose turn `node info` into JSON, while for `peer`
// verbose is tested first and gives the raw dump even with -o json.
struct CliOptions {
  std::string portal = "127.0.0.1:15888";
  bool json = false;
  bool verbose = false;
  std::string command;     // "node" or "peer"
  std::string subcommand;  // "info", "config", "list"
};

// Thrown to end the program from any depth. main catches it, flushes stdout and returns the code,
// so locals such as an open socket are still destroyed on the way. The codes are 0 after help or
// version, 1 from runtimeError and 2 for a refused command line.
struct Exit {
  int code;
};

[[noreturn]] void usageError(const std::string& text) {
  std::cerr << text
            << "\nUsage: easytier-cli [OPTIONS] <COMMAND>\n\nFor more information, try '--help'.\n";
  throw Exit{2};
}

// The tip appears just for arguments that look like options: "-x" gets it, a stray word such as
// "foo" does not. Both end in usageError and so in exit code 2.
[[noreturn]] void unexpected(const std::string& argument) {
  std::string text = "error: unexpected argument '" + argument + "' found\n";
  if (argument.starts_with("-"))
    text += "\n  tip: to pass '" + argument + "' as a value, use '-- " + argument + "'\n";
  usageError(text);
}

// The real one wants a literal socket address; "localhost:1" is refused.
bool isSocketAddress(const std::string& text) {
  // The last colon separates the port, because an IPv6 host has colons of its own: "[::1]:15888"
  // splits into "[::1]" and "15888", and the brackets are then removed since make_address does not
  // take them.
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  boost::system::error_code error;
  asio::ip::make_address(host, error);
  auto port = parseNumber(text.substr(colon + 1));
  // The parsed number can have a fraction, so the floor comparison refuses a port like "80.5".
  // Port 0 passes.
  return !error && port && *port >= 0 && *port <= 65535 && *port == std::floor(*port);
}

// Works in two stages that share the index i: options up to the first word without a leading "-",
// then the command and its optional subcommand. Whatever is left after that is refused, so "peer
// -o json" fails while "-o json peer" works. Help, version and errors leave by throwing Exit.
CliOptions parseCommandLine(const std::vector<std::string>& args) {
  CliOptions options;
  std::size_t i = 0;
  // Returns the value if arg is this option in one of its spellings, or nullopt so that the chain
  // below can try the next option. "-o json" and "--output json" also move i past the value;
  // "--output=json", "-ojson" and "-o=json" leave i alone.
  auto valueOf = [&](const std::string& arg, std::string_view longName, char shortName,
                     std::string_view valueName) -> std::optional<std::string> {
    std::string longForm = "--" + std::string(longName);
    std::string shortForm = std::string("-") + shortName;
    if (arg == longForm || arg == shortForm) {
      // A following word that starts with "-" counts as no value, so "-p -o json" reports a
      // missing portal and does not take "-o" as the address.
      if (i + 1 >= args.size() || args[i + 1].starts_with("-")) {
        usageError("error: a value is required for '" + longForm + " <" + std::string(valueName) +
                   ">' but none was supplied\n");
      }
      return args[++i];
    }
    if (arg.starts_with(longForm + "=")) return arg.substr(longForm.size() + 1);
    if (arg.starts_with(shortForm) && arg.size() > 2) return arg.substr(arg[2] == '=' ? 3 : 2);
    return std::nullopt;
  };
  for (; i < args.size() && args[i].starts_with("-"); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << "Usage: easytier-cli [OPTIONS] <COMMAND>\n\nCommands:\n  peer\n  node\n";
      throw Exit{0};
    }
    if (arg == "-V" || arg == "--version") {
      std::cout << "easytier-cli " << kVersion << "\n";
      throw Exit{0};
    }
    if (arg == "-v" || arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--no-trunc") {
    } else if (auto portal = valueOf(arg, "rpc-portal", 'p', "RPC_PORTAL")) {
      // Checked here because askCore later splits and converts the portal without handling a
      // malformed one.
      if (!isSocketAddress(*portal)) {
        usageError("error: invalid value '" + *portal +
                   "' for '--rpc-portal <RPC_PORTAL>': invalid socket address syntax\n");
      }
      options.portal = *portal;
    } else if (auto output = valueOf(arg, "output", 'o', "OUTPUT_FORMAT")) {
      if (*output != "table" && *output != "json") {
        usageError("error: invalid value '" + *output +
                   "' for '--output <OUTPUT_FORMAT>'\n  [possible values: table, json]\n");
      }
      options.json = *output == "json";
    } else if (valueOf(arg, "instance-id", 'i', "INSTANCE_ID") ||
               valueOf(arg, "instance-name", 'n', "INSTANCE_NAME")) {
    } else {
      // Reached once each valueOf call above has returned nullopt. The instance selectors are
      // accepted before this point: their values are consumed and then ignored.
      unexpected(arg);
    }
  }
  if (i >= args.size()) {
    std::cerr << "Usage: easytier-cli [OPTIONS] <COMMAND>\n\nCommands:\n  peer\n  node\n";
    throw Exit{2};
  }
  options.command = args[i++];
  // A bare "node" means "node info" and a bare "peer" means "peer list". A word that is no known
  // subcommand stays at i and is refused by the check below.
  if (options.command == "node") {
    options.subcommand = "info";
    if (i < args.size() && (args[i] == "info" || args[i] == "config"))
      options.subcommand = args[i++];
  } else if (options.command == "peer") {
    options.subcommand = "list";
    if (i < args.size() && args[i] == "list") ++i;
  } else {
    usageError("error: unrecognized subcommand '" + options.command + "'\n");
  }
  // Options after the subcommand belong to it, and these subcommands have none.
  if (i < args.size()) unexpected(args[i]);
  return options;
}

[[noreturn]] void runtimeError(const std::string& message,
                               const std::vector<std::string>& causes = {}) {
  std::cerr << "Error: " << message << "\n";
  if (!causes.empty()) {
    std::cerr << "\nCaused by:\n";
    for (std::size_t i = 0; i < causes.size(); ++i)
      std::cerr << "    " << i << ": " << causes[i] << "\n";
  }
  throw Exit{1};
}

std::string osError(const boost::system::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

// One request to the portal, bounded so that a silent listener cannot hold us forever.
OrderedJson askCore(const std::string& portal) {
  // The portal is either the built-in default or has passed isSocketAddress, so the colon exists
  // and the port fits 16 bits.
  auto colon = portal.rfind(':');
  std::string host = portal.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  tcp::endpoint endpoint(asio::ip::make_address(host),
                         static_cast<std::uint16_t>(std::stoi(portal.substr(colon + 1))));

  // The context, the socket and the variables below are captured by reference in the handlers.
  // That holds because the handlers run inside run_for, before this function returns.
  asio::io_context io;
  tcp::socket socket(io);
  std::string reply;
  boost::system::error_code connectError;
  boost::system::error_code readError;
  bool done = false;
  // Must stay a named variable until the write ends: asio::buffer refers to its bytes and does not
  // copy them.
  std::string request = dumpLine(Json{{"type", "state"}});
  socket.async_connect(endpoint, [&](const boost::system::error_code& error) {
    if (error) {
      connectError = error;
      done = true;
      return;
    }
    asio::async_write(
        socket, asio::buffer(request), [&](const boost::system::error_code& error, std::size_t) {
          if (error) {
            readError = error;
            done = true;
            return;
          }
          asio::async_read_until(socket, asio::dynamic_buffer(reply, 16 * 1024 * 1024), '\n',
                                 [&](const boost::system::error_code& error, std::size_t) {
                                   readError = error;
                                   done = true;
                                 });
        });
  });
  // Returns as soon as the chain of connect, write and read has ended, or after ten seconds. In
  // the second case done is still false, which is how a silent listener is told from a finished
  // exchange.
  io.run_for(10s);
  if (connectError) {
    runtimeError("failed to get manage client",
                 {"failed to connect to server: tcp://" + portal, osError(connectError)});
  }
  if (!done) runtimeError("failed to get manage client", {"rpc request timed out"});
  if (readError)
    runtimeError("failed to get manage client", {"connection closed", osError(readError)});
  // With the last argument false, malformed text gives a discarded value and no exception. A reply
  // without "ok" then counts as a failure, because the lookup defaults to false.
  OrderedJson parsed = OrderedJson::parse(reply, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) runtimeError("invalid rpc response");
  if (!parsed.value("ok", false))
    runtimeError(parsed.value("error", std::string("rpc request failed")));
  return parsed;
}

// Display width counted in characters; wide characters are not measured specially.
std::size_t width(const std::string& text) {
  // Skips UTF-8 continuation bytes (10xxxxxx), so each character counts once: "é" is the bytes C3
  // A9 and gives 1, not 2. Padding by byte count would shift the columns after such a name.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  }));
}

// A markdown table: the first row is the header.
std::string markdown(const std::vector<std::vector<std::string>>& rows) {
  if (rows.empty()) return {};
  // The header fixes the number of columns, so no row may have more cells than the first one.
  std::vector<std::size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], width(row[c]));
  }
  std::string out;
  auto line = [&](const std::vector<std::string>& row) {
    out += "|";
    for (std::size_t c = 0; c < row.size(); ++c)
      out += " " + row[c] + std::string(widths[c] - width(row[c]), ' ') + " |";
    out += "\n";
  };
  line(rows.front());
  out += "|";
  // Two more dashes than the column width, for the space on either side of each cell.
  for (auto w : widths) out += std::string(w + 2, '-') + "|";
  out += "\n";
  for (std::size_t r = 1; r < rows.size(); ++r) line(rows[r]);
  return out;
}

std::string peerTable(const OrderedJson& peers) {
  std::vector<std::vector<std::string>> rows = {
      {"ipv4", "hostname", "cost", "lat(ms)", "loss", "rx", "tx", "tunnel", "NAT", "version"}};
  for (const auto& peer : peers) {
    rows.push_back({peer.value("cidr", ""), peer.value("hostname", ""), peer.value("cost", ""),
                    peer.value("lat_ms", ""), peer.value("loss_rate", ""),
                    peer.value("rx_bytes", ""), peer.value("tx_bytes", ""),
                    peer.value("tunnel_proto", ""), peer.value("nat_type", ""),
                    peer.value("version", "")});
  }
  return markdown(rows);
}

// The number holds the address with its first octet in the highest byte: 3405803783 becomes
// 203.0.113.7. Null or an object without "addr" gives an empty cell.
std::string ipText(const OrderedJson& numeric) {
  if (!numeric.is_object() || !numeric.contains("addr")) return "";
  return asio::ip::address_v4(numeric["addr"].get<std::uint32_t>()).to_string();
}

std::string nodeTable(const OrderedJson& node) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"Virtual IP", node.value("ipv4_addr", "")});
  rows.push_back({"Hostname", node.value("hostname", "")});
  std::string proxies;
  for (const auto& cidr : node.value("proxy_cidrs", OrderedJson::array()))
    proxies += (proxies.empty() ? "" : ", ") + cidr.get<std::string>();
  rows.push_back({"Proxy CIDRs", proxies});
  rows.push_back({"Peer ID", std::to_string(node.value("peer_id", 0u))});
  // node is const here, so operator[] cannot add a missing key: "ip_list", its members used below
  // and "stun_info" must be in the reply.
  const auto& ips = node["ip_list"];
  rows.push_back({"Public IPv4", ipText(ips["public_ipv4"])});
  rows.push_back({"Public IPv6", ""});
  rows.push_back({"UDP Stun Type", natProtoName(node["stun_info"].value("udp_nat_type", 0))});
  std::string interfaces;
  for (const auto& ip : ips["interface_ipv4s"])
    interfaces += (interfaces.empty() ? "" : ", ") + ipText(ip);
  rows.push_back({"Interface IPv4s", interfaces});
  rows.push_back({"Interface IPv6s", ""});
  const auto& listeners = node.value("listeners", OrderedJson::array());
  for (std::size_t i = 0; i < listeners.size(); ++i)
    rows.push_back({"Listener " + std::to_string(i + 1), listeners[i].get<std::string>()});
  return markdown(rows);
}

// The replace handler swaps invalid UTF-8 for a substitute character; the default handler would
// throw on it.
std::string pretty(const OrderedJson& value) {
  return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace) + "\n";
}

int run(const std::vector<std::string>& args) {
  {
    // Written before parsing and appended, so refused command lines are recorded too and one file
    // collects the calls of several runs.
    std::ofstream record{std::filesystem::path(kCliLogName), std::ios::binary | std::ios::app};
    std::string line;
    for (const auto& arg : args) line += (line.empty() ? "" : " ") + arg;
    record << line << "\n";
  }
  auto options = parseCommandLine(args);
  auto mode = Mode::load().value_or(Mode());

  // Sleeps before the core is asked, so a caller that gives up in the meantime leaves no request
  // at the portal.
  if (auto hang = mode.number("hang_ms"); hang && *hang > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long long>(*hang)));
  }
  if (mode.flag("fail")) {
    runtimeError(mode.text("fail").value_or("Instance not found or API service not available"));
  }
  if (mode.flag("fail_json_peer") && options.json && options.command == "peer") {
    runtimeError("failed to list peers", {"rpc request failed", "connection reset by peer"});
  }
  if (mode.flag("non_json") && options.json) {
    std::cout << "warning: this build cannot print json; falling back to text\nnode ok\n";
    return 0;
  }

  auto state = askCore(options.portal);
  // Sleeps after the core has answered, so what is printed then is the state from before the
  // delay.
  if (auto delay = mode.number("reply_delay_ms"); delay && *delay > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long long>(*delay)));
  }
  const auto& node = state["node"];
  // A copy, so reversing the rows leaves state as it was; node above is just a reference into
  // state.
  OrderedJson peers = state["peers"];
  if (mode.flag("reverse_peers") && peers.is_array()) {
    auto& rows = peers.get_ref<OrderedJson::array_t&>();
    std::reverse(rows.begin(), rows.end());
  }
  if (options.command == "node" && options.subcommand == "config") {
    std::cout << state.value("config", "");
  } else if (options.command == "node") {
    std::cout << (options.json || options.verbose ? pretty(node) : nodeTable(node));
  } else if (options.verbose) {
    // The raw route dump; nothing should depend on its shape.
    OrderedJson raw = OrderedJson::array();
    for (const auto& peer : peers) raw.push_back({{"route", peer}, {"peer", nullptr}});
    std::cout << pretty(raw);
  } else {
    std::cout << (options.json ? pretty(peers) : peerTable(peers));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The real program writes LF line ends on Windows too.
  fake::writeOutputAsBytes();
  try {
    return run(tavrin::sys::programArguments(argc, argv));
  } catch (const Exit& exit) {
    std::cout.flush();
    return exit.code;
  }
}
