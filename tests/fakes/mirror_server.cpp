// A download mirror for tests: serves one file over HTTP/1.1 on 127.0.0.1, with byte ranges,
// keep-alive, an optional per-connection rate limit and one injectable fault at a time.
//
//   mirror_server --port 0 --file PATH [--rate BYTES_PER_SEC] [--fault KIND[:ARG]]
//                 [--fault-file PATH] [--count-file PATH] [--latency MS] [--handshake MS]
//                 [--ignore-stdin]
//
// The first stdout line is "PORT <n>"; nothing else is printed there, because launchers often read
// stdout and stderr joined and nobody drains the pipe afterwards. The file is served at every path;
// /redirect answers 302 to /file. Faults (the fault file, when given, is re-read for every request
// so a test can switch faults while the server runs; empty means none):
//   stall:N        send N body bytes, then send nothing more but keep the connection open
//   stallfirst:N   like stall, for the first request under this fault only
//   reset:N        send N body bytes, then drop the connection abruptly (RST)
//   short:N        send N body bytes of the declared length, then close the connection in order
//   full200        ignore Range and answer 200 with the whole file
//   badrange:SIZE  answer 206 with a Content-Range whose total is SIZE
//   status:CODE    answer CODE with a tiny body
//   slowheaders:MS wait MS milliseconds before the response headers
//   nolength       answer 200 without Content-Length and end the body by closing
//   redirect:PORT  answer 302 to http://127.0.0.1:PORT/file?sig=R, R the request's number, the way
//                  a code host sends every download to a fresh signed URL on another host
// A fault may be limited to some requests, counted from 1 since the server started, with a suffix:
// "@N" the N-th request only, "@N+" from the N-th on, "@N-M" the N-th to the M-th. Several faults
// can be listed, separated by commas; a request gets the first one whose requests it is among
// ("full200@1-2,status:404@3+": ranges ignored twice, then 404 for ever).
// The count file holds the number of requests served so far and the number of connections
// accepted so far ("12 3"); it is updated before each response starts, so a client that has a
// response also sees its request counted.
//
// A distant server is played with --latency (every reply comes that long after its request: the
// round trip) and --handshake (a new connection's first reply comes no sooner than that after the
// connection was accepted: the TCP and TLS handshakes plus the request's own round trip).
//
// Any other method than GET and HEAD (a CONNECT too) gets 405, so the server can also stand in for
// a proxy that refuses tunnels. It ends on SIGINT, SIGTERM or when stdin closes (unless
// --ignore-stdin, for launchers that give it no stdin pipe).

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

struct Options {
  uint16_t port = 0;
  std::filesystem::path file;
  int64_t rate = 0;
  std::string fault;
  std::filesystem::path faultFile;
  std::filesystem::path countFile;
  std::chrono::milliseconds latency{0};
  std::chrono::milliseconds handshake{0};
  bool watchStdin = true;
};

enum class FaultKind {
  none,
  stall,
  stallfirst,
  reset,
  shortbody,
  full200,
  badrange,
  status,
  slowheaders,
  nolength,
  redirect
};

struct Fault {
  FaultKind kind = FaultKind::none;
  int64_t arg = 0;
};

std::optional<int64_t> toNumber(std::string_view text) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Unknown or malformed fault text means no fault: a typo must not take the server down.
Fault parseFault(std::string_view text) {
  text = trim(text);
  auto colon = text.find(':');
  std::string_view name = text.substr(0, colon);
  int64_t arg = 0;
  if (colon != std::string_view::npos) arg = toNumber(text.substr(colon + 1)).value_or(0);
  static const std::map<std::string_view, FaultKind> kinds = {
      {"stall", FaultKind::stall},       {"stallfirst", FaultKind::stallfirst},
      {"reset", FaultKind::reset},       {"short", FaultKind::shortbody},
      {"full200", FaultKind::full200},   {"badrange", FaultKind::badrange},
      {"status", FaultKind::status},     {"slowheaders", FaultKind::slowheaders},
      {"nolength", FaultKind::nolength}, {"redirect", FaultKind::redirect}};
  auto found = kinds.find(name);
  if (found == kinds.end()) return {};
  return {found->second, arg};
}

