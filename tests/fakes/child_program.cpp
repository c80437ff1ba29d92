// A small program for the process tests. It runs the commands on its command line in order and
// then exits 0:
//   line TEXT            TEXT and LF on stdout
//   crlf TEXT            TEXT and CR LF on stdout
//   raw TEXT             TEXT alone, no line end
//   stderr TEXT          TEXT and LF on stderr
//   longline BYTES       one line of BYTES 'x', then the line "after"
//   flood BYTES          BYTES of output (lines of 'y'), as fast as it can
//   env NAME             the variable's value, or "<unset>"
//   adopt-handed-over W  takes the settings an elevated start hands over (sys/os.hpp), with W
//                        as the program's first argument, and prints what is left of W
//   cwd                  the working folder
//   which NAME           what findInPath finds for NAME, or "<none>"
//   write PATH TEXT      writes TEXT to the file PATH
//   sleep MS             sleeps
//   exit N               exits with N at once
//   spawn-grandchild MS  starts a copy of itself that sleeps MS and shares our stdout and stderr
//   spawn-and-leave MS   starts a copy of itself that sleeps MS (output to the null device),
//                        prints its pid and exits at once without ending it
//   detach-and-leave P   starts a detached copy of itself that waits for the file P.go and then
//                        writes "alive" to P, and exits at once
//   await PATH           waits until the file PATH exists (at most a minute)
//   spawn-in-thread MS   starts a copy of itself that sleeps MS (output to the null device) from a
//                        thread that ends at once, prints its pid and keeps it without ever
//                        ending it: only the system can end it when we end
//   hex HEX              the bytes written in hexadecimal, as they are, on stdout
//   hold-output MS       starts a copy of itself that sleeps MS holding our stdout and stderr and
//                        does not end with us, and prints its pid (Windows only)

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sys/os.hpp"
#include "sys/process.hpp"
#include "tests/fakes/platform/output_bytes.hpp"
#include "tests/fakes/platform/output_holder.hpp"

