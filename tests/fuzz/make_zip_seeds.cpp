// Writes the fuzzer's starting archives: every kind of entry the reader knows, so mutations start
// from the interesting places.
//
//   make_zip_seeds FOLDER

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tests/installer/zip_builder.hpp"

// Builds five small archives in memory with buildZip and writes each under its own name into the
// folder given as the sole argument, creating the folder first if needed. Wrong usage returns 2.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_zip_seeds FOLDER\n";
    return 2;
  }
  using tavrin::test::buildZip;
  using tavrin::test::ZipItem;
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  // The repeated word gives deflate matches to encode.
  const std::string text = "easytier core stand-in, repeated repeated repeated repeated";
  // The last archive mixes a folder entry, a backslash separator, an empty file and a name that
  // climbs out of the folder.
  const std::vector<std::pair<std::string, std::string>> seeds = {
      {"empty.zip", buildZip({})},
      {"stored.zip", buildZip({{.name = "a.bin", .content = text, .deflate = false}})},
      {"deflated.zip", buildZip({{.name = "a.txt", .content = text}})},
      {"descriptor.zip",
       buildZip({{.name = "d.bin", .content = text, .descriptor = true},
                 {.name = "s.bin", .content = text, .deflate = false, .descriptor = true}})},
      {"package.zip",
       buildZip({{.name = "pkg/", .content = ""},
                 {.name = "pkg/easytier-core", .content = text},
                 {.name = "pkg\\easytier-cli", .content = text, .deflate = false},
                 {.name = "pkg/easytier-web", .content = ""},
                 {.name = "../x", .content = "x"}})},
  };
  for (const auto& [name, bytes] : seeds) {
    // Binary mode stops Windows from expanding newline bytes, which would shift the archive's
    // offsets.
    std::ofstream(folder / name, std::ios::binary) << bytes;
  }
  return 0;
}
