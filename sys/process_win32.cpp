#include "sys/process.hpp"

#include <windows.h>

#include <mutex>
#include <string_view>

#include "sys/handle_win32.hpp"
#include "sys/output_pipe_win32.hpp"
#include "sys/path_text.hpp"
#include "sys/process_parts.hpp"
#include "sys/program_search_win32.hpp"
#include "sys/trusted_folder_win32.hpp"
#include "sys/wide_text_win32.hpp"
#include "sys/windows_command_line.hpp"

namespace tavrin::sys {
namespace {

using win32::OutputPipe;
using win32::PipeReader;
using win32::UniqueHandle;

// The exit code TerminateProcess leaves on a child we end; wait() reports such an end as a kill.
constexpr UINT kKilledExitCode = 1;
constexpr int kStartAttempts = 3;

Error systemError(DWORD error, std::string detail) {
  return Error::of(ErrorKind::other, win32::errorText(error), std::move(detail));
}

// Our environment without the dropped variables and with the extra ones added or replacing ours
// (names compared without regard to case, as Windows does), as a CreateProcess block.
std::wstring environmentBlock(const SpawnOptions& options) {
  std::vector<std::pair<std::wstring, std::wstring>> extra;
  for (const auto& [name, value] : options.extraEnv) {
    extra.emplace_back(win32::toUtf16(name), win32::toUtf16(value));
  }
  std::vector<std::wstring> dropped;
  for (const auto& prefix : options.dropInheritedEnv) dropped.push_back(win32::toUtf16(prefix));
  std::vector<std::wstring_view> inherited;
  wchar_t* strings = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0';
       entry += std::wcslen(entry) + 1) {
    inherited.emplace_back(entry);
  }
  std::wstring block;
  for (const auto& entry : process_parts::childEnvironment<wchar_t>(inherited, extra, dropped,
                                                                    win32::sameTextIgnoringCase)) {
    block += entry;
    block.push_back(L'\0');
  }
  if (strings != nullptr) ::FreeEnvironmentStringsW(strings);
  block.push_back(L'\0');
  return block;
}

// Every child of spawn() and runCapture() is placed in this job before it runs its first
// instruction. The job's one handle is never inherited and never closed by us: the system closes
// it when the program ends in any way (a crash and the task manager included), and closing it
// kills every process still in the job, grandchildren too. A child that crashes ends at once
// instead of waiting behind an error dialog nobody sees. Breakaway stays allowed, so a detached
// start of a child can leave. Process-wide by nature, like the children it holds.
Result<HANDLE> childJob() {
  static const std::pair<HANDLE, DWORD> job = [] {
    HANDLE handle = ::CreateJobObjectW(nullptr, nullptr);
    if (handle == nullptr) return std::pair<HANDLE, DWORD>{nullptr, ::GetLastError()};
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                                              JOB_OBJECT_LIMIT_BREAKAWAY_OK |
                                              JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!::SetInformationJobObject(handle, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(handle);
      return std::pair<HANDLE, DWORD>{nullptr, error};
    }
    return std::pair<HANDLE, DWORD>{handle, ERROR_SUCCESS};
  }();
  if (job.first == nullptr) return std::unexpected(systemError(job.second, "job object"));
  return job.first;
}

// Handles become inheritable only for the one CreateProcess call they are meant for, and only
// under this lock: six probe cores start at once, and a sibling that inherited another child's
// pipe end would keep that child's output open for ever. The handle list below says the same to
// the system; the lock also covers a system that ignores the list.
std::mutex& inheritLock() {
  static std::mutex lock;
  return lock;
}

struct Launch {
  std::filesystem::path program;
  std::wstring commandLine;
  std::filesystem::path workingDir;
  std::optional<std::wstring> environment;
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
  DWORD flags = 0;
  bool hideWindow = true;
};

// The program, its command line, folder and environment as the options give them; standard
// input from `input`, output and flags left to the caller.
Launch launchOf(const std::filesystem::path& program, const SpawnOptions& options, HANDLE input) {
  return Launch{
      .program = program,
      .commandLine = win32::toUtf16(windowsCommandLine(pathToUtf8(program), options.args)),
      .workingDir = options.workingDir,
      .environment = options.extraEnv.empty() && options.dropInheritedEnv.empty()
                         ? std::nullopt
                         : std::optional(environmentBlock(options)),
      .input = input,
  };
}

class AttributeList {
 public:
  explicit AttributeList(std::vector<HANDLE>& handles) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (size == 0 || !::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    initialised_ = true;
    ok_ = ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                      handles.size() * sizeof(HANDLE), nullptr, nullptr) != FALSE;
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  ~AttributeList() {
    if (initialised_) ::DeleteProcThreadAttributeList(get());
  }
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST get() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

