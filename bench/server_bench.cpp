// What the page's polling costs the program, measured on the real program as a user runs it
// (no window, the installer idle because the EasyTier stand-ins are in place):
//   - resident memory of the idle program (no room) after it started and answered a few polls
//     (goal: at most 10 MiB), and once the page's files were loaded over six connections,
//   - the program's own CPU time per /api/status request over one keep-alive connection, with the
//     headers a browser sends (goal: at most 100 µs), without a room and in a room with the fake
//     core (a longer status: a full log tail, the members), each the median of a few rounds. Only
//     the program's CPU is counted, read from /proc; this client's own work is not.
//
//   server_bench TAVRIN_BINARY FAKES_DIR [REQUESTS]
//
// The program serves on its fixed port 47811, which must be free. Linux only (reads /proc).
#include <utility>  // before Boost: its coroutine header uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sys/process.hpp"

namespace {

using namespace tavrin;
namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr unsigned short kPort = 47811;
// /proc gives CPU times in USER_HZ, which Linux fixes at 100 for every program.
constexpr double kTicksPerSecond = 100;
constexpr int kRounds = 5;

// A poll as Chromium sends it from the page, with the run's key.
std::string pollRequest(const std::string& key) {
  return "GET /api/status HTTP/1.1\r\n"
         "Host: 127.0.0.1:47811\r\n"
         "Connection: keep-alive\r\n"
         "sec-ch-ua-platform: \"Linux\"\r\n"
         "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/120.0.0.0 Safari/537.36\r\n"
         "Accept: */*\r\n"
         "Sec-Fetch-Site: same-origin\r\n"
         "Sec-Fetch-Mode: cors\r\n"
         "Sec-Fetch-Dest: empty\r\n"
         "Referer: http://127.0.0.1:47811/\r\n"
         "Accept-Encoding: gzip, deflate, br\r\n"
         "Accept-Language: zh-CN,zh;q=0.9\r\n"
         "X-Tavrin-Key: " +
         key + "\r\n\r\n";
}

struct CpuTime {
  double user = 0;    // seconds
  double system = 0;  // seconds
};

// What the page loads besides its polls.
constexpr std::array kPageFiles{
    "/",
    "/app.css",
    "/app.js",
    "/stage.js",
    "/favicon.ico",
    "/manifest.webmanifest",
    "/fonts/bsc-500.woff2",
    "/fonts/bsc-600.woff2",
    "/fonts/bsc-700.woff2",
    "/icons/256.png",
    "/icons/512.png",
};

// The program's CPU time so far (all its threads, also those that ended).
std::optional<CpuTime> cpuTime(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command name may hold blanks; the fields are counted from after its closing parenthesis.
  auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> values;
  for (std::string value; fields >> value;) values.push_back(value);
  // Fields 14 and 15 of the file (utime, stime) are the 12th and 13th after the name.
  if (values.size() < 13) return std::nullopt;
  return CpuTime{std::stod(values[11]) / kTicksPerSecond, std::stod(values[12]) / kTicksPerSecond};
}

std::optional<double> residentMiB(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
  }
  return std::nullopt;
}

bool portTaken(asio::io_context& io) {
  tcp::socket probe(io);
  beast::error_code error;
  probe.connect({asio::ip::make_address("127.0.0.1"), kPort}, error);
  return !error;
}

class Poller {
 public:
  explicit Poller(asio::io_context& io, std::string key = {})
      : socket_(io), key_(std::move(key)), poll_(pollRequest(key_)) {}

  // The key the program wrote beside its settings, as a local tool reads it.
  void useKey(std::string key) {
    key_ = std::move(key);
    poll_ = pollRequest(key_);
  }