namespace {

void writeRepeated(char c, std::size_t count, std::size_t lineLength) {
  std::string block(64 * 1024, c);
  if (lineLength > 0) {
    for (std::size_t i = lineLength; i < block.size(); i += lineLength + 1) block[i] = '\n';
  }
  while (count > 0) {
    std::size_t n = std::min(count, block.size());
    std::cout.write(block.data(), static_cast<std::streamsize>(n));
    count -= n;
  }
}

int spawnGrandchild(const char* self, const std::string& ms) {
  tavrin::sys::SpawnOptions options;
  options.program = std::filesystem::absolute(self);
  options.args = {"sleep", ms};
  options.captureOutput = false;
  auto process = tavrin::sys::Process::spawn(options);
  if (!process) {
    std::cerr << "spawn failed: " << process.error().message << "\n";
    return 2;
  }
  std::cout << "grandchild started" << std::endl;
  // Leaves without destroying the Process, whose destructor would end the grandchild at once;
  // _Exit also skips the leak check that would count the handle as lost.
  std::_Exit(0);
}

// Leaves without destroying `process`, whose destructor would end the child; _Exit also skips
// the leak check that would count the handle as lost.
[[noreturn]] void leaveRunning(const tavrin::Result<tavrin::sys::Process>& process) {
  if (!process) {
    std::cerr << "spawn failed: " << process.error().message << "\n";
    std::_Exit(2);
  }
  std::cout << process->pid() << std::endl;
  std::_Exit(0);
}

int detachAndLeave(const char* self, const std::string& path) {
  tavrin::sys::SpawnOptions options;
  options.program = std::filesystem::absolute(self);
  options.args = {"await", path + ".go", "write", path, "alive"};
  auto started = tavrin::sys::spawnDetached(options);
  if (!started) {
    std::cerr << "spawn failed: " << started.error().message << "\n";
    return 2;
  }
  return 0;
}

// Like a core started by a short-lived task. The Process is never destroyed (its destructor would
// end the child), so whatever ends the child when we end is the system's doing.
int spawnInThread(const char* self, const std::string& ms) {
  tavrin::sys::SpawnOptions options;
  options.program = std::filesystem::absolute(self);
  options.args = {"sleep", ms};
  options.captureOutput = false;
  options.discardOutput = true;
  std::optional<tavrin::Result<tavrin::sys::Process>> started;
  std::thread([&] { started = tavrin::sys::Process::spawn(options); }).join();
  if (!*started) {
    std::cerr << "spawn failed: " << started->error().message << "\n";
    return 2;
  }
  static auto* const kept = new tavrin::sys::Process(std::move(**started));
  std::cout << kept->pid() << std::endl;
  return 0;
}

std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

bool awaitFile(const std::filesystem::path& path) {
  for (int i = 0; i < 12000; ++i) {
    std::error_code ignored;
    if (std::filesystem::exists(path, ignored)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // The process tests compare what arrives byte for byte.
  fake::writeOutputAsBytes();
  std::vector<std::string> args = tavrin::sys::programArguments(argc, argv);
  auto next = [&](std::size_t& i) -> std::string {
    if (i + 1 >= args.size()) {
      std::cerr << "missing value after " << args[i] << "\n";
      std::exit(64);
    }
    return args[++i];
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& command = args[i];
    if (command == "line") {
      std::cout << next(i) << "\n";
    } else if (command == "crlf") {
      std::cout << next(i) << "\r\n";
    } else if (command == "raw") {
      std::cout << next(i);
    } else if (command == "stderr") {
      auto text = next(i);
      std::cout.flush();
      std::cerr << text << "\n";
    } else if (command == "longline") {
      writeRepeated('x', std::stoull(next(i)), 0);
      std::cout << "\nafter\n";
    } else if (command == "flood") {
      writeRepeated('y', std::stoull(next(i)), 99);
    } else if (command == "env") {
      const char* value = std::getenv(next(i).c_str());
      std::cout << (value != nullptr ? value : "<unset>") << "\n";
    } else if (command == "adopt-handed-over") {
      std::vector<std::string> programArgs{next(i)};
      tavrin::sys::adoptHandedOverSettings(programArgs);
      std::cout << (programArgs.empty() ? "<taken>" : programArgs.front()) << "\n";
    } else if (command == "cwd") {
      std::cout << std::filesystem::current_path().string() << "\n";
    } else if (command == "which") {
      auto found = tavrin::sys::findInPath(next(i));
      std::cout << (found ? found->string() : "<none>") << "\n";
    } else if (command == "write") {
      auto path = next(i);
      std::ofstream(path, std::ios::binary) << next(i);
    } else if (command == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(next(i))));
    } else if (command == "exit") {
      auto code = std::stoi(next(i));
      std::cout.flush();
      return code;
    } else if (command == "spawn-and-leave") {
      tavrin::sys::SpawnOptions options;
      options.program = std::filesystem::absolute(argv[0]);
      options.args = {"sleep", next(i)};
      options.captureOutput = false;
      options.discardOutput = true;
      leaveRunning(tavrin::sys::Process::spawn(options));
    } else if (command == "detach-and-leave") {
      std::cout.flush();
      return detachAndLeave(argv[0], next(i));
    } else if (command == "await") {
      if (!awaitFile(next(i))) return 3;
    } else if (command == "spawn-in-thread") {
      if (int failed = spawnInThread(argv[0], next(i)); failed != 0) return failed;
    } else if (command == "hex") {
      std::cout << fromHex(next(i));
    } else if (command == "hold-output") {
      const int pid = fake::startOutputHolder(next(i));
      if (pid < 0) return 2;
      std::cout << pid << "\n";
    } else if (command == "spawn-grandchild") {
      std::cout.flush();
      return spawnGrandchild(argv[0], next(i));
    } else {
      std::cerr << "unknown command " << command << "\n";
      return 64;
    }
    std::cout.flush();
  }
  return 0;
}
