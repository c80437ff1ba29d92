// The package digests, the one place to change when the EasyTier version moves.
//
// EasyTier publishes no checksums with its releases, so each value must be taken by hand: download
// the asset from the release page over HTTPS, run `sha256sum` on it, and compare with a second
// download from another network before writing the 64 lower-case hexadecimal characters here.
// A row left empty makes the installer refuse that package ("不认识 … 这个安装包，不敢装"); never
// put a value here that was not computed from the real file.

#include "installer/digests.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

namespace tavrin {

namespace {

constexpr std::pair<std::string_view, std::string_view> kAssetDigests[] = {
    {"easytier-windows-x86_64-v2.6.4.zip", ""},
    {"easytier-linux-x86_64-v2.6.4.zip", ""},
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
