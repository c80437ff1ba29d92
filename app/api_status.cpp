#include "app/endpoints.hpp"
#include "app/reply.hpp"
#include "sys/clock.hpp"
#include "winhost/window.hpp"

namespace tavrin {

namespace {

constexpr std::size_t statusLogLines = 80;

template <class List>
nlohmann::ordered_json listOrNull(const List& list) {
  return list.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(list);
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

  // Written in ascending key order, as every map reply.
  nlohmann::ordered_json status;
  status["code"] = room.code;
  status["download"] = std::move(download);
  status["error"] = room.lastErr;
  status["host"] = room.isHost;
  status["installed"] = installed;
  status["logs"] = listOrNull(room.logs);
  status["mirrors"] = std::move(mirrors);
  status["my_ip"] = room.myIP;
  status["native"] = native;
  status["nodes"] = std::move(nodes);
  status["notes"] = listOrNull(room.notes);
  status["peers"] =
      room.peers ? nlohmann::ordered_json(*room.peers) : nlohmann::ordered_json(nullptr);
  status["raw_peers"] = room.rawPeers;
  status["running"] = room.running;
  status["settings"] = configJson(settings);
  status["uptime"] = room.uptimeSeconds;
  status["version"] = TAVRIN_VERSION;
  return writeJSON(status);
}

}  // namespace tavrin
