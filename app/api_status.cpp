#include <string_view>

#include "app/endpoints.hpp"
#include "app/reply.hpp"
#include "config/json_text.hpp"
#include "sys/clock.hpp"
#include "winhost/window.hpp"

namespace tavrin {

namespace {

constexpr std::size_t statusLogLines = 80;

// The members of an object's JSON text, without its braces (empty for an empty object).
std::string_view members(const std::string& objectText) {
  return std::string_view(objectText).substr(1, objectText.size() - 2);
}

}  // namespace

Reply apiStatus(App& app, const Request&) {
  app.heartbeat.poll(sys::awakeMilliseconds());

  // Each part is copied under its own lock, one after the other; the reply is written unlocked.
  RoomView room = app.core.view(statusLogLines);
  const bool installed = app.core.Installed();
  const bool native = nativeWindowShown();
  auto download = downloadJson(app.downloader.Snapshot());
  auto nodes = app.core.nodes().Snapshot();
  auto mirrors = mirrorsJson(app.downloader.Mirrors());
  Config settings = app.config.copy();

  // Written in ascending key order, as every map reply. The log and note lines come as text
  // written earlier, between the members written now.
  nlohmann::ordered_json beforeLogs;
  beforeLogs["code"] = room.code;
  beforeLogs["download"] = std::move(download);
  beforeLogs["error"] = room.lastErr;
  beforeLogs["host"] = room.isHost;
  beforeLogs["installed"] = installed;
  nlohmann::ordered_json beforeNotes;
  beforeNotes["mirrors"] = std::move(mirrors);
  beforeNotes["my_ip"] = room.myIP;
  beforeNotes["native"] = native;
  beforeNotes["nodes"] = std::move(nodes);
  nlohmann::ordered_json afterNotes;
  afterNotes["peers"] =
      room.peers ? nlohmann::ordered_json(*room.peers) : nlohmann::ordered_json(nullptr);
  afterNotes["raw_peers"] = room.rawPeers;
  afterNotes["running"] = room.running;
  afterNotes["settings"] = configJson(settings);
  afterNotes["uptime"] = room.uptimeSeconds;
  afterNotes["version"] = TAVRIN_VERSION;

  const std::string first = jsonText(beforeLogs);
  const std::string second = jsonText(beforeNotes);
  const std::string third = jsonText(afterNotes);
  const std::string logsText = app.logText.of(room.logs);
  const std::string notesText = app.noteText.of(room.notes);
  std::string text;
  text.reserve(first.size() + second.size() + third.size() + logsText.size() + notesText.size() +
               32);
  text.append("{")
      .append(members(first))
      .append(",\"logs\":")
      .append(logsText)
      .append(",")
      .append(members(second))
      .append(",\"notes\":")
      .append(notesText)
      .append(",")
      .append(members(third))
      .append("}");
  return writeJSONText(std::move(text));
}

}  // namespace tavrin
