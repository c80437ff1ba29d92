/*
 * Lists and unpacks the entries of a ZIP archive held in memory, refusing ZIP64, split and
 * encrypted ones. open finds the end record at the back, follows it to the central directory and
 * turns each record there into a ZipEntry. read goes from such an entry to its local header and
 * sends the content to a sink in pieces, copied or inflated, while EntryCheck counts and checksums
 * them. Size and checksum are settled only after the last piece, so a sink may already hold data
 * of an entry that then fails. readAll is read with a sink that collects into a string.
 */
#include "installer/zip_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

namespace tavrin {

namespace {

// Stored low byte first, so each of these signatures begins with the letters "PK" in the archive.
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
// The sizes are those of the fixed parts; names, extra fields and comments follow them.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
// The comment's length is a 16-bit field, which limits how far back the end record has to be
// searched for.
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::size_t kPiece = std::size_t{64} * 1024;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
constexpr uint16_t kEncryptedFlag = 0x0001;

// Bounds-checked little-endian reads; every offset comes from the archive itself.
class Cursor {
 public:
  explicit Cursor(std::span<const std::byte> data) : data_(data) {}

  [[nodiscard]] bool has(uint64_t offset, uint64_t length) const {
    // Written as a subtraction because offset + length could wrap around. With 100 bytes, offset
    // 98 and length 4, the test is 4 <= 2 and fails.
    return offset <= data_.size() && length <= data_.size() - offset;
  }
  // Callers check has() first.
  [[nodiscard]] uint16_t u16(uint64_t offset) const {
    return static_cast<uint16_t>(byte(offset) | byte(offset + 1) << 8);
  }
  [[nodiscard]] uint32_t u32(uint64_t offset) const {
    return byte(offset) | byte(offset + 1) << 8 | byte(offset + 2) << 16 |
           static_cast<uint32_t>(byte(offset + 3)) << 24;
  }
  [[nodiscard]] std::span<const std::byte> slice(uint64_t offset, uint64_t length) const {
    return data_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
  }
  [[nodiscard]] std::size_t size() const { return data_.size(); }

 private:
  // Widened to unsigned 32 bits so that shifting the top byte by 24 cannot reach a sign bit.
  [[nodiscard]] uint32_t byte(uint64_t offset) const {
    return std::to_integer<uint32_t>(data_[static_cast<std::size_t>(offset)]);
  }
  std::span<const std::byte> data_;
};

Error broken(std::string text) { return Error::of(ErrorKind::io, std::move(text)); }

// The end record is the last one whose comment reaches no further than the archive's end; the
// search starts at the back because the comment itself may contain the signature.
std::optional<uint64_t> findEndRecord(const Cursor& in) {
  // Without this the subtraction below would wrap for a short archive.
  if (in.size() < kEndSize) return std::nullopt;
  const uint64_t last = in.size() - kEndSize;
  const uint64_t first = last > kMaxComment ? last - kMaxComment : 0;
  // The decrement sits in the condition, so the body runs from last down to first, both included,
  // and the unsigned counter still stops correctly when first is 0.
  for (uint64_t at = last + 1; at-- > first;) {
    if (in.u32(at) == kEndSignature && at + kEndSize + in.u16(at + 20) <= in.size()) return at;
  }
  return std::nullopt;
}

bool isDirectory(const ZipEntry& entry, uint16_t madeBy, uint32_t externalAttributes) {
  if (entry.name.ends_with('/') || entry.name.ends_with('\\')) return true;
  // The upper byte names the system that made the entry, which decides how the attributes are
  // read. Unix keeps the file mode in the upper 16 bits: 0x41ED0000 holds mode 040755, a
  // directory. The DOS family uses bit 0x10.
  const int host = madeBy >> 8;
  constexpr int kDos = 0, kUnix = 3, kNtfs = 10, kVfat = 14;
  if (host == kUnix) return ((externalAttributes >> 16) & 0170000) == 0040000;
  if (host == kDos || host == kNtfs || host == kVfat) return (externalAttributes & 0x10) != 0;
  return false;
}

// Reads the record at the given position and moves the position to the next one; on an error it
// stays where it was.
Result<ZipEntry> readCentralEntry(const Cursor& in, uint64_t& at, uint64_t directoryEnd) {
  if (!in.has(at, kCentralSize) || at + kCentralSize > directoryEnd ||
      in.u32(at) != kCentralSignature) {
    return std::unexpected(broken("目录条目损坏"));
  }
  ZipEntry entry;
  const uint16_t madeBy = in.u16(at + 4);
  entry.flags = in.u16(at + 8);
  entry.method = in.u16(at + 10);
  entry.crc = in.u32(at + 16);
  entry.compressedSize = in.u32(at + 20);
  entry.size = in.u32(at + 24);
  const uint16_t nameLength = in.u16(at + 28);
  const uint16_t extraLength = in.u16(at + 30);
  const uint16_t commentLength = in.u16(at + 32);
  const uint32_t externalAttributes = in.u32(at + 38);
  entry.localHeaderOffset = in.u32(at + 42);
  constexpr uint32_t kZip64Marker = 0xFFFFFFFF;
  // The marker means that the real value is in a ZIP64 extra field, which is not read here.
  if (entry.compressedSize == kZip64Marker || entry.size == kZip64Marker ||
      entry.localHeaderOffset == kZip64Marker) {
    return std::unexpected(broken("不支持 ZIP64 格式"));
  }
  const uint64_t variable = uint64_t{nameLength} + extraLength + commentLength;
  // Checked before the name is sliced out, against both the archive's end and the directory's, so
  // a record cannot run on into whatever follows the directory.
  if (!in.has(at + kCentralSize, variable) || at + kCentralSize + variable > directoryEnd) {
    return std::unexpected(broken("目录条目损坏"));
  }
  auto name = in.slice(at + kCentralSize, nameLength);
  entry.name.assign(reinterpret_cast<const char*>(name.data()), name.size());
  entry.directory = isDirectory(entry, madeBy, externalAttributes);
  at += kCentralSize + variable;
  return entry;
}

// inflateEnd on every way out.
class Inflater {
 public:
  // Negative window bits select raw deflate data, since ZIP entries carry no zlib header.
  Inflater() { status_ = inflateInit2(&stream_, -MAX_WBITS); }
  ~Inflater() {
    if (status_ == Z_OK) inflateEnd(&stream_);
  }
  // A copy would release the same zlib state a second time.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  [[nodiscard]] bool ready() const { return status_ == Z_OK; }
  z_stream* operator->() { return &stream_; }
  z_stream* get() { return &stream_; }

