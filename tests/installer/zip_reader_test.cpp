#include "installer/zip_reader.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "sys/crypto.hpp"
#include "tests/installer/zip_builder.hpp"

namespace tavrin {
namespace {

using test::buildZip;
using test::ZipItem;

std::string randomText(std::size_t size, unsigned seed) {
  std::mt19937 engine(seed);
  std::string text(size, '\0');
  for (auto& c : text) c = static_cast<char>(engine());
  return text;
}

// Everything an archive holds, read through the reader; the first error when any.
Result<std::vector<std::pair<std::string, std::string>>> readEverything(const std::string& zip) {
  auto reader = ZipReader::open(sys::bytesOf(zip));
  if (!reader) return std::unexpected(reader.error());
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : reader->entries()) {
    auto content = reader->readAll(entry, 1 << 30);
    if (!content) return std::unexpected(content.error());
    files.emplace_back(entry.name, std::move(*content));
  }
  return files;
}

TEST(ZipReader, ReadsEveryKindOfEntryAPackageUses) {
  const std::string big = randomText(300'000, 1);  // several 64 KiB pieces either way
  const std::string repetitive(200'000, 'a');      // deflates to a small fraction
  const std::vector<ZipItem> items = {
      {.name = "pkg/stored.bin", .content = big, .deflate = false},
      {.name = "pkg/deflated.bin", .content = big, .deflate = true},
      {.name = "pkg/repetitive.txt", .content = repetitive, .deflate = true},
      {.name = "pkg/described.bin", .content = big, .deflate = true, .descriptor = true},
      {.name = "pkg/stored-described", .content = "tiny", .deflate = false, .descriptor = true},
      {.name = "pkg/empty", .content = "", .deflate = true},
      {.name = "pkg/", .content = ""},
  };
  auto files = readEverything(buildZip(items));
  ASSERT_TRUE(files) << files.error().message;
  ASSERT_EQ(files->size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ((*files)[i].first, items[i].name);
    EXPECT_EQ((*files)[i].second, items[i].content) << items[i].name;
  }
  auto reader = ZipReader::open(sys::bytesOf(buildZip(items)));
  ASSERT_TRUE(reader);
  EXPECT_TRUE(reader->entries().back().directory);
  EXPECT_FALSE(reader->entries().front().directory);
}

// Where the data of the one entry named "a.bin" begins.
constexpr std::size_t kDataStart = 30 + 5;

TEST(ZipReader, RefusesDamagedArchivesWithoutCrashing) {
  const std::string content = randomText(100'000, 2);
  const std::string stored = buildZip({{.name = "a.bin", .content = content, .deflate = false}});
  const std::string deflated = buildZip({{.name = "a.bin", .content = content}});
  const std::size_t storedDirectory = stored.size() - 22 - 46 - 5;
  const std::size_t deflatedDirectory = deflated.size() - 22 - 46 - 5;

  struct Case {
    const char* what;
    std::string archive;
    std::function<void(std::string&)> damage;
  };
  const Case cases[] = {
      {"empty buffer", "", [](std::string& z) { z.clear(); }},
      {"not a zip", "", [](std::string& z) { z = std::string(5000, 'x'); }},
      {"cut in the middle", stored, [](std::string& z) { z.resize(z.size() / 2); }},
      {"end record cut", stored, [](std::string& z) { z.resize(z.size() - 1); }},
      {"flipped stored byte", stored, [](std::string& z) { z[kDataStart + 500] ^= 0x40; }},
      {"flipped deflated byte", deflated, [](std::string& z) { z[kDataStart + 500] ^= 0x40; }},
      {"deflated data cut short", deflated,
       [=](std::string& z) {  // compressed size in the directory says less than there is
         z[deflatedDirectory + 20] = 10;
         z[deflatedDirectory + 21] = z[deflatedDirectory + 22] = z[deflatedDirectory + 23] = 0;
       }},
      {"wrong CRC in directory", stored, [=](std::string& z) { z[storedDirectory + 16] ^= 1; }},
      {"declared size too small", stored,
       [=](std::string& z) {
         z[storedDirectory + 24] ^= 1;  // uncompressed differs from compressed
       }},
      {"deflated size differs from declared", deflated,
       [=](std::string& z) { z[deflatedDirectory + 25] ^= 0x01; }},
      {"compressed size beyond the archive", stored,
       [=](std::string& z) { z[storedDirectory + 23] = 0x7F; }},
      {"local header offset beyond the archive", stored,
       [=](std::string& z) { z[storedDirectory + 45] = 0x7F; }},
      {"local header signature", stored, [](std::string& z) { z[0] = 'X'; }},
      {"unknown method", stored, [=](std::string& z) { z[storedDirectory + 10] = 12; }},
      {"encrypted entry", stored, [=](std::string& z) { z[storedDirectory + 8] |= 1; }},
      {"directory offset wrong", stored, [](std::string& z) { z[z.size() - 22 + 16] = 0x7F; }},
      {"entry count larger than the directory", stored,
       [](std::string& z) { z[z.size() - 22 + 8] = z[z.size() - 22 + 10] = 9; }},
      {"split archive", stored, [](std::string& z) { z[z.size() - 22 + 4] = 1; }},
      {"ZIP64 marker", stored,
       [](std::string& z) {
         for (int i = 0; i < 4; ++i) z[z.size() - 22 + 16 + i] = static_cast<char>(0xFF);
       }},
  };
  for (const auto& c : cases) {
    std::string archive = c.archive;
    c.damage(archive);
    auto files = readEverything(archive);
    EXPECT_FALSE(files) << c.what;
  }
}

TEST(ZipReader, FindsTheEndRecordBehindACommentThatContainsItsSignature) {
  std::string zip = buildZip({{.name = "a", .content = "hello"}});
  // A comment holding a fake end record signature: the real record is the one whose comment
  // reaches exactly to the end.
  const std::string comment = std::string("PK\x05\x06", 4) + std::string(30, 'z');
  zip[zip.size() - 2] = static_cast<char>(comment.size());
  zip += comment;
  auto files = readEverything(zip);
  ASSERT_TRUE(files) << files.error().message;
  EXPECT_EQ(files->at(0).second, "hello");
}

TEST(ZipReader, ReadAllRefusesAnEntryBeyondTheLimit) {
  const std::string zip = buildZip({{.name = "a", .content = std::string(1000, 'q')}});
  auto reader = ZipReader::open(sys::bytesOf(zip));
  ASSERT_TRUE(reader);
  EXPECT_FALSE(reader->readAll(reader->entries().at(0), 999));
  EXPECT_TRUE(reader->readAll(reader->entries().at(0), 1000));
}

}  // namespace
}  // namespace tavrin