// Whether "@N", "@N+" or "@N-M" (or no suffix: every request) covers the request number.
bool coversRequest(std::string_view which, int64_t request) {
  if (which.empty()) return true;
  if (which.ends_with('+')) {
    auto from = toNumber(which.substr(0, which.size() - 1));
    return from && request >= *from;
  }
  auto dash = which.find('-');
  auto from = toNumber(which.substr(0, dash));
  auto to = dash == std::string_view::npos ? from : toNumber(which.substr(dash + 1));
  return from && to && request >= *from && request <= *to;
}

// The first listed fault that applies to this request; none when no fault does.
Fault faultFor(std::string_view text, int64_t request) {
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string_view rule = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    auto at = rule.find('@');
    std::string_view which =
        at == std::string_view::npos ? std::string_view() : trim(rule.substr(at + 1));
    if (coversRequest(which, request)) return parseFault(rule.substr(0, at));
  }
  return {};
}

// Shared by all connections; they all run on the one io_context thread.
class Mirror {
 public:
  Mirror(Options options, std::string content)
      : options_(std::move(options)), content_(std::move(content)) {}

  [[nodiscard]] const std::string& content() const { return content_; }
  [[nodiscard]] int64_t rate() const { return options_.rate; }
  [[nodiscard]] int64_t requests() const { return requests_; }
  [[nodiscard]] std::chrono::milliseconds latency() const { return options_.latency; }
  [[nodiscard]] std::chrono::milliseconds handshake() const { return options_.handshake; }

  void connectionAccepted() {
    ++connections_;
    writeCount();
  }

  // The fault for the request that is starting, and the request counted.
  Fault beginRequest() {
    ++requests_;
    writeCount();
    std::string text = options_.fault;
    if (!options_.faultFile.empty()) {
      std::ifstream in(options_.faultFile);
      std::getline(in, text);
    }
    if (text != faultText_) {
      faultText_ = text;
      stallFirstSpent_ = false;
    }
    Fault fault = faultFor(text, requests_);
    if (fault.kind == FaultKind::stallfirst) {
      if (stallFirstSpent_) return {};
      stallFirstSpent_ = true;
    }
    return fault;
  }

 private:
  void writeCount() const {
    if (options_.countFile.empty()) return;
    auto partial = options_.countFile;
    partial += ".part";
    std::ofstream(partial, std::ios::trunc) << requests_ << ' ' << connections_ << '\n';
    std::error_code ignored;
    std::filesystem::rename(partial, options_.countFile, ignored);
  }

  Options options_;
  std::string content_;
  int64_t requests_ = 0;
  int64_t connections_ = 0;
  std::string faultText_;
  bool stallFirstSpent_ = false;
};

struct Request {
  std::string method;
  std::string path;
  bool http10 = false;
  std::map<std::string, std::string> headers;  // names in lower case

  [[nodiscard]] std::string header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
  [[nodiscard]] bool keepAlive() const {
    auto connection = lower(header("connection"));
    return http10 ? connection == "keep-alive" : connection != "close";
  }
};

std::optional<Request> parseRequest(std::string_view head) {
  Request request;
  auto lineEnd = head.find("\r\n");
  std::istringstream first(std::string(head.substr(0, lineEnd)));
  std::string target, version;
  if (!(first >> request.method >> target >> version) || !version.starts_with("HTTP/1.")) {
    return std::nullopt;
  }
  request.http10 = version == "HTTP/1.0";
  // A client that takes us for its proxy sends the absolute URL.
  if (auto scheme = target.find("://"); scheme != std::string::npos) {
    auto slash = target.find('/', scheme + 3);
    target = slash == std::string::npos ? "/" : target.substr(slash);
  }
  request.path = target.substr(0, target.find('?'));
  while (lineEnd != std::string_view::npos) {
    auto start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    auto line = head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    request.headers[lower(trim(line.substr(0, colon)))] = std::string(trim(line.substr(colon + 1)));
  }
  return request;
}

struct ByteRange {
  int64_t first = 0;
  int64_t last = 0;  // inclusive
};

enum class RangeAnswer { whole, partial, unsatisfiable };

