#include "installer/package.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "installer/zip_reader.hpp"
#include "sys/crypto.hpp"
#include "sys/file.hpp"
#include "sys/os.hpp"
#include "sys/path_text.hpp"
#include "sys/trusted_folder.hpp"

namespace tavrin {

namespace {

// Each file is unpacked into memory before it replaces the old one; a release program is a few
// tens of MiB, so this only stops a damaged directory from asking for gigabytes.
constexpr uint64_t kMaxProgramBytes = 256ull << 20;

// The last component of a stored path; packages made on Windows may use "\" as the separator.
std::string_view baseName(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// An unneeded file, or the temporary twin of a file that was being replaced when the program
// ended (see sys::writeFileAtomically).
bool leftover(std::string_view name) { return unneeded(name) || name.ends_with(".tmp"); }

// A colon would make Windows read the name as a drive ("C:x", which leaves the folder) or as a
// stream of another file ("a.exe:x"); no release file has one.
bool skipped(std::string_view name) {
  return name.empty() || name == "." || name.find("..") != std::string_view::npos ||
         name.find(':') != std::string_view::npos || unneeded(name);
}

}  // namespace

std::string assetName(std::string_view osWord, std::string_view version) {
  return "easytier-" + std::string(osWord) + "-x86_64-" + std::string(version) + ".zip";
}

std::string coreProgramName() { return "easytier-core" + std::string(sys::executableSuffix()); }
std::string cliProgramName() { return "easytier-cli" + std::string(sys::executableSuffix()); }

bool coreInstalled(const std::filesystem::path& coreDir) {
  std::error_code ignored;
  const auto core = coreDir / sys::pathFromUtf8(coreProgramName());
  const auto cli = coreDir / sys::pathFromUtf8(cliProgramName());
  return std::filesystem::is_regular_file(core, ignored) &&
         std::filesystem::is_regular_file(cli, ignored);
}

bool unneeded(std::string_view name) {
  constexpr std::string_view prefix = "easytier-web";
  if (name.size() < prefix.size()) return false;
  return std::ranges::equal(name.substr(0, prefix.size()), prefix, [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

void cleanCore(const std::filesystem::path& coreDir) {
  // A folder that others can change (or a link to somewhere else) is left alone: removing files
  // there as root would act on a place somebody else chose. Starting from it is refused anyway.
  if (!sys::isTrustedFolder(coreDir)) return;
  std::error_code error;
  std::filesystem::directory_iterator it(coreDir, error);
  if (error) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return;
    std::error_code ignored;
    if (it->is_directory(ignored)) continue;
    if (leftover(sys::pathToUtf8(it->path().filename()))) {
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

Result<void> knownAsset(const DigestTable& digests, std::string_view name) {
  if (digests.contains(name)) return {};
  return std::unexpected(Error::user("不认识 " + std::string(name) + " 这个安装包，不敢装"));
}

Result<void> verifyAsset(const DigestTable& digests, std::string_view name,
                         std::span<const std::byte> data) {
  if (auto known = knownAsset(digests, name); !known) return known;
  auto expected = digests.find(name);
  if (sys::toHex(sys::sha256(data)) != expected->second) {
    return std::unexpected(Error::user(
        "下载到的内核和官方发布的对不上（可能镜像出了问题），已经丢掉了。换个镜像重新下载试试"));
  }
  return {};
}

Result<void> unpackPackage(std::span<const std::byte> data, const std::filesystem::path& coreDir,
                           std::string_view version) {
  auto archive = ZipReader::open(data);
  if (!archive) return std::unexpected(Error::user("压缩包坏了：" + archive.error().message));

  // The programs run as root / administrator: only administrators may change their folder.
  if (auto trusted = sys::makeTrustedFolder(coreDir); !trusted) {
    const auto& why = trusted.error();
    return std::unexpected(Error::of(ErrorKind::io, why.message, why.detail));
  }

  for (const ZipEntry& entry : archive->entries()) {
    if (entry.directory) continue;
    const std::string_view name = baseName(entry.name);
    if (skipped(name)) continue;
    auto content = archive->readAll(entry, kMaxProgramBytes);
    if (!content) return std::unexpected(content.error());
    const auto target = coreDir / sys::pathFromUtf8(name);
    auto written = sys::writeFileAtomically(target, *content, sys::FileMode::executable);
    if (!written) {
      const auto& why = written.error();
      return std::unexpected(
          Error::of(ErrorKind::io, "写不进 " + std::string(name) + "：" +
                                       (why.detail.empty() ? why.message : why.detail) +
                                       "（内核是不是还开着？）"));
    }
  }
  // Nothing reads it back; it only tells a person which release is in the folder.
  (void)sys::writeFileAtomically(coreDir / "VERSION.txt", std::string(version) + "\n");

  std::error_code ignored;
  if (!std::filesystem::is_regular_file(coreDir / sys::pathFromUtf8(coreProgramName()), ignored)) {
    return std::unexpected(Error::user("解压完了但没找到 easytier-core，安装包结构可能变了"));
  }
  return {};
}

}  // namespace tavrin
