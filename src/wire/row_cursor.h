// The position of a dataset on its rows: before the first row after Rewind, on a row while
// Next says so, past the last row once Next has said false.
#pragma once

#include <cstddef>

namespace tolvanor::wire {

class RowCursor {
 public:
  void Rewind() { current_ = -1; }
  // Moves to the next of `rowCount` rows; false (and past the end) when there is none.
  bool Next(std::size_t rowCount) {
    if (current_ + 1 >= static_cast<std::ptrdiff_t>(rowCount)) {
      current_ = static_cast<std::ptrdiff_t>(rowCount);
      return false;
    }
    ++current_;
    return true;
  }
  bool OnRow(std::size_t rowCount) const {
    return current_ >= 0 && current_ < static_cast<std::ptrdiff_t>(rowCount);
  }
  // The current row's index; only meaningful when OnRow.
  std::size_t Row() const { return static_cast<std::size_t>(current_); }

 private:
  std::ptrdiff_t current_ = -1;
};

}  // namespace tolvanor::wire
