#pragma once
// Shared parts of our EasyTier stand-ins: easytier-core, easytier-cli and easytier-node (a public
// node through which fake cores of one network meet). Each .cpp is a program of its own, so
// everything here is inline.
//
// How they talk
//   A core connects to every `-p tcp://127.0.0.1:PORT` node and speaks JSON, one object per LF
//   terminated line. core -> node: {"type":"hello", network_name, network_secret, hostname,
//   peer_id, want_address, static_ipv4, prefer_ipv4, relay, latency_ms, nat_type, version}, later
//   {"type":"update", want_address, relay, latency_ms, nat_type} when its mode changes.
//   node -> core: {"type":"welcome", node_name, peer_id, latency_ms} once, then
//   {"type":"members", ipv4, members:[{peer_id, hostname, ipv4, relay, latency_ms, nat_type,
//   version}]} whenever the member list of that network (name and secret) or the core's own
//   address changes. The CLI connects to the core's RPC portal, sends {"type":"state"} and gets
//   one line back: {"ok":true, "node":<NodeInfo>, "peers":[<rows>], "config":"<toml>"} or
//   {"ok":false, "error":"<text>"}.
//
// Mode file
//   `fake-easytier.json` in the working folder (or the file named by FAKE_EASYTIER_MODE_FILE), one
//   JSON object. The core re-reads it every 200 ms, the CLI once per call, so a test can switch a
//   fault on while things run; write it aside and rename it into place. Any key can also come from
//   the environment as FAKE_EASYTIER_<KEY in upper case> (e.g. FAKE_EASYTIER_HANG_MS=10000); the
//   file wins when both name a key. A missing or unreadable file means no faults.
//
// clang-format off
//   easytier-core
//     exit_after_ms       exit by itself once it has run this long (counted from its start)
//     exit_code           the code for exit_after_ms (default 1; 0 allowed)
//     no_address          never takes an address, even with -d and a node (-d without --no-tun
//                         then logs "tun device error" every 5 s, as a failed TUN does)
//     relay               the others see this member as relayed: cost "relay(2)", no tunnel, 0 B
//     latency_ms          the latency the others see for this member (default 3.45, relayed 58)
//     nat_type            our NAT type as its number (default 5, PortRestricted)
//     probe_no_handshake  with --no-listener: never completes the handshake with a node, so the
//                         node row never appears
//     api_delay_ms        the RPC portal answers "no running instances found" for this long
//                         after start, as the real one does before its instance is up (default 0)
//     default_listener_port  the first of the four ports its default listeners take (11010), so
//                         a test can hold one without touching the cores of other tests; as the
//                         real one, a core whose listener cannot bind logs why and exits 1
//     reconnect_ms        pause before a peer is tried again (default 1000)
//     plain_log           no ANSI colours and no CR LF line ends in the log
//     log_burst           writes this many peer lines to the log right after start
//     version             the version text it reports (default 2.6.4-8428a89d)
//   easytier-cli
//     hang_ms             sleeps this long before doing anything else
//     reply_delay_ms      asks the core at once but prints the answer this much later
//     fail                exit 1 with "Error: <text>" (true: a stock text; a string: that text)
//     non_json            with -o json: prints a text that is not JSON, exit 0
//     fail_json_peer      only `-o json peer` fails (exit 1); plain `peer` and `node` still work
//     reverse_peers       lists the peer rows (the own one too) in the reverse of the core's order
// clang-format on
//
// The node takes command-line options instead (see easytier-node.cpp): --port, --name,
// --join-delay-ms (default 100), --latency-ms, --ignore-stdin.
//
// Records in the working folder: the CLI appends its arguments (joined by single spaces) as one
// line to `fake-easytier-cli.log` on every call, before anything else; the core writes its command
// line, the program first and then one argument per line, to `fake-easytier-core.args`.

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fake {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

inline constexpr std::string_view kVersion = "2.6.4-8428a89d";
inline constexpr std::string_view kModeFileName = "fake-easytier.json";
inline constexpr std::string_view kCliLogName = "fake-easytier-cli.log";
inline constexpr std::string_view kCoreArgsName = "fake-easytier-core.args";
inline constexpr std::size_t kMaxLine = 64 * 1024;

// ---- mode -----------------------------------------------------------------------------------

inline std::optional<std::string> environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

inline std::optional<double> parseNumber(std::string_view text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

class Mode {
 public:
  Mode() = default;
  explicit Mode(Json file) : file_(std::move(file)) {}

  // nullopt when the file exists but is not a JSON object (e.g. caught half-written).
  static std::optional<Mode> load() {
    std::filesystem::path path(
        environment("FAKE_EASYTIER_MODE_FILE").value_or(std::string(kModeFileName)));
    std::ifstream in(path, std::ios::binary);
    if (!in) return Mode();
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find_first_not_of(" \t\r\n") == std::string::npos) return Mode();
    Json parsed = Json::parse(text.str(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return Mode(std::move(parsed));
  }

  [[nodiscard]] bool flag(const std::string& key) const {
    if (auto value = find(key)) {
      if (value->is_boolean()) return value->get<bool>();
      if (value->is_number()) return value->get<double>() != 0;
      if (value->is_string()) {
        auto text = value->get<std::string>();
        return !text.empty() && text != "0" && text != "false";
      }
    }
    return false;
  }

  [[nodiscard]] std::optional<double> number(const std::string& key) const {
    if (auto value = find(key)) {
      if (value->is_number()) return value->get<double>();
      if (value->is_string()) return parseNumber(value->get<std::string>());
    }
    return std::nullopt;
  }

  [[nodiscard]] std::optional<std::string> text(const std::string& key) const {
    if (auto value = find(key); value && value->is_string()) return value->get<std::string>();
    return std::nullopt;
  }

  [[nodiscard]] bool has(const std::string& key) const { return find(key).has_value(); }

 private:
  // Environment values arrive as text; flag() and number() read text too.
  [[nodiscard]] std::optional<Json> find(const std::string& key) const {
    if (auto it = file_.find(key); it != file_.end() && !it->is_null()) return *it;
    std::string name = "FAKE_EASYTIER_";
    for (char c : key) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (auto value = environment(name)) return Json(*value);
    return std::nullopt;
  }

  Json file_ = Json::object();
};

// ---- small helpers --------------------------------------------------------------------------

inline std::mt19937_64& randomEngine() {
  static std::mt19937_64 engine{std::random_device{}()};
  return engine;
}

inline std::uint32_t randomPeerId() {
  return static_cast<std::uint32_t>(randomEngine()() % 4000000000u) + 1000000u;
}

inline std::string randomUuid() {
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) text += '-';
    auto nibble = static_cast<unsigned>(randomEngine()() & 15u);
    if (i == 12) nibble = 4;                  // version 4
    if (i == 16) nibble = 8 | (nibble & 3u);  // RFC 4122 variant
    text += hex[nibble];
  }
  return text;
}

// Two decimals, as the real peer table prints latencies.
inline std::string twoDecimals(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

// Decimal units the way the peer table prints byte counts ("0 B", "17.33 kB").
inline std::string decimalSize(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  static constexpr const char* units[] = {"kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  value /= 1000;
  while (value >= 1000 && unit + 1 < std::size(units)) {
    value /= 1000;
    ++unit;
  }
  return twoDecimals(value) + " " + units[unit];
}

// The proto names (node info, local row) and the Rust Debug names (other rows) differ in one case.
inline std::string natProtoName(int type) {
  static constexpr const char* names[] = {
      "Unknown",        "OpenInternet", "NoPAT",          "FullCone",         "Restricted",
      "PortRestricted", "Symmetric",    "SymUdpFirewall", "SymmetricEasyInc", "SymmetricEasyDec"};
  if (type < 0 || type >= static_cast<int>(std::size(names))) return "Unknown";
  return names[type];
}

inline std::string natDebugName(int type) {
  auto name = natProtoName(type);
  return name == "NoPAT" ? "NoPat" : name;
}

// RFC 3339 local time with milliseconds, as the real log lines start.
inline std::string logTimestamp() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local = *std::localtime(&seconds);
  char date[64];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  char zone[16];
  std::strftime(zone, sizeof zone, "%z", &local);
  std::string offset = zone;
  if (offset.size() == 5) offset.insert(3, ":");
  char frac[8];
  std::snprintf(frac, sizeof frac, ".%03d", static_cast<int>(millis));
  return std::string(date) + frac + offset;
}

// Text as a TOML basic string.
inline std::string tomlString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Serialises without throwing on bytes that are not UTF-8 (a hostname may carry anything).
template <class AnyJson>
std::string dumpLine(const AnyJson& value) {
  return value.dump(-1, ' ', false, AnyJson::error_handler_t::replace) + "\n";
}

inline std::optional<std::uint32_t> ipv4Number(std::string_view text) {
  boost::system::error_code error;
  auto address = asio::ip::make_address_v4(std::string(text), error);
  if (error) return std::nullopt;
  return address.to_uint();
}

// ---- line channel ---------------------------------------------------------------------------

// One TCP connection carrying JSON lines. Writes are queued so that several producers on the one
// io_context thread never interleave their bytes.
class LineChannel : public std::enable_shared_from_this<LineChannel> {
 public:
  explicit LineChannel(tcp::socket socket) : socket_(std::move(socket)) {}

  tcp::socket& socket() { return socket_; }

  template <class AnyJson>
  void send(const AnyJson& message) {
    if (closed_) return;
    queue_.push_back(dumpLine(message));
    if (!writing_) writeNext();
  }

  // The next object; nullopt at the end of the connection or on anything that is not a JSON object
  // line of sane length, after which the caller drops the connection.
  awaitable<std::optional<Json>> receive() {
    boost::system::error_code error;
    auto size = co_await asio::async_read_until(socket_, asio::dynamic_buffer(pending_, kMaxLine),
                                                '\n', asio::redirect_error(use_awaitable, error));
    if (error) co_return std::nullopt;
    std::string line = pending_.substr(0, size - 1);
    pending_.erase(0, size);
    Json parsed = Json::parse(line, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) co_return std::nullopt;
    co_return parsed;
  }

  void close() {
    closed_ = true;
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  [[nodiscard]] bool closed() const { return closed_; }

 private:
  void writeNext() {
    if (queue_.empty() || closed_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    asio::async_write(
        socket_, asio::buffer(queue_.front()),
        [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
          self->queue_.pop_front();
          if (error) {
            self->close();
            self->writing_ = false;
            return;
          }
          self->writeNext();
        });
  }

  tcp::socket socket_;
  std::string pending_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool closed_ = false;
};

// A pause on the io_context; true when it ran its full length.
inline awaitable<bool> pause(std::chrono::milliseconds length) {
  asio::steady_timer timer(co_await asio::this_coro::executor, length);
  boost::system::error_code error;
  co_await timer.async_wait(asio::redirect_error(use_awaitable, error));
  co_return !error;
}

}  // namespace fake