// One range of the forms "bytes=a-b", "bytes=a-" and "bytes=-n". Anything else (several ranges,
// garbage) is ignored and the whole file is served, as a plain server may do.
RangeAnswer parseRange(std::string_view value, int64_t total, ByteRange& range) {
  value = trim(value);
  if (!value.starts_with("bytes=") || value.find(',') != std::string_view::npos)
    return RangeAnswer::whole;
  value.remove_prefix(6);
  auto dash = value.find('-');
  if (dash == std::string_view::npos) return RangeAnswer::whole;
  auto from = trim(value.substr(0, dash));
  auto to = trim(value.substr(dash + 1));
  if (from.empty()) {
    auto suffix = toNumber(to);
    if (!suffix) return RangeAnswer::whole;
    if (*suffix == 0 || total == 0) return RangeAnswer::unsatisfiable;
    range = {std::max<int64_t>(0, total - *suffix), total - 1};
    return RangeAnswer::partial;
  }
  auto first = toNumber(from);
  auto last = to.empty() ? std::optional<int64_t>(total - 1) : toNumber(to);
  if (!first || !last) return RangeAnswer::whole;
  if (*first >= total) return RangeAnswer::unsatisfiable;
  if (*last < *first) return RangeAnswer::whole;
  range = {*first, std::min(*last, total - 1)};
  return RangeAnswer::partial;
}

std::string_view reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// What one response consists of; the connection code only carries it out.
struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string_view> fileSlice;  // a view into the served file, or else...
  std::string text;                           // ...a small body of its own
  bool declareLength = true;
  bool close = false;
  std::optional<int64_t> stallAfter;
  std::optional<int64_t> resetAfter;
  std::optional<int64_t> shortAfter;

  [[nodiscard]] std::string_view body() const {
    return fileSlice ? *fileSlice : std::string_view(text);
  }
};

Reply textReply(int status, std::string text) {
  Reply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "text/plain"}};
  reply.text = std::move(text);
  return reply;
}

Reply fileReply(const Request& request, const Fault& fault, const std::string& content) {
  const auto total = static_cast<int64_t>(content.size());
  Reply reply;
  reply.headers = {{"Content-Type", "application/octet-stream"}, {"Accept-Ranges", "bytes"}};
  reply.fileSlice = content;
  ByteRange range{0, total - 1};
  auto answer = RangeAnswer::whole;
  if (fault.kind != FaultKind::full200 && fault.kind != FaultKind::nolength) {
    answer = parseRange(request.header("range"), total, range);
  }
  if (answer == RangeAnswer::unsatisfiable) {
    Reply refused = textReply(416, "");
    refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(total));
    return refused;
  }
  if (answer == RangeAnswer::partial || fault.kind == FaultKind::badrange) {
    auto claimed = fault.kind == FaultKind::badrange ? fault.arg : total;
    reply.status = 206;
    reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                    std::to_string(range.last) + "/" +
                                                    std::to_string(claimed));
    reply.fileSlice = std::string_view(content).substr(range.first, range.last - range.first + 1);
  }
  switch (fault.kind) {
    case FaultKind::nolength:
      reply.declareLength = false;
      reply.close = true;
      break;
    case FaultKind::stall:
    case FaultKind::stallfirst:
      reply.stallAfter = fault.arg;
      break;
    case FaultKind::reset:
      reply.resetAfter = fault.arg;
      break;
    case FaultKind::shortbody:
      reply.shortAfter = fault.arg;
      reply.close = true;
      break;
    default:
      break;
  }
  return reply;
}

Reply route(const Request& request, const Fault& fault, const std::string& content,
            int64_t number) {
  if (request.method != "GET" && request.method != "HEAD")
    return textReply(405, "method not allowed\n");
  if (fault.kind == FaultKind::redirect) {
    Reply reply = textReply(302, "");
    reply.headers.emplace_back("Location", "http://127.0.0.1:" + std::to_string(fault.arg) +
                                               "/file?sig=" + std::to_string(number));
    return reply;
  }
  if (fault.kind == FaultKind::status) {
    auto status = static_cast<int>(fault.arg);
    return textReply(status, "status " + std::to_string(status) + "\n");
  }
  if (request.path == "/redirect") {
    Reply reply = textReply(302, "");
    reply.headers.emplace_back("Location", "/file");
    return reply;
  }
  return fileReply(request, fault, content);
}

