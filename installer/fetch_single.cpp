#include "installer/fetch_single.hpp"

#include <thread>

#include "installer/mirrors.hpp"

namespace tavrin {

namespace {

using Clock = std::chrono::steady_clock;

// Averages the rate over windows a little longer than the page's poll, so the shown speed
// neither jumps with every read nor lags by seconds.
class SpeedWindow {
 public:
  explicit SpeedWindow(std::chrono::milliseconds length) : length_(length) {}

  // The first window opens when the response is in: the wait for it is no part of the speed.
  void open() {
    start_ = Clock::now();
    bytes_ = 0;
  }

  // The sample once the window is full, then a new window starts.
  std::optional<double> add(int64_t bytes) {
    bytes_ += bytes;
    const auto now = Clock::now();
    if (now - start_ <= length_) return std::nullopt;
    const double sample =
        static_cast<double>(bytes_) / std::chrono::duration<double>(now - start_).count();
    start_ = now;
    bytes_ = 0;
    return sample;
  }

 private:
  std::chrono::milliseconds length_;
  Clock::time_point start_ = Clock::now();
  int64_t bytes_ = 0;
};

}  // namespace

Error tooLargeError(int64_t maxBytes) {
  return Error::user("文件超过 " + std::to_string(maxBytes >> 20) + " MiB，不对劲");
}

Result<Package> fetchSingle(const FetchContext& context, std::stop_token stop,
                            const std::string& url) {
  sys::HttpRequest request{
      .url = url,
      .headers = {{"User-Agent", std::string(kUserAgent)}},
      .headersTimeout = context.timings.headersWatchdog,
      .readTimeout = context.timings.readWatchdog,
  };
  int status = 0;
  int64_t declared = -1;
  bool tooLarge = false;
  Package buffer;
  SpeedWindow window(context.timings.speedWindow);

  auto onHeaders = [&](const sys::HttpResponse& response) {
    status = response.status;
    if (status != 200) return false;
    declared = response.contentLength.value_or(-1);
    if (declared > context.maxBytes) {
      tooLarge = true;
      return false;
    }
    if (declared > 0) buffer.reserve(static_cast<std::size_t>(declared));
    context.set([declared](DownloadStatus& s) { s.total = declared; });
    window.open();
    return true;
  };
  auto onBody = [&](std::span<const std::byte> piece) {
    if (static_cast<int64_t>(buffer.size() + piece.size()) > context.maxBytes) {
      tooLarge = true;
      return false;
    }
    buffer.insert(buffer.end(), piece.begin(), piece.end());
    if (context.slow) std::this_thread::sleep_for(context.timings.slowPause);
    const auto got = static_cast<int64_t>(buffer.size());
    const auto sample = window.add(static_cast<int64_t>(piece.size()));
    context.set([&](DownloadStatus& s) {
      if (sample) s.speed = blendSpeed(s.speed, *sample);
      s.got = got;
      if (declared > 0) s.pct = static_cast<double>(got) * kDownloadShare / declared;
    });
    return true;
  };

  auto response = context.http.send(request, stop, onHeaders, onBody);
  if (tooLarge) return std::unexpected(tooLargeError(context.maxBytes));
  const auto received = static_cast<int64_t>(buffer.size());
  if (!response) {
    // A server that closes in order before the declared length sent a short body; a reset
    // connection stays a network fault ("连接被重置").
    if (response.error().kind == ErrorKind::truncated && status == 200) {
      return std::unexpected(Error::user("下载不完整"));
    }
    return std::unexpected(response.error());
  }
  if (status != 200)
    return std::unexpected(Error::of(ErrorKind::http, "HTTP " + std::to_string(status)));
  if (declared >= 1 && declared != received) return std::unexpected(Error::user("下载不完整"));
  return buffer;
}

}  // namespace tavrin