 private:
  z_stream stream_{};
  int status_ = Z_STREAM_ERROR;
};

// Keeps the running size and checksum of one entry across its pieces. It holds a reference, so the
// entry must outlive it; finish is called once, after the last piece.
class EntryCheck {
 public:
  explicit EntryCheck(const ZipEntry& entry) : entry_(entry) {}

  // Counts, checksums and forwards one piece; refuses content beyond the declared size.
  Result<void> deliver(std::span<const std::byte> piece, const ZipSink& sink) {
    // Tested before forwarding, so the sink gets no byte of a piece that is too long. With 100
    // declared and 90 produced, a piece of 20 fails against the 10 left. produced_ never passes
    // the declared size, so the subtraction cannot wrap.
    if (piece.size() > entry_.size - produced_) return std::unexpected(fault("比声明的长"));
    produced_ += piece.size();
    crc_ =
        crc32(crc_, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
    return sink(piece);
  }
  Result<void> finish() const {
    if (produced_ != entry_.size) return std::unexpected(fault("数据不完整"));
    if (crc_ != entry_.crc) return std::unexpected(fault("校验和对不上"));
    return {};
  }
  [[nodiscard]] Error fault(std::string_view what) const {
    return broken("解压 " + entry_.name + " 出错：" + std::string(what));
  }

 private:
  const ZipEntry& entry_;
  uint64_t produced_ = 0;
  uLong crc_ = crc32(0, nullptr, 0);
};

Result<void> readStored(std::span<const std::byte> data, EntryCheck& check, const ZipSink& sink) {
  // An empty entry skips the loop and still has its size and checksum tested by finish.
  for (std::size_t at = 0; at < data.size(); at += kPiece) {
    auto piece = data.subspan(at, std::min(kPiece, data.size() - at));
    if (auto delivered = check.deliver(piece, sink); !delivered) return delivered;
  }
  return check.finish();
}

Result<void> readDeflated(std::span<const std::byte> data, EntryCheck& check, const ZipSink& sink) {
  Inflater inflater;
  if (!inflater.ready()) return std::unexpected(check.fault("解压库启动失败"));
  // Without ZIP64 a compressed size always fits zlib's 32-bit counter.
  inflater->next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(data.data()));
  inflater->avail_in = static_cast<uInt>(data.size());
  auto output = std::make_unique<std::array<std::byte, kPiece>>();
  for (;;) {
    // The same buffer is filled again in each round, so a sink has to use or copy its piece before
    // returning.
    inflater->next_out = reinterpret_cast<Bytef*>(output->data());
    inflater->avail_out = static_cast<uInt>(output->size());
    const int status = inflate(inflater.get(), Z_NO_FLUSH);
    const std::size_t produced = output->size() - inflater->avail_out;
    // Z_BUF_ERROR is let through because it only says that this call could make no progress; the
    // test at the end of the loop decides what that means.
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      return std::unexpected(check.fault("数据损坏"));
    }
    if (produced > 0) {
      if (auto delivered = check.deliver(std::span(output->data(), produced), sink); !delivered) {
        return delivered;
      }
    }
    // Tested after delivery because the last call can yield bytes and report the end together.
    // Used-up input alone does not stop the loop, as zlib may still hold output that did not fit
    // the buffer.
    if (status == Z_STREAM_END) break;
    // No progress possible: the compressed data ended before the stream did.
    if (produced == 0 && (status == Z_BUF_ERROR || inflater->avail_in == 0)) {
      return std::unexpected(check.fault("数据不完整"));
    }
  }
  return check.finish();
}

}  // namespace

