#pragma once
// Reads a zip archive that sits whole in memory: the central directory, then each entry on demand.
//
// Only what release packages use is supported: stored and deflated entries, with or without data
// descriptors. Every entry is checked against its CRC-32 and its declared sizes while it is read.
// Anything else (encryption, other methods, ZIP64, multi-disk archives) and every inconsistency
// is an error value; no input, however broken, makes the reader read outside the buffer.
//
// The reader keeps a view of the buffer: the buffer must outlive it. It holds no other state, so
// several threads may read entries of one reader at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "sys/error.hpp"

namespace tavrin {

struct ZipEntry {
  std::string name;  // the stored path, as raw bytes
  bool directory = false;
  uint16_t method = 0;  // 0 stored, 8 deflated
  uint16_t flags = 0;
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t size = 0;
  uint64_t localHeaderOffset = 0;
};

// Receives an entry's content piece by piece; an error stops the read and is returned as is.
using ZipSink = std::function<Result<void>(std::span<const std::byte>)>;

class ZipReader {
 public:
  // Reads the directory. Errors name what is wrong in a few words (no end record, directory
  // outside the archive, ...).
  [[nodiscard]] static Result<ZipReader> open(std::span<const std::byte> archive);

  [[nodiscard]] const std::vector<ZipEntry>& entries() const { return entries_; }

  // Streams the entry's uncompressed content into the sink in pieces of at most 64 KiB. Fails
  // when the data is damaged, longer or shorter than declared, or its CRC-32 differs; pieces
  // already delivered then stay delivered.
  [[nodiscard]] Result<void> read(const ZipEntry& entry, const ZipSink& sink) const;

  // The whole content at once; refused beyond `limit` bytes of declared size.
  [[nodiscard]] Result<std::string> readAll(const ZipEntry& entry, uint64_t limit) const;

 private:
  ZipReader(std::span<const std::byte> archive, std::vector<ZipEntry> entries)
      : archive_(archive), entries_(std::move(entries)) {}

  std::span<const std::byte> archive_;
  std::vector<ZipEntry> entries_;
};

}  // namespace tavrin
