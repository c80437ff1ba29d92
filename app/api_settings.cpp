#include "app/endpoints.hpp"
#include "app/reply.hpp"
#include "config/core_switches.hpp"
#include "config/node_candidates.hpp"
#include "config/settings_check.hpp"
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

  // Everything that can refuse the request whole is checked before anything changes.
  const auto nickname = trimSpace(sent->nickname);
  auto peers = cleanList(sent->peers);
  if (auto checked = checkNickname(nickname); !checked) return fail(checked.error().message);
  if (auto checked = checkPeerList(peers); !checked) return fail(checked.error().message);
  if (auto checked = checkCoreSwitches(sent->extraArgs); !checked) {
    return fail(checked.error().message);
  }

  auto config = app.config.lock();
  if (!nickname.empty()) config->nickname = std::string(nickname);
  config->peers = peers.empty() ? defaultPeers() : std::move(peers);
  config->fixFirewall = sent->fixFirewall;
  config->extraArgs = sent->extraArgs;

  // Checked after the changes above on purpose: those stay in effect (unsaved) when only the
  // mirror list is wrong, so the page can point at the one field to fix.
  auto mirrors = cleanList(sent->customMirrors);
  if (auto checked = checkMirrorList(mirrors); !checked) return fail(checked.error().message);
  config->customMirrors = std::move(mirrors);
  (void)config.save();  // a failed save keeps the old file whole; memory has the new values
  return okReply();
}

}  // namespace tavrin
