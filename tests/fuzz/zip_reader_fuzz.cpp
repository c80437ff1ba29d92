// libFuzzer entry for the package zip reader: any input must end in an error value or a clean
// read, never in a crash, a hang or a read outside the buffer.

#include <cstddef>
#include <cstdint>
#include <span>

#include "installer/zip_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto reader = tavrin::ZipReader::open(std::as_bytes(std::span(data, size)));
  if (!reader) return 0;
  for (const auto& entry : reader->entries()) {
    uint64_t total = 0;
    auto streamed = reader->read(entry, [&](std::span<const std::byte> piece) {
      total += piece.size();
      return tavrin::Result<void>{};
    });
    if (streamed && total != entry.size) __builtin_trap();  // a read that succeeds is complete
    (void)reader->readAll(entry, 1 << 20);
  }
  return 0;
}
