// The lines of a header block: "Name: value" lines joined by CR LF. Lines view into the block,
// which must outlive them. A CR LF at the very end adds no empty line; an empty block has none.
//
//   std::string_view line;
//   for (CrLfLines lines(block); lines.Next(line);) { ... }
#pragma once

#include <string_view>

namespace tolvanor::wire {

class CrLfLines {
 public:
  explicit CrLfLines(std::string_view block) : rest_(block) {}

  // The next line into `line`; false when none is left.
  bool Next(std::string_view& line) {
    if (rest_.empty()) return false;
    const std::size_t end = rest_.find("\r\n");
    line = rest_.substr(0, end);
    rest_ = end == std::string_view::npos ? std::string_view{} : rest_.substr(end + 2);
    return true;
  }

 private:
  std::string_view rest_;
};

}  // namespace tolvanor::wire
