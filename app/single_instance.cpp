#include "app/single_instance.hpp"

#include "sys/foreground.hpp"
#include "sys/http_client.hpp"
#include "sys/os.hpp"
#include "sys/path_text.hpp"
#include "sys/port_owner.hpp"

namespace tavrin {

bool mayHandOffTo(
    const std::optional<std::filesystem::path>& holder,
    const std::optional<std::filesystem::path>& ourProgram,
    const std::function<bool(const std::filesystem::path&, const std::filesystem::path&)>& sameFile) {
  if (!holder || !ourProgram) return true;
  return sameFile(*holder, *ourProgram);
}

std::string handOffFailureText(std::uint16_t port,
                               const std::optional<std::filesystem::path>& otherProgram) {
  const std::string portText = std::to_string(port);
  if (otherProgram) {
    return "Tavrin 要用的本机端口 " + portText + " 被另一个程序占用了：\n" +
           sys::pathToUtf8(*otherProgram) + "\n它不是 Tavrin。请关闭这个程序，再重新启动 Tavrin。";
  }
  return "Tavrin 要用的本机端口 " + portText + " 已被占用，占用它的程序没有回应。\n" +
         "如果 Tavrin 已经在运行，请关闭它（或重启电脑），再重新启动 Tavrin。";
}

Result<void> handOffToRunningInstance(std::uint16_t port, std::chrono::milliseconds limit) {
  std::optional<std::filesystem::path> ourProgram;
  if (auto self = sys::programPath()) ourProgram = std::move(*self);
  const auto holderProcess = sys::loopbackListenerProcess(port);
  const auto holder = holderProcess ? sys::processProgram(*holderProcess) : std::nullopt;
  if (!mayHandOffTo(holder, ourProgram, sys::isSameFile)) {
    return std::unexpected(Error::user(handOffFailureText(port, holder)));
  }
  // The player started this copy, so it may bring a window to the front and the running one may
  // not; it passes that on before asking, or the window would only flash in the taskbar.
  sys::allowForegroundWindow(holderProcess);
  // Direct connection (no proxy rule) and no key: showing the window is the one request the
  // running instance takes from anyone, and asks for nothing in return.
  sys::HttpClient client;
  sys::HttpRequest request{
      .method = "POST",
      .url = "http://127.0.0.1:" + std::to_string(port) + "/api/win?op=show",
      .headers = {{"Content-Type", "text/plain"}},
      .totalTimeout = limit,
  };
  auto response = client.send(request, {});
  if (response && response->status == 200) return {};
  return std::unexpected(Error::user(handOffFailureText(port, std::nullopt)));
}

}  // namespace tavrin