 private:
  std::vector<std::byte> storage_;
  bool initialised_ = false;
  bool ok_ = false;
};

struct Created {
  UniqueHandle process;
  UniqueHandle thread;
  DWORD pid = 0;
};

// The Win32 error code on failure, so that a caller can react to one of them.
std::expected<Created, DWORD> createProcess(const Launch& launch) {
  std::lock_guard lock(inheritLock());
  // One inheritable copy per distinct handle (stdout and stderr are often the same pipe end; the
  // handle list must not name a handle twice).
  std::vector<std::pair<HANDLE, UniqueHandle>> copies;
  auto inheritable = [&](HANDLE original) -> HANDLE {
    for (auto& [from, copy] : copies) {
      if (from == original) return copy.get();
    }
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), original, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
      return nullptr;
    }
    copies.emplace_back(original, UniqueHandle(copy));
    return copy;
  };
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  if (launch.hideWindow) {
    startup.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
  }
  startup.StartupInfo.hStdInput = inheritable(launch.input);
  startup.StartupInfo.hStdOutput = inheritable(launch.output);
  startup.StartupInfo.hStdError = inheritable(launch.error);
  if (startup.StartupInfo.hStdInput == nullptr || startup.StartupInfo.hStdOutput == nullptr ||
      startup.StartupInfo.hStdError == nullptr) {
    return std::unexpected(::GetLastError());
  }
  std::vector<HANDLE> handles;
  for (auto& [from, copy] : copies) handles.push_back(copy.get());
  AttributeList attributes(handles);
  DWORD flags = launch.flags | CREATE_UNICODE_ENVIRONMENT;
  if (attributes.ok()) {
    startup.lpAttributeList = attributes.get();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  // A child that dies while the system loads it, before any of its code has run, fails the call
  // with ERROR_INTERNAL_ERROR; Wine's loader does so about once in a few thousand starts. Nothing of
  // it ran, so it is simply started again.
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, so it gets a buffer of its own; the
    // environment block goes through a pointer to non-const as well.
    std::wstring commandLine = launch.commandLine;
    std::optional<std::wstring> environment = launch.environment;
    if (::CreateProcessW(launch.program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                         environment ? environment->data() : nullptr,
                         launch.workingDir.empty() ? nullptr : launch.workingDir.c_str(),
                         &startup.StartupInfo, &info)) {
      return Created{UniqueHandle(info.hProcess), UniqueHandle(info.hThread), info.dwProcessId};
    }
    error = ::GetLastError();
    if (error != ERROR_INTERNAL_ERROR) break;
  }
  return std::unexpected(error);
}

Result<UniqueHandle> openNullDevice() {
  HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (null == INVALID_HANDLE_VALUE) return std::unexpected(systemError(::GetLastError(), "open NUL"));
  return UniqueHandle(null);
}
// The bytes of a child's output as they come, for the line splitter; the output ends with the
// child (see PipeReader::readWhile). Owned by one reading thread.
class OutputReader {
 public:
  OutputReader(UniqueHandle pipe, HANDLE child) : pipe_(std::move(pipe)), child_(child) {}

  // The next bytes; empty at the end of the output.
  std::string_view readMore() { return pipe_.data(pipe_.readWhile(child_)); }

 private:
  PipeReader pipe_;
  HANDLE child_;  // owned by the Child beside this reader
};

