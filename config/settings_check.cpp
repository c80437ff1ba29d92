#include "config/settings_check.hpp"

#include "config/peer_uri.hpp"
#include "config/text.hpp"

namespace tavrin {

namespace {

std::unexpected<Error> refuse(std::string why) {
  return std::unexpected(Error::user(std::move(why)));
}

}  // namespace

Result<void> checkNickname(std::string_view nickname) {
  // Counts code points, not bytes: 32 Chinese characters of three bytes each take 96 bytes and
  // still pass.
  if (codePointCount(nickname) > nicknameLimit) {
    return refuse("昵称太长了，最多 " + std::to_string(nicknameLimit) + " 个字");
  }
  return {};
}

Result<void> checkPeerList(const std::vector<std::string>& peers) {
  if (peers.size() > peerCountLimit) {
    return refuse("节点太多了，最多 " + std::to_string(peerCountLimit) + " 个");
  }
  for (const auto& peer : peers) {
    if (auto checked = checkPeerUri(peer); !checked) return checked;
  }
  return {};
}

Result<void> checkMirrorList(const std::vector<std::string>& mirrors) {
  if (mirrors.size() > mirrorCountLimit) {
    return refuse("自定义镜像太多了，最多 " + std::to_string(mirrorCountLimit) + " 个");
  }
  for (const auto& mirror : mirrors) {
    if (!mirror.starts_with("https://") && !mirror.starts_with("http://")) {
      return refuse("镜像地址要以 https:// 开头");
    }
    if (mirror.size() > mirrorUriLimit) {
      return refuse("镜像地址太长了（最多 " + std::to_string(mirrorUriLimit) + " 个字符）：" +
                    tavrin::quoted(mirror));
    }
  }
  return {};
}

Result<void> checkNodeCheckList(const std::vector<std::string>& uris) {
  if (uris.size() > nodeCheckLimit) {
    return refuse("一次最多体检 " + std::to_string(nodeCheckLimit) + " 个节点");
  }
  for (const auto& uri : uris) {
    if (auto checked = checkPeerUri(uri); !checked) return checked;
  }
  return {};
}

}  // namespace tavrin
