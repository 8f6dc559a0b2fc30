// The errors the wire library raises. Each carries the message text that callers put into
// replies, so the texts are part of what devices see.
#pragma once

#include <stdexcept>
#include <string>

namespace tolvanor::wire {

// Base of every error raised by the wire library.
class WireError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An access to a parameter that is not there (or an assignment from something that is not a
// parameter). The text is fixed: devices and pooler replies carry it.
class InvalidDWParam : public WireError {
 public:
  InvalidDWParam() : WireError("Invalid DWParam") {}
};

// A binary parameter stream whose header does not match its size.
class InvalidStream : public WireError {
 public:
  InvalidStream() : WireError("Invalid Stream...") {}
};

// A binary parameter stream that ends inside a record, or holds an impossible field.
class StreamReadError : public WireError {
 public:
  explicit StreamReadError(const std::string& detail) : WireError("Stream read error: " + detail) {}
};

// A text that was asked for as an integer, a float or a date and is none.
class ConversionError : public WireError {
 public:
  using WireError::WireError;
};

// Malformed JSON handed to a parameter reader.
class JsonSyntaxError : public WireError {
 public:
  using WireError::WireError;
};

}  // namespace tolvanor::wire