// One started child. kill(), interrupt() and wait() may run on different threads. The process
// handle stays open until the Child is destroyed, so its pid is never given to another process
// meanwhile and kill() can never end a stranger.
class Child {
 public:
  Child(UniqueHandle process, DWORD pid) : process_(std::move(process)), pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    kill();
    (void)wait();
  }

  [[nodiscard]] DWORD pid() const { return pid_; }
  [[nodiscard]] HANDLE handle() const { return process_.get(); }

  void kill() {
    std::lock_guard lock(mutex_);
    // Fails harmlessly once the child has ended.
    if (::TerminateProcess(process_.get(), kKilledExitCode)) killed_ = true;
  }

  // Windows has no Ctrl+C for a child that runs in a hidden console of its own:
  // GenerateConsoleCtrlEvent reaches only processes sharing our console, and attaching to the
  // child's console would deliver the event to this program as well. So the child is asked the
  // way "taskkill" without /F asks: WM_CLOSE to each of its top-level windows. A program with a
  // window (ours included, through its hidden window) ends cleanly. A child without any window
  // cannot hear the request at all; it is ended as kill() ends it rather than left running
  // while its caller waits for an end that never comes.
  void interrupt() {
    {
      std::lock_guard lock(mutex_);
      if (interrupted_) return;
      interrupted_ = true;
    }
    struct Search {
      DWORD pid;
      int asked = 0;
    } search{pid_};
    ::EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
          auto& search = *reinterpret_cast<Search*>(param);
          DWORD owner = 0;
          ::GetWindowThreadProcessId(window, &owner);
          if (owner == search.pid && ::PostMessageW(window, WM_CLOSE, 0, 0)) ++search.asked;
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.asked == 0) kill();
  }

  Result<void> wait() {
    ::WaitForSingleObject(process_.get(), INFINITE);
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code)) {
      return std::unexpected(systemError(::GetLastError(), "exit code"));
    }
    if (code == 0) return {};
    std::lock_guard lock(mutex_);
    if (killed_ && code == kKilledExitCode) return std::unexpected(process_parts::killedError());
    return std::unexpected(process_parts::exitStatusError(code));
  }

 private:
  UniqueHandle process_;
  const DWORD pid_;
  std::mutex mutex_;
  bool killed_ = false;
  bool interrupted_ = false;
};

struct Started {
  UniqueHandle process;
  DWORD pid = 0;
  UniqueHandle output;  // invalid unless captured
};

// Our own standard stream for a child that writes where we write; the null device when we have
// none (a program without a console).
HANDLE ownStream(DWORD which, HANDLE null) {
  HANDLE handle = ::GetStdHandle(which);
  return handle == nullptr || handle == INVALID_HANDLE_VALUE ? null : handle;
}

// The read end of a pipe that already holds all of the text, its write end closed; an empty
// handle for no text. The pipe is made large enough for it (at most 64 KiB: checkOptions), so
// nothing waits for the child to read.
Result<UniqueHandle> inputPipe(const std::string& text) {
  if (text.empty()) return UniqueHandle();
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, nullptr, static_cast<DWORD>(text.size()))) {
    return std::unexpected(systemError(::GetLastError(), "standard input"));
  }
  UniqueHandle readEnd(read);
  UniqueHandle writeEnd(write);
  DWORD written = 0;
  if (!::WriteFile(write, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
      written != text.size()) {
    return std::unexpected(systemError(::GetLastError(), "standard input"));
  }
  return readEnd;
}

Result<Started> startChild(const SpawnOptions& options) {
  if (auto checked = process_parts::checkOptions(options); !checked) {
    return std::unexpected(checked.error());
  }
  auto program = win32::resolveProgram(options.program);
  if (!program) return std::unexpected(program.error());
  // Held until CreateProcessW has returned: nobody can change or swap the checked file meanwhile.
  std::optional<win32::CheckedProgram> checked;
  if (options.trustedProgram) {
    auto opened = win32::openTrustedProgram(*program);
    if (!opened) return std::unexpected(opened.error());
    checked = std::move(*opened);
  }
  auto input = inputPipe(options.standardInput);
  if (!input) return std::unexpected(input.error());
  auto job = childJob();
  if (!job) return std::unexpected(job.error());
  auto null = openNullDevice();
  if (!null) return std::unexpected(null.error());
  std::optional<OutputPipe> output;
  if (options.captureOutput) {
    auto made = win32::makeOutputPipe();
    if (!made) return std::unexpected(made.error());
    output = std::move(*made);
  }

  Launch launch = launchOf(*program, options, input->valid() ? input->get() : null->get());
  // In the job before its first instruction: created suspended, assigned, then resumed.
  launch.flags = CREATE_NO_WINDOW | CREATE_SUSPENDED;
  if (output) {
    launch.output = launch.error = output->write.get();
  } else if (options.discardOutput) {
    launch.output = launch.error = null->get();
  } else {
    launch.output = ownStream(STD_OUTPUT_HANDLE, null->get());
    launch.error = ownStream(STD_ERROR_HANDLE, null->get());
  }
  auto created = createProcess(launch);
  if (!created) return std::unexpected(systemError(created.error(), "start " + pathToUtf8(*program)));
  // A child that cannot be placed in the job never runs a single instruction.
  const auto abandon = [&](std::string detail) {
    const DWORD error = ::GetLastError();
    ::TerminateProcess(created->process.get(), kKilledExitCode);
    ::WaitForSingleObject(created->process.get(), INFINITE);
    return std::unexpected(systemError(error, std::move(detail) + pathToUtf8(*program)));
  };
  if (!::AssignProcessToJobObject(*job, created->process.get())) return abandon("job for ");
  if (::ResumeThread(created->thread.get()) == static_cast<DWORD>(-1)) return abandon("start ");
  return Started{std::move(created->process), created->pid,
                 output ? std::move(output->read) : UniqueHandle()};
}

