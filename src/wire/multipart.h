// Request bodies as lines: the body kind of a Content-Type, the body cut into lines (binary
// multipart values in one piece), multipart fields read from those lines, and the boundary
// search they share. Work stays linear in the body's size.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "wire/request_limits.h"

namespace tolvanor::wire {

// --- Body types ---------------------------------------------------------------------------

// Kinds of body (and of multipart field), from the media type of a Content-Type.
enum BodyKind : int {
  kBodyUrlEncoded = 0,
  kBodyFormData = 1,
  kBodyByteRanges = 2,
  kBodyOctetStream = 3,  // the only kind that changes what is done
  kBodyRaw = 5,
  kBodyOther = 6,
};

// The first kind whose keyword the (lower-case) media type contains: "form-data",
// "byteranges", "x-www-form-urlencoded", "octet-stream", "raw"; kBodyOther for none.
BodyKind BodyTypeOf(std::string_view mediaType);

struct TBodyKind {
  BodyKind bodyType = kBodyOther;
  std::string boundary;  // lower case, as the header line is lower-cased before it is read
};
// From the first header line whose lower-cased text contains "content-type": the media type
// is the value up to the first ";", the boundary the text after the first "=" of what follows
// that ";", up to the next ";".
TBodyKind ReadBodyKind(std::string_view headerBlock);

// Finds a multipart boundary in body text, ignoring the case of ASCII letters (the boundary
// arrives lower-cased from the header line), in time linear in the text. An empty boundary is
// never found.
class TBoundaryFinder {
 public:
  explicit TBoundaryFinder(std::string_view boundary);
  std::size_t Find(std::string_view text, std::size_t from = 0) const;  // npos when absent
  bool In(std::string_view text) const { return Find(text) != std::string_view::npos; }
  std::size_t size() const { return pattern_.size(); }

 private:
  std::string pattern_;               // lower case
  std::vector<std::size_t> fallback_;  // longest proper border of each prefix
};

// --- Body lines ---------------------------------------------------------------------------

// Lines of a body, viewing into the body (which must outlive them). The body is taken as
// single-byte text: one character per byte, Windows-1252.
using TBodyLines = std::vector<std::string_view>;

// Cuts the body at every CR LF; text after the last CR LF counts when it is not blank. A line
// beginning with "content-transfer-encoding:" is left out, and when its value says "binary"
// the next item is everything up to the boundary in one piece (its line breaks kept; trailing
// "-" then one CR LF at its end and one at its start removed). Raises RequestLimitError beyond
// kMaxBodyLines lines.
TBodyLines CreateStrings(std::string_view body, std::string_view boundary);

struct TMultipartField {
  std::string name;        // what follows the first "name=" of the disposition, without double quotes
  std::string_view value;  // soft line breaks removed, "=3D" turned into "="; raw bytes
  BodyKind bodyType = kBodyOther;
  std::size_t next = 0;  // the line before the boundary that ended the field
};
// Reads one multipart field from line `start` on: skips to a boundary line, then reads the
// disposition, content type and value lines up to the next boundary line. `bodyType` is the
// field's kind until a content-type line says otherwise.
//
// A value of one line (a device's upload: one record, however large) is not copied: it views
// that line of the body. Any other is put together in `scratch`, which it then views; so the
// value lives as long as the body and `scratch`, and until the next read into `scratch`.
TMultipartField ReadParams(const TBodyLines& lines, std::size_t start, std::string_view boundary, BodyKind bodyType,
                           std::string& scratch);

}  // namespace tolvanor::wire
