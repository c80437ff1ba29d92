#include <condition_variable>
#include <mutex>

#include "app/endpoints.hpp"
#include "app/reply.hpp"

namespace tavrin {

Reply apiQuit(App& app, const Request&) {
  app.background.spawn([&app](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // Interrupted only when the group is torn down (tests); the program itself never stops it.
    if (wake.wait_for(lock, stop, app.quitDelay, [] { return false; })) return;
    if (!stop.stop_requested()) app.shutdown();
  });
  return okReply();
}

Reply apiBye(App& app, const Request&) {
  app.heartbeat.bye(wallClockMs());
  return Reply{.status = 204};
}

Reply apiWin(App& app, const Request& request) {
  if (app.windowOp(request.queryValue("op").value_or(""))) return okReply();
  return writeJSON(nlohmann::json{{"native", false}}, 409);
}

}  // namespace tavrin
