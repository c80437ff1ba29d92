// The package digests, the one place to change when the EasyTier version moves.
//
// Each value is the SHA-256 `digest` that GitHub publishes for the release asset (shown on the
// release page and in the releases API), confirmed by an independent download of the asset when
// possible. To add a version, add its two rows with those values and change kCoreVersion in
// downloader.hpp. A row left empty makes the installer refuse that package before downloading
// ("不认识 … 这个安装包，不敢装").

#include "installer/digests.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

namespace tavrin {

namespace {

constexpr std::pair<std::string_view, std::string_view> kAssetDigests[] = {
    // 32657720 bytes
    {"easytier-windows-x86_64-v2.6.4.zip",
     "27af91e270e554709b048bd32327fefd2dfce5062ae1e8701af7550c6f525f84"},
    // 25506523 bytes
    {"easytier-linux-x86_64-v2.6.4.zip",
     "61b659eaedba658fa66fe47d17e1426cdd77e5d02fa15fed447bb4357c09dfd6"},
};

bool isDigest(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

DigestTable shippedDigests() {
  DigestTable table;
  for (const auto& [name, digest] : kAssetDigests) {
    if (isDigest(digest)) table.emplace(name, digest);
  }
  return table;
}

}  // namespace tavrin
