#include "app/static_files.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace tavrin {
namespace {

const std::filesystem::path kUiDir = std::filesystem::path(TAVRIN_SOURCE_DIR) / "ui";

std::string readSource(const std::string& relative) {
  std::ifstream in(kUiDir / relative, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read ui/" << relative;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string header(const Reply& reply, const std::string& name) {
  for (const auto& [key, value] : reply.headers) {
    if (key == name) return value;
  }
  return "(absent)";
}

TEST(StaticFiles, ServesEachKindOfFileByteForByteWithItsType) {
  struct Case {
    std::string path;
    std::string type;
  };
  const Case cases[] = {
      {"fonts/bsc-500.woff2", "font/woff2"},
      {"fonts/bsc-700.woff2", "font/woff2"},
      {"fonts/OFL.txt", "text/plain; charset=utf-8"},
      {"favicon.ico", "image/x-icon"},
      {"icons/256.png", "image/png"},
      {"icons/512.png", "image/png"},
      {"manifest.webmanifest", "application/manifest+json"},
  };
  for (const auto& c : cases) {
    auto reply = staticFile("/" + c.path);
    ASSERT_TRUE(reply) << c.path;
    EXPECT_EQ(reply->status, 200) << c.path;
    EXPECT_EQ(header(*reply, "Content-Type"), c.type) << c.path;
    std::string source = readSource(c.path);
    ASSERT_FALSE(source.empty()) << c.path;
    // Compared as a whole: a file cut short, padded or shifted by even one byte fails here.
    EXPECT_TRUE(reply->body == source) << c.path << ": " << reply->body.size() << " bytes served, "
                                       << source.size() << " in ui/";
  }
}

// The embedded table and the folder agree both ways, so a file added to ui/ is served and a
// removed one is gone after the next build.
TEST(StaticFiles, EmbedsExactlyTheFilesUnderUi) {
  std::set<std::string> onDisk;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kUiDir)) {
    if (entry.is_regular_file()) {
      onDisk.insert(entry.path().lexically_relative(kUiDir).generic_string());
    }
  }
  std::set<std::string> embedded;
  for (const auto& file : embeddedFiles()) {
    embedded.emplace(file.path);
    EXPECT_TRUE(file.data == readSource(std::string(file.path))) << file.path;
  }
  EXPECT_EQ(embedded, onDisk);
}

// The manifest is parsed by the browser, which drops it silently when it is not valid JSON; its
// icons must be served and be the size they claim.
TEST(StaticFiles, ManifestIconsAreServedAtTheirDeclaredSizes) {
  auto manifest = staticFile("/manifest.webmanifest");
  ASSERT_TRUE(manifest);
  auto json = nlohmann::json::parse(manifest->body, nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(json.is_object()) << manifest->body;
  EXPECT_EQ(json.value("name", ""), "Tavrin 星桥舱");
  ASSERT_TRUE(json["icons"].is_array());
  ASSERT_FALSE(json["icons"].empty());
  for (const auto& icon : json["icons"]) {
    std::string src = icon.value("src", "");
    auto image = staticFile("/" + src);
    ASSERT_TRUE(image) << src;
    EXPECT_EQ(header(*image, "Content-Type"), icon.value("type", "")) << src;
    // A PNG's width and height are the big-endian words at bytes 16 and 20 (in the IHDR chunk).
    ASSERT_GE(image->body.size(), 24u) << src;
    auto word = [&](std::size_t at) {
      std::uint32_t value = 0;
      for (std::size_t i = 0; i < 4; ++i) {
        value = value << 8 | static_cast<unsigned char>(image->body[at + i]);
      }
      return value;
    };
    EXPECT_EQ(image->body.substr(1, 3), "PNG") << src;
    EXPECT_EQ(std::to_string(word(16)) + "x" + std::to_string(word(20)), icon.value("sizes", ""))
        << src;
  }
}

}  // namespace
}  // namespace tavrin