  bool connect(std::chrono::seconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
      beast::error_code error;
      socket_.connect({asio::ip::make_address("127.0.0.1"), kPort}, error);
      if (!error) return true;
      socket_.close(error);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // One poll: the status, or nullopt unless it came back whole.
  std::optional<std::string> poll() {
    auto body = exchange(poll_);
    if (!body || body->find("\"version\"") == std::string::npos) return std::nullopt;
    return body;
  }

  // One of the page's files; false unless it came back.
  bool get(const std::string& path) {
    return exchange("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:47811\r\n\r\n").has_value();
  }

  // A POST as the page sends it; false unless it was answered 200.
  bool post(const std::string& path, const std::string& body) {
    return exchange("POST " + path +
                    " HTTP/1.1\r\nHost: 127.0.0.1:47811\r\nOrigin: http://127.0.0.1:47811\r\n"
                    "X-Tavrin-Key: " +
                    key_ + "\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body)
        .has_value();
  }

 private:
  // The body of a 200 reply that keeps the connection.
  std::optional<std::string> exchange(const std::string& request) {
    beast::error_code error;
    asio::write(socket_, asio::buffer(request), error);
    if (error) return std::nullopt;
    http::response<http::string_body> response;
    http::read(socket_, buffer_, response, error);
    if (error || response.result_int() != 200 || !response.keep_alive()) return std::nullopt;
    return std::move(response.body());
  }

  tcp::socket socket_;
  std::string key_;
  std::string poll_;
  beast::flat_buffer buffer_;
};

constexpr const char* kMeasureFailed = "a status poll failed, or /proc could not be read";

// CPU time per request, µs.
struct Round {
  double user = 0;
  double system = 0;
  double wall = 0;
  [[nodiscard]] double cpu() const { return user + system; }
};

// Polls in rounds and prints the median round: other work on the machine only ever adds time.
// False when a poll failed or /proc could not be read.
bool measurePolls(Poller& poller, int pid, int requests, const char* setting) {
  std::size_t bytes = 0;
  for (int i = 0; i < 200; ++i) {  // warm-up
    auto body = poller.poll();
    if (!body) return false;
    bytes = body->size();
  }
  std::vector<Round> rounds;
  const int perRound = requests / kRounds;
  for (int round = 0; round < kRounds; ++round) {
    const auto before = cpuTime(pid);
    const auto wallBefore = std::chrono::steady_clock::now();
    for (int i = 0; i < perRound; ++i) {
      if (!poller.poll()) return false;
    }
    const auto after = cpuTime(pid);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    if (!before || !after) return false;
    rounds.push_back({(after->user - before->user) / perRound * 1e6,
                      (after->system - before->system) / perRound * 1e6, wall / perRound * 1e6});
  }
  std::ranges::sort(rounds, {}, &Round::cpu);
  const Round& median = rounds[rounds.size() / 2];
  std::printf(
      "server: CPU per /api/status request over keep-alive, %s (%zu bytes): %.1f µs = %.1f user "
      "+ %.1f system (goal: at most 100 µs; median of %d rounds of %d requests, from %.1f to "
      "%.1f µs; %.1f µs wall each)\n",
      setting, bytes, median.cpu(), median.user, median.system, kRounds, perRound,
      rounds.front().cpu(), rounds.back().cpu(), median.wall);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: server_bench TAVRIN_BINARY FAKES_DIR [REQUESTS]\n");
    return 2;
  }
  const fs::path binary = argv[1];
  const fs::path fakes = argv[2];
  const int requests = argc > 3 ? std::max(1000, std::atoi(argv[3])) : 50'000;

  asio::io_context io;
  if (portTaken(io)) {
    std::fprintf(stderr, "server_bench: port %u is taken (is the program running?)\n", kPort);
    return 1;
  }

  const fs::path folder = fs::temp_directory_path() / "tavrin-server-bench";
  fs::remove_all(folder);
  fs::create_directories(folder / "core");
  fs::create_directories(folder / "no-browsers");
  // The program starts only programs nobody but root can change, from a folder nobody else can
  // write: both are left that way whatever the umask.
  fs::permissions(folder / "core", fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
  for (const char* name : {"easytier-core", "easytier-cli"}) {
    fs::copy_file(fakes / name, folder / "core" / name);
  }
  // The room's members meet through a fake public node, the only peer in the settings.
  auto node = sys::Process::spawn(
      {.program = fakes / "easytier-node", .args = {"--port", "0", "--ignore-stdin"}});
  auto portLine = node ? node->readLine() : std::nullopt;
  if (!portLine || !portLine->starts_with("PORT ")) {
    std::fprintf(stderr, "server_bench: the fake node did not start\n");
    return 1;
  }
  {
    std::ofstream settings(folder / "config.json");
    settings << nlohmann::json{{"peers", {"tcp://127.0.0.1:" + portLine->substr(5)}}}.dump();
  }
  // No browser can be found on an empty PATH, and a closed proxy port keeps any download local.
  std::vector<std::pair<std::string, std::string>> env{
      {"TAVRIN_DIR", folder.string()},
      {"TAVRIN_NO_WINDOW", "1"},
      {"PATH", (folder / "no-browsers").string()},
      {"HTTPS_PROXY", "http://127.0.0.1:9"},
      {"https_proxy", "http://127.0.0.1:9"},
      {"HTTP_PROXY", "http://127.0.0.1:9"},
      {"http_proxy", "http://127.0.0.1:9"},
      // The room's core starts with a log long enough to fill the status's 80-line tail.
      {"FAKE_EASYTIER_LOG_BURST", "120"},
  };
  auto program = sys::Process::spawn({.program = binary, .extraEnv = env});
  if (!program) {
    std::fprintf(stderr, "server_bench: %s\n", program.error().message.c_str());
    return 1;
  }
  const int pid = program->pid();
  // The program's output must keep flowing, or it would block on a full pipe.
  std::jthread drain([&] {
    while (program->readLine()) {
    }
  });

  Poller poller(io);
  const auto failed = [](const char* what) {
    std::fprintf(stderr, "server_bench: %s\n", what);
    return false;
  };
  const bool measured = [&] {
    if (!poller.connect(std::chrono::seconds(30))) return failed("the program never served");
    // The listener takes connections from the start; the key is written a moment later, before
    // the program begins to serve them.
    std::string key;
    for (int tries = 0; key.empty() && tries < 300; ++tries) {
      std::ifstream keyFile(folder / "api.key");
      std::getline(keyFile, key);
      if (key.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (key.empty()) return failed("the program wrote no api.key");
    poller.useKey(key);
    for (int i = 0; i < 5; ++i) {
      if (!poller.poll()) return failed("a status poll failed");
    }
    // What is left once start-up work has settled.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto idleRss = residentMiB(pid);

    // The page as a browser loads it: its files over six connections, which stay open, then
    // polls on each.
    std::vector<std::unique_ptr<Poller>> page;
    for (int i = 0; i < 6; ++i) {
      if (!page.emplace_back(std::make_unique<Poller>(io, key))->connect(std::chrono::seconds(5))) {
        return failed("a page connection failed");
      }
    }
    for (std::size_t i = 0; i < kPageFiles.size(); ++i) {
      if (!page[i % page.size()]->get(kPageFiles[i])) return failed(kPageFiles[i]);
    }
    for (auto& connection : page) {
      for (int i = 0; i < 5; ++i) {
        if (!connection->poll()) return failed("a status poll failed");
      }
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto pageRss = residentMiB(pid);
    // The program ends at once when another instance holds the port, and leaves no figures.
    if (!idleRss || !pageRss) return failed("the program's memory could not be read");
    std::printf(
        "server: resident memory of the idle program %.1f MiB (goal: at most 10 MiB); %.1f MiB "
        "once the page loaded over 6 connections\n",
        *idleRss, *pageRss);

    if (!measurePolls(poller, pid, requests, "no room")) return failed(kMeasureFailed);

    // In a room the status carries the log tail, the members and the room's state.
    if (!poller.post("/api/create", R"({"nickname":"bench"})")) {
      return failed("the room could not be created");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      auto status = poller.poll();
      if (!status) return failed("a status poll failed");
      auto json = nlohmann::json::parse(*status, nullptr, false);
      if (json.is_object() && json.value("running", false) && !json.value("my_ip", "").empty() &&
          json["peers"].is_array()) {
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) return failed("the room never came up");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return measurePolls(poller, pid, requests, "in a room");
  }();
  if (!measured)
    std::fprintf(stderr, "server_bench: a request failed or /proc could not be read\n");
  program->kill();
  (void)program->wait();
  drain.join();
  fs::remove_all(folder);
  return measured ? 0 : 1;
}
