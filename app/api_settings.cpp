#include "app/endpoints.hpp"
#include "app/reply.hpp"
#include "config/node_candidates.hpp"
#include "config/text.hpp"

namespace tavrin {

namespace {

// Trims every entry and drops the ones left empty.
std::vector<std::string> cleanList(const std::vector<std::string>& entries) {
  std::vector<std::string> cleaned;
  for (const auto& entry : entries) {
    auto trimmed = trimSpace(entry);
    if (!trimmed.empty()) cleaned.emplace_back(trimmed);
  }
  return cleaned;
}

}  // namespace

Reply apiSettings(App& app, const Request& request) {
  auto body = readJsonBody(request.body);
  if (!body) return fail("格式不对");
  auto sent = parseConfigStrict(*body);
  if (!sent) return fail(sent.error().message);

  auto peers = cleanList(sent->peers);
  for (const auto& peer : peers) {
    if (peer.find("://") == std::string::npos) {
      return fail("节点地址要带协议，比如 tcp://1.2.3.4:11010");
    }
  }

  auto config = app.config.lock();
  if (auto nickname = trimSpace(sent->nickname); !nickname.empty()) {
    config->nickname = std::string(nickname);
  }
  config->peers = peers.empty() ? defaultPeers() : std::move(peers);
  config->fixFirewall = sent->fixFirewall;
  config->extraArgs = sent->extraArgs;

  // Checked after the changes above on purpose: those stay in effect (unsaved) when only the
  // mirror list is wrong, so the page can point at the one field to fix.
  auto mirrors = cleanList(sent->customMirrors);
  for (const auto& mirror : mirrors) {
    if (!mirror.starts_with("https://") && !mirror.starts_with("http://")) {
      return fail("镜像地址要以 https:// 开头");
    }
  }
  config->customMirrors = std::move(mirrors);
  (void)config.save();  // a failed save keeps the old file whole; memory has the new values
  return okReply();
}

}  // namespace tavrin
