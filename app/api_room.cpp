/*
 * Creates, joins and leaves rooms. Creating and joining both read the optional fields, store the
 * nickname in memory, settle on a code and pass it to one shared start, which differs only in the
 * host flag. The settings are saved only after the core has started, so a refused start leaves the
 * new nickname in memory but unsaved.
 */
#include "app/endpoints.hpp"
#include "app/reply.hpp"
#include "config/room_code.hpp"
#include "config/text.hpp"

namespace tavrin {

namespace {

constexpr std::size_t nicknameLimit = 20;  // code points
constexpr std::size_t recentLimit = 5;

struct JoinRequest {
  std::string code;
  std::string nickname;
};

// An unreadable body counts as an empty request: creating a room needs nothing from it.
JoinRequest readJoinRequest(const Request& request) {
  JoinRequest join;
  auto body = readJsonBody(request.body);
  if (!body || !body->is_object()) return join;
  // A missing field or one that is not text leaves the member empty.
  auto text = [&](const char* key, std::string& field) {
    auto found = body->find(key);
    if (found != body->end() && found->is_string()) field = found->get<std::string>();
  };
  text("code", join.code);
  text("nickname", join.nickname);
  return join;
}

// Newest first, no duplicates of it, at most five.
void rememberCode(Config& config, const std::string& code) {
  std::vector<std::string> recent{code};
  for (const auto& old : config.recentCodes) {
    if (recent.size() == recentLimit) break;
    // Joining A with B, A, C stored gives A, B, C. With five other codes stored, the last one
    // falls out.
    if (old != code) recent.push_back(old);
  }
  config.recentCodes = std::move(recent);
}

Reply startRoom(App& app, const std::string& code, bool isHost) {
  // Started before the code is remembered, so a failed start never enters the recent list.
  if (auto started = app.core.Start(code, isHost); !started) return fail(started.error().message);
  {
    auto config = app.config.lock();
    rememberCode(*config, code);
    (void)config.save();
  }
  return writeJSON(nlohmann::json{{"code", code}});
}

}  // namespace

void setNick(App& app, std::string_view nickname) {
  auto trimmed = trimSpace(nickname);
  if (trimmed.empty()) return;
  // The temporary lock lasts until the end of this statement, which covers the assignment. Cutting
  // by code points keeps a multi-byte character whole.
  app.config.lock()->nickname = std::string(firstCodePoints(trimmed, nicknameLimit));
}

Reply apiCreate(App& app, const Request& request) {
  auto join = readJoinRequest(request);
  setNick(app, join.nickname);
  auto code = newRoomCode();
  if (!code) return fail(code.error().message);
  return startRoom(app, *code, true);
}

Reply apiJoin(App& app, const Request& request) {
  auto join = readJoinRequest(request);
  setNick(app, join.nickname);  // before the code is looked at: a typo keeps the new name
  // The normalized form is the one checked, started and remembered.
  auto code = normalizeCode(join.code);
  if (!validCode(code)) return fail("房间码是 6 位字母数字，再核对一下");
  return startRoom(app, code, false);
}

Reply apiLeave(App& app, const Request&) {
  app.core.Leave();
  return okReply();
}

}  // namespace tavrin
