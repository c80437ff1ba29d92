#pragma once
// The JSON text of a list of lines, kept from one status poll to the next. In a room the log tail
// is most of the status reply (80 lines, some 16 KB) and changes only when the core writes a
// line, while escaping it anew took most of a poll's time.

#include <mutex>
#include <string>
#include <vector>

namespace tavrin {

class ListTextCache {
 public:
  // The text of the lines ("null" for none), escaped anew only when they changed since the last
  // call. Safe to call from several connection threads.
  std::string of(const std::vector<std::string>& lines);

 private:
  std::mutex mutex_;
  bool valid_ = false;
  std::vector<std::string> lines_;
  std::string text_;
};

}  // namespace tavrin
