/*
 * Writes each entry's header and data to one string and its directory record to another, then
 * joins them and closes with the end record. The directory has to come last because it stores
 * where each entry starts. Numbers are written byte by byte, so the result does not depend on the
 * machine's byte order. Names go in unchecked, which lets tests build duplicates and climbing
 * paths.
 */
#pragma once
// Builds zip archives in memory for tests: stored or deflated entries, optionally with the sizes
// and CRC in a data descriptor after the data (as streaming zip writers do).

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrin::test {

struct ZipItem {
  std::string name;
  std::string content;
  // Ignored for names ending in a slash, which are stored as folders.
  bool deflate = true;
  bool descriptor = false;
};

inline std::string deflateRaw(const std::string& data) {
  z_stream stream{};
  // Negative window bits give raw deflate data without the zlib header and checksum, which is the
  // form zip entries hold.
  if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // Room for the worst case, so the single `deflate` call with Z_FINISH can complete.
  std::string out(deflateBound(&stream, data.size()), '\0');
  // zlib's input pointer is not const by default, though the input is only read.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // Runs before the status check so that the stream is freed even when this throws.
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

// Low byte first, as zip requires: 0x1234 becomes 34 12. Higher bits are dropped.
inline void put16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}
inline void put32(std::string& out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

inline std::string buildZip(const std::vector<ZipItem>& items) {
  std::string archive;
  std::string directory;
  for (const auto& item : items) {
    const bool folder = item.name.ends_with('/');
    const std::string data = item.deflate && !folder ? deflateRaw(item.content) : item.content;
    // Taken over the original content, not the deflated data, because readers check it after
    // unpacking.
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(item.content.data()),
                                    static_cast<uInt>(item.content.size())));
    const uint16_t method = item.deflate && !folder ? 8 : 0;
    const uint16_t flags = item.descriptor ? 0x08 : 0;
    // Must be read before the header is appended, as the directory points at the header's first
    // byte.
    const auto offset = static_cast<uint32_t>(archive.size());

    put32(archive, 0x04034b50);
    put16(archive, 20);
    put16(archive, flags);
    put16(archive, method);
    put16(archive, 0);     // time
    // Month 1 in the bits from 5 up and day 1 below: 1 * 32 + 1 = 0x21. A zero would be no valid
    // date.
    put16(archive, 0x21);  // date
    // With a descriptor the CRC and both sizes are zero here and follow the data instead; flag
    // 0x08 tells readers so.
    put32(archive, item.descriptor ? 0 : crc);
    put32(archive, item.descriptor ? 0 : static_cast<uint32_t>(data.size()));
    put32(archive, item.descriptor ? 0 : static_cast<uint32_t>(item.content.size()));
    put16(archive, static_cast<uint32_t>(item.name.size()));
    put16(archive, 0);
    archive += item.name;
    archive += data;
    if (item.descriptor) {
      put32(archive, 0x08074b50);
      put32(archive, crc);
      put32(archive, static_cast<uint32_t>(data.size()));
      put32(archive, static_cast<uint32_t>(item.content.size()));
    }

    put32(directory, 0x02014b50);
    put16(directory, (3 << 8) | 20);  // made on Unix
    put16(directory, 20);
    put16(directory, flags);
    put16(directory, method);
    put16(directory, 0);
    put16(directory, 0x21);
    // The directory holds the real values in both forms, so a reader that starts from it needs no
    // descriptor.
    put32(directory, crc);
    put32(directory, static_cast<uint32_t>(data.size()));
    put32(directory, static_cast<uint32_t>(item.content.size()));
    put16(directory, static_cast<uint32_t>(item.name.size()));
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    // The Unix mode sits in the upper 16 bits, and the "made on Unix" mark above makes it count.
    put32(directory, (folder ? 0040755u : 0100755u) << 16);
    put32(directory, offset);
    directory += item.name;
  }
  // Taken before the directory is appended, while the size still equals its start.
  const auto directoryOffset = static_cast<uint32_t>(archive.size());
  archive += directory;
  put32(archive, 0x06054b50);
  put16(archive, 0);
  put16(archive, 0);
  // The count is written twice, for this disk and for the whole archive, which are the same here.
  put16(archive, static_cast<uint32_t>(items.size()));
  put16(archive, static_cast<uint32_t>(items.size()));
  put32(archive, static_cast<uint32_t>(directory.size()));
  put32(archive, directoryOffset);
  put16(archive, 0);
  return archive;
}

}  // namespace tavrin::test
