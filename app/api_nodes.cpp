#include <algorithm>

#include "app/endpoints.hpp"
#include "app/reply.hpp"
#include "config/node_candidates.hpp"
#include "config/peer_uri.hpp"
#include "config/settings_check.hpp"

namespace tavrin {

namespace {

// Every candidate in table order, then the configured peers that are not candidates, each once.
// The stored peers come from a file other accounts may be able to write: only addresses a core
// may be given are tested, and the list stays within what one check tests.
std::vector<std::string> defaultCheckList(App& app) {
  std::vector<std::string> uris = defaultPeers();
  std::vector<std::string> peers = app.config.copy().peers;
  for (auto& peer : peers) {
    if (uris.size() == nodeCheckLimit) break;
    if (!checkPeerUri(peer)) continue;
    if (std::ranges::find(uris, peer) == uris.end()) uris.push_back(std::move(peer));
  }
  return uris;
}

}  // namespace

Reply apiNodesCheck(App& app, const Request& request) {
  std::vector<std::string> uris;
  if (auto body = readJsonBody(request.body); body && body->is_object()) {
    auto found = body->find("uris");
    if (found != body->end() && found->is_array()) {
      for (const auto& uri : *found) {
        if (uri.is_string()) uris.push_back(uri.get<std::string>());
      }
    }
  }
  if (uris.empty()) {
    uris = defaultCheckList(app);
  } else if (auto checked = checkNodeCheckList(uris); !checked) {
    return fail(checked.error().message);
  }
  if (auto started = app.core.CheckNodes(uris); !started) return fail(started.error().message);
  return okReply();
}

Reply apiNodesUse(App& app, const Request&) {
  // The rows name what was tested; only addresses a core may be given become peers, the fastest
  // ones up to the list's limit.
  std::vector<std::string> working;
  for (auto& uri : okNodes(app.core.nodes().results())) {
    if (working.size() < peerCountLimit && checkPeerUri(uri)) working.push_back(std::move(uri));
  }
  if (working.empty()) return fail("体检里没有能用的节点，先别改");
  {
    auto config = app.config.lock();
    config->peers = working;
    (void)config.save();
  }
  return writeJSON(nlohmann::json{{"ok", true}, {"peers", working}});
}

}  // namespace tavrin