Result<ZipReader> ZipReader::open(std::span<const std::byte> archive) {
  const Cursor in(archive);
  auto end = findEndRecord(in);
  if (!end) return std::unexpected(broken("找不到压缩包目录"));
  const uint16_t disk = in.u16(*end + 4);
  const uint16_t directoryDisk = in.u16(*end + 6);
  const uint16_t entriesHere = in.u16(*end + 8);
  const uint16_t entryCount = in.u16(*end + 10);
  const uint32_t directorySize = in.u32(*end + 12);
  const uint32_t directoryOffset = in.u32(*end + 16);
  if (entryCount == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
    return std::unexpected(broken("不支持 ZIP64 格式"));
  }
  if (disk != 0 || directoryDisk != 0 || entriesHere != entryCount) {
    return std::unexpected(broken("不支持分卷压缩包"));
  }
  // Added in 64 bits because two 32-bit values can overflow. The directory has to end no later
  // than the end record begins.
  const uint64_t directoryEnd = uint64_t{directoryOffset} + directorySize;
  if (directoryEnd > *end) return std::unexpected(broken("目录超出了压缩包"));

  std::vector<ZipEntry> entries;
  // Every entry takes at least kCentralSize bytes of the directory, which bounds the reservation.
  entries.reserve(std::min<std::size_t>(entryCount, directorySize / kCentralSize));
  uint64_t at = directoryOffset;
  for (unsigned i = 0; i < entryCount; ++i) {
    // Moves the position on to the next record. One damaged record fails the whole archive, so no
    // partial list is returned.
    auto entry = readCentralEntry(in, at, directoryEnd);
    if (!entry) return std::unexpected(entry.error());
    entries.push_back(std::move(*entry));
  }
  return ZipReader(archive, std::move(entries));
}

// The entry has to come from this same archive, since its offset is used as it stands.
Result<void> ZipReader::read(const ZipEntry& entry, const ZipSink& sink) const {
  EntryCheck check(entry);
  if (entry.flags & kEncryptedFlag) return std::unexpected(check.fault("加密了"));
  if (entry.method != kStored && entry.method != kDeflated) {
    return std::unexpected(check.fault("压缩方式不认识（" + std::to_string(entry.method) + "）"));
  }
  const Cursor in(archive_);
  const uint64_t header = entry.localHeaderOffset;
  if (!in.has(header, kLocalSize) || in.u32(header) != kLocalSignature) {
    return std::unexpected(check.fault("文件头损坏"));
  }
  // The local header's own name and extra lengths may differ from the directory's.
  const uint64_t dataStart = header + kLocalSize + in.u16(header + 26) + in.u16(header + 28);
  if (!in.has(dataStart, entry.compressedSize)) {
    return std::unexpected(check.fault("数据超出了压缩包"));
  }
  // The length comes from the directory, because a local header may hold zeros when the sizes were
  // written after the data.
  auto data = in.slice(dataStart, entry.compressedSize);
  if (entry.method == kStored) {
    // Stored content is not compressed, so both sizes must agree; a mismatch is refused before the
    // sink sees anything.
    if (entry.compressedSize != entry.size) return std::unexpected(check.fault("大小对不上"));
    return readStored(data, check, sink);
  }
  return readDeflated(data, check, sink);
}

Result<std::string> ZipReader::readAll(const ZipEntry& entry, uint64_t limit) const {
  // The declared size is tested before memory is reserved for it. EntryCheck then holds the
  // content to that size, so the string stays within the limit even if the data would unpack to
  // more.
  if (entry.size > limit) {
    return std::unexpected(broken("解压 " + entry.name + " 出错：文件大得不正常"));
  }
  std::string content;
  content.reserve(static_cast<std::size_t>(entry.size));
  auto done = read(entry, [&content](std::span<const std::byte> piece) -> Result<void> {
    content.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return content;
}

}  // namespace tavrin
