// The compatible binary dataset layout: a result set as older clients read it when they ask
// for a binary result in compatible mode. All integers are little-endian.
//
//   header     int32 6 (the layout's version), int32 record count, int32 field count,
//              int64 byte count of everything after the header
//   fields     int32 byte length N, then N bytes of Windows-1252 text: one line per field,
//              "NAME=ftType[,size][:nn]" (",nn" alone for a required field without size),
//              each ended by CR LF
//   records    for each row, for each field: int32 type code (the field type's ordinal),
//              then the value in the form of its type (see compatible_binary.cpp)
//
// VARBINARY values travel as ftBytes, whose values the layout carries (as ftVarBytes it would
// carry none).
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "wire/dataset.h"

namespace tolvanor::pooler {

inline constexpr std::int32_t kCompatibleLayoutVersion = 6;

class CompatibleBinaryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every row of the dataset from its first; the cursor is rewound before and after. Throws
// CompatibleBinaryError for a value its field's form cannot hold (an integer out of 32 bits)
// and for a field name with a line break. `grown` (when given) hears the bytes written so far
// after each row, and may throw to stop.
std::string WriteCompatibleBinary(wire::Dataset& dataset, const std::function<void(std::size_t)>& grown = {});

// Reads a stream of this layout back: fields with type, size and required flag, rows with
// texts (UTF-8), integers, floats, dates as day counts (0 reads as null), booleans as 0/1 and
// bytes. Throws CompatibleBinaryError for anything that is not such a stream, including
// trailing bytes; never reads outside the input.
wire::MemDataset ReadCompatibleBinary(std::string_view stream);

}  // namespace tolvanor::pooler
