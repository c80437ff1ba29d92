// Reinstalling the core, testing the download mirrors and choosing one.
#include <algorithm>

#include "app/endpoints.hpp"
#include "app/reply.hpp"
#include "installer/downloader.hpp"

namespace tavrin {

namespace {

struct MirrorChoice {
  std::string mode;
  bool restart = false;
};

// A body that cannot be read, or a field of another type, counts as absent.
MirrorChoice readMirrorChoice(std::string_view body) {
  MirrorChoice choice;
  auto json = readJsonBody(body);
  if (!json || !json->is_object()) return choice;
  if (auto mode = json->find("mode"); mode != json->end() && mode->is_string()) {
    choice.mode = mode->get<std::string>();
  }
  if (auto restart = json->find("restart"); restart != json->end() && restart->is_boolean()) {
    choice.restart = restart->get<bool>();
  }
  return choice;
}

}  // namespace

Reply apiDownload(App& app, const Request&) {
  if (app.roomRunning()) return fail("先退出房间再重装内核");
  app.downloader.Start();
  return okReply();
}

Reply apiMirrorTest(App& app, const Request&) {
  // A second request while probes run starts another full set beside the first.
  auto spawned = app.background.spawn(
      [&downloader = app.downloader](std::stop_token stop) { downloader.ProbeAll(stop); });
  if (!spawned) return fail(spawned.error().message);
  return okReply();
}

Reply apiMirrorSet(App& app, const Request& request) {
  const MirrorChoice choice = readMirrorChoice(request.body);
  const auto mirrors = app.downloader.allMirrors();
  const bool known = choice.mode == "auto" || std::ranges::any_of(mirrors, [&](const Mirror& m) {
                       return m.id == choice.mode;
                     });
  if (!known) return fail("没有这个镜像");
  {
    auto config = app.config.lock();
    config->mirrorMode = choice.mode;
    (void)config.save();  // a failed save keeps the old file whole; memory has the new mode
  }
  // A download under way or failed starts again from the chosen mirror; an unpacking in progress
  // is never interrupted, and an installed core is left alone.
  const std::string state = app.downloader.Snapshot().state;
  if (choice.restart && !app.core.Installed() && state != "extracting") app.downloader.Start();
  return okReply();
}

}  // namespace tavrin