std::string headBytes(const Reply& reply, bool keepAlive) {
  std::string head =
      "HTTP/1.1 " + std::to_string(reply.status) + " " + std::string(reason(reply.status)) + "\r\n";
  for (const auto& [name, value] : reply.headers)
    head.append(name).append(": ").append(value) += "\r\n";
  if (reply.declareLength)
    head += "Content-Length: " + std::to_string(reply.body().size()) + "\r\n";
  head += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  return head + "\r\n";
}

awaitable<void> pause(std::chrono::steady_clock::duration length) {
  asio::steady_timer timer(co_await asio::this_coro::executor, length);
  co_await timer.async_wait(use_awaitable);
}

// Writes the body in small pieces; with a rate limit, each piece waits for its due time so the
// average stays at the limit from the first byte on.
awaitable<void> sendBody(tcp::socket& socket, std::string_view body, int64_t rate) {
  const auto started = std::chrono::steady_clock::now();
  const size_t piece =
      rate > 0 ? static_cast<size_t>(std::clamp<int64_t>(rate / 20, 1, 65536)) : 65536;
  size_t sent = 0;
  while (sent < body.size()) {
    size_t length = std::min(piece, body.size() - sent);
    co_await asio::async_write(socket, asio::buffer(body.data() + sent, length), use_awaitable);
    sent += length;
    if (rate > 0) {
      auto due = started + std::chrono::microseconds(static_cast<int64_t>(sent) * 1'000'000 / rate);
      auto now = std::chrono::steady_clock::now();
      if (due > now) co_await pause(due - now);
    }
  }
}

// Keeps a stalled connection open, without sending, until the client gives up.
awaitable<void> holdUntilClientCloses(tcp::socket& socket) {
  std::array<char, 4096> sink{};
  for (;;) co_await socket.async_read_some(asio::buffer(sink), use_awaitable);
}

// Carries out one reply; false when the connection must not serve another request.
awaitable<bool> answer(tcp::socket& socket, const Request& request, const Reply& reply,
                       int64_t rate) {
  const bool keepAlive = request.keepAlive() && !reply.close;
  co_await asio::async_write(socket, asio::buffer(headBytes(reply, keepAlive)), use_awaitable);
  std::string_view body = request.method == "HEAD" ? std::string_view() : reply.body();
  auto cut = reply.stallAfter ? reply.stallAfter
                              : (reply.resetAfter ? reply.resetAfter : reply.shortAfter);
  if (cut)
    body = body.substr(0, static_cast<size_t>(std::min(*cut, static_cast<int64_t>(body.size()))));
  co_await sendBody(socket, body, rate);
  if (reply.stallAfter) {
    co_await holdUntilClientCloses(socket);
    co_return false;
  }
  if (reply.resetAfter) {
    socket.set_option(tcp::socket::linger(true, 0));
    socket.close();
    co_return false;
  }
  co_return keepAlive;
}

awaitable<void> serve(tcp::socket socket, Mirror& mirror) {
  using Clock = std::chrono::steady_clock;
  const auto accepted = Clock::now();
  mirror.connectionAccepted();
  try {
    asio::streambuf input(size_t{64} * 1024);
    for (bool first = true;; first = false) {
      size_t headLength = co_await asio::async_read_until(socket, input, "\r\n\r\n", use_awaitable);
      auto replyDue = Clock::now() + mirror.latency();
      if (first) replyDue = std::max(replyDue, accepted + mirror.handshake());
      std::string head(asio::buffers_begin(input.data()),
                       asio::buffers_begin(input.data()) + static_cast<std::ptrdiff_t>(headLength));
      input.consume(headLength);
      auto request = parseRequest(head);
      if (!request) {
        Request fallback;
        fallback.method = "GET";
        fallback.http10 = true;
        co_await answer(socket, fallback, textReply(400, "bad request\n"), 0);
        break;
      }
      // A request body is read and dropped so the next request on the connection lines up.
      if (auto length = toNumber(request->header("content-length")); length && *length > 0) {
        auto missing = static_cast<size_t>(*length) - std::min<size_t>(input.size(), *length);
        if (missing > 0)
          co_await asio::async_read(socket, input, asio::transfer_exactly(missing), use_awaitable);
        input.consume(static_cast<size_t>(*length));
      }
      if (auto now = Clock::now(); replyDue > now) co_await pause(replyDue - now);
      Fault fault = mirror.beginRequest();
      if (fault.kind == FaultKind::slowheaders)
        co_await pause(std::chrono::milliseconds(fault.arg));
      Reply reply = route(*request, fault, mirror.content(), mirror.requests());
      if (!co_await answer(socket, *request, reply, mirror.rate())) break;
    }
    if (socket.is_open()) {
      boost::system::error_code ignored;
      socket.shutdown(tcp::socket::shutdown_send, ignored);
    }
  } catch (const std::exception&) {
    // The client went away or sent something unreadable: this connection ends, the server goes on.
  }
}