// A child of Process::spawn.
class SpawnedChild final : public process_parts::StartedChild {
 public:
  explicit SpawnedChild(Started started)
      : child_(std::move(started.process), started.pid),
        output_(std::move(started.output), child_.handle()) {}

  void kill() override { child_.kill(); }
  void interrupt() override { child_.interrupt(); }
  Result<void> wait() override { return child_.wait(); }
  [[nodiscard]] int pid() const override { return static_cast<int>(child_.pid()); }
  std::string_view readMore() override { return output_.readMore(); }

 private:
  Child child_;
  OutputReader output_;  // reads while child_ holds the process handle
};

}  // namespace

Result<std::unique_ptr<process_parts::StartedChild>> process_parts::startProcess(
    const SpawnOptions& options) {
  auto started = startChild(options);
  if (!started) return std::unexpected(started.error());
  return std::make_unique<SpawnedChild>(std::move(*started));
}

Result<CaptureResult> runCapture(const SpawnOptions& options, std::chrono::milliseconds deadline,
                                 std::stop_token stop) {
  process_parts::Capture capture(options, deadline, stop);
  if (stop.stop_requested()) return std::unexpected(*capture.reasonToEnd());
  auto started = startChild(capture.options());
  if (!started) return std::unexpected(started.error());
  Child child(std::move(started->process), started->pid);
  PipeReader output(std::move(started->output));
  win32::StopEvent wake(stop);

  auto keep = [&](std::size_t got) { capture.text.append(output.data(got)); };
  for (;;) {
    if (auto reason = capture.reasonToEnd()) {
      child.kill();
      (void)child.wait();
      return std::unexpected(std::move(*reason));
    }
    // Whatever is in the pipe is taken at once; only an empty pipe is waited on.
    if (std::size_t got = output.readSome(false)) {
      keep(got);
      continue;
    }
    HANDLE handles[3] = {child.handle()};
    DWORD count = 1;
    if (wake.valid()) handles[count++] = wake.get();
    if (output.pending()) handles[count++] = output.event();
    const auto timeout = static_cast<DWORD>(capture.left().count());
    const DWORD woke = ::WaitForMultipleObjects(count, handles, FALSE, timeout);
    if (stop.stop_requested()) continue;
    if (woke == WAIT_FAILED) return std::unexpected(systemError(::GetLastError(), "wait"));
    if (woke == WAIT_OBJECT_0) break;
  }
  // A grandchild may hold the pipe open for as long as it likes: only what the child wrote counts.
  while (std::size_t got = output.readRest()) keep(got);
  return capture.result(child.wait());
}

Result<void> spawnDetached(const SpawnOptions& options) {
  if (options.runAsUser) {
    return std::unexpected(Error::of(ErrorKind::other, "不能以别的账户启动程序",
                                     "runAsUser is not supported on Windows"));
  }
  if (auto checked = process_parts::checkOptions(options); !checked) {
    return std::unexpected(checked.error());
  }
  auto program = win32::resolveProgram(options.program);
  if (!program) return std::unexpected(program.error());
  auto null = openNullDevice();
  if (!null) return std::unexpected(null.error());
  Launch launch = launchOf(*program, options, null->get());
  launch.output = launch.error = null->get();
  // Outside every job of ours (a detached start by one of our children included), and out of
  // reach of a Ctrl+C meant for us. Not hidden: this is how a browser window is opened.
  launch.flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB;
  launch.hideWindow = false;
  auto created = createProcess(launch);
  if (!created && created.error() == ERROR_ACCESS_DENIED) {
    // Started inside someone else's job that forbids leaving it: the start matters more.
    launch.flags &= ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB);
    created = createProcess(launch);
  }
  if (!created) return std::unexpected(systemError(created.error(), "start " + pathToUtf8(*program)));
  return {};
}
}  // namespace tavrin::sys
