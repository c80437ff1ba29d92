#include "app/endpoints.hpp"
#include "app/reply.hpp"
#include "sys/account.hpp"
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
  const std::string op = request.queryValue("op").value_or("");
  if (app.windowOp(op)) return okReply();
  // A second start asks for the page while no window of our own shows it. That start has no key
  // to give a browser, so this instance opens the new window itself.
  if (op == "show" && app.openBrowserWindow && app.openBrowserWindow()) return okReply();
  return writeJSON(nlohmann::json{{"native", false}}, 409);
}

Reply apiTicket(App& app, const Request& request) {
  // Every refusal looks the same as the guard's: nothing tells a used ticket from a made-up one.
  auto body = readJsonBody(request.body);
  if (!body || !body->is_object() || !body->contains("ticket") || !(*body)["ticket"].is_string()) {
    return plainText(403, "forbidden");
  }
  // A browser window's command line, ticket included, can be read by every account (Linux's
  // /proc): another account could ask for a window (the hand-off needs no key) and race the page
  // for its ticket. Only root and the player may trade one.
  if (auto account = app.requestAccount(request);
      account && *account != 0 && account != sys::startingUserId()) {
    return plainText(403, "forbidden");
  }
  auto key = app.apiKey.redeem((*body)["ticket"].get<std::string>());
  if (!key) return plainText(403, "forbidden");
  return writeJSON(nlohmann::json{{"key", *key}});
}

}  // namespace tavrin