awaitable<void> acceptLoop(tcp::acceptor& acceptor, Mirror& mirror) {
  for (;;) {
    tcp::socket socket = co_await acceptor.async_accept(use_awaitable);
    asio::co_spawn(acceptor.get_executor(), serve(std::move(socket), mirror), asio::detached);
  }
}

std::optional<Options> parseArguments(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view name = argv[i];
    if (name == "--ignore-stdin") {
      options.watchStdin = false;
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    std::string value = argv[++i];
    if (name == "--port") {
      auto port = toNumber(value);
      if (!port || *port > 65535) return std::nullopt;
      options.port = static_cast<uint16_t>(*port);
    } else if (name == "--file") {
      options.file = value;
    } else if (name == "--rate") {
      auto rate = toNumber(value);
      if (!rate) return std::nullopt;
      options.rate = *rate;
    } else if (name == "--fault") {
      options.fault = value;
    } else if (name == "--fault-file") {
      options.faultFile = value;
    } else if (name == "--count-file") {
      options.countFile = value;
    } else if (name == "--latency" || name == "--handshake") {
      auto ms = toNumber(value);
      if (!ms) return std::nullopt;
      (name == "--latency" ? options.latency : options.handshake) = std::chrono::milliseconds(*ms);
    } else {
      return std::nullopt;
    }
  }
  if (options.file.empty()) return std::nullopt;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parseArguments(argc, argv);
  if (!options) {
    std::cerr
        << "usage: mirror_server --port N --file PATH [--rate BYTES_PER_SEC] [--fault KIND[:ARG]]"
           " [--fault-file PATH] [--count-file PATH] [--latency MS] [--handshake MS]"
           " [--ignore-stdin]\n";
    return 2;
  }
  std::ifstream in(options->file, std::ios::binary);
  if (!in) {
    std::cerr << "mirror_server: cannot read " << options->file << "\n";
    return 1;
  }
  // Read in one go: a byte-by-byte read of a package-sized file takes most of a second in a
  // sanitizer build, and every test that starts a mirror would wait for it.
  std::string content(std::filesystem::file_size(options->file), '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  content.resize(static_cast<size_t>(in.gcount()));

  // Declared before the stdin thread, which posts into it, and left alive on the quick exit paths.
  asio::io_context io;
  std::thread stdinWatch;
  bool stdinClosed = false;
  auto quickExit = [&](int code) {
    if (stdinWatch.joinable()) stdinWatch.detach();
    std::cout.flush();
    std::_Exit(code);
  };
  try {
    const auto port = options->port;
    const bool watchStdin = options->watchStdin;
    Mirror mirror(std::move(*options), std::move(content));
    // Signals are caught before the port is announced: a test may end us right after reading it.
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), port));
    std::cout << "PORT " << acceptor.local_endpoint().port() << std::endl;
    asio::co_spawn(io, acceptLoop(acceptor, mirror), asio::detached);
    if (watchStdin) {
      // Reading stdin blocks, so it gets a thread; the parent closing our stdin means it is gone.
      stdinWatch = std::thread([&io, &stdinClosed] {
        char ignored;
        while (std::cin.get(ignored)) {
        }
        asio::post(io, [&io, &stdinClosed] {
          stdinClosed = true;
          io.stop();
        });
      });
    }
    io.run();
  } catch (const std::exception& error) {
    std::cerr << "mirror_server: " << error.what() << "\n";
    quickExit(1);
  }
  if (stdinWatch.joinable() && !stdinClosed) {
    // Ended by a signal while the thread still blocks reading stdin; nothing portable wakes it.
    quickExit(0);
  }
  if (stdinWatch.joinable()) stdinWatch.join();
  return 0;
}
