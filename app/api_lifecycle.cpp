#include "app/endpoints.hpp"
#include "app/reply.hpp"
#include "sys/clock.hpp"

namespace tavrin {

Reply apiQuit(App& app, const Request&) {
  auto spawned = app.background.spawn([&app](std::stop_token stop) {
    // Interrupted only when the group is torn down (tests); the program itself never stops it.
    if (sleepFor(app.quitDelay, stop)) app.shutdown();
  });
  if (!spawned) return fail(spawned.error().message);
  return okReply();
}

Reply apiBye(App& app, const Request&) {
  app.heartbeat.bye(sys::awakeMilliseconds());
  return Reply{.status = 204};
}

Reply apiWin(App& app, const Request& request) {
  if (app.windowOp(request.queryValue("op").value_or(""))) return okReply();
  return writeJSON(nlohmann::json{{"native", false}}, 409);
}

}  // namespace tavrin
