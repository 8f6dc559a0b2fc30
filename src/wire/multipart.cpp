#include "wire/multipart.h"

#include <algorithm>

#include "wire/ascii.h"
#include "wire/crlf_lines.h"

namespace tolvanor::wire {

// --- Body types ---------------------------------------------------------------------------

BodyKind BodyTypeOf(std::string_view mediaType) {
  std::string m = LowerAscii(mediaType);
  if (m.find("form-data") != std::string::npos) return kBodyFormData;
  if (m.find("byteranges") != std::string::npos) return kBodyByteRanges;
  if (m.find("x-www-form-urlencoded") != std::string::npos) return kBodyUrlEncoded;
  if (m.find("octet-stream") != std::string::npos) return kBodyOctetStream;
  if (m.find("raw") != std::string::npos) return kBodyRaw;
  return kBodyOther;
}

TBodyKind ReadBodyKind(std::string_view headerBlock) {
  TBodyKind kind;
  std::string_view raw;
  for (CrLfLines lines(headerBlock); lines.Next(raw);) {
    std::string line = LowerAscii(raw);
    if (line.find("content-type") == std::string::npos) continue;
    // The value starts at the second character after the first ":" (past "Name: ").
    std::size_t colon = line.find(':');
    std::string_view value;
    if (colon != std::string::npos && colon + 2 <= line.size()) value = std::string_view(line).substr(colon + 2);
    std::size_t semi = value.find(';');
    kind.bodyType = BodyTypeOf(value.substr(0, semi));
    if (semi != std::string_view::npos) {
      std::string_view rest = value.substr(semi + 1);
      std::size_t eq = rest.find('=');
      if (eq != std::string_view::npos) {
        rest.remove_prefix(eq + 1);
        kind.boundary = std::string(rest.substr(0, rest.find(';')));
      }
    }
    break;  // later content-type lines are ignored
  }
  return kind;
}

// --- Boundaries ---------------------------------------------------------------------------

TBoundaryFinder::TBoundaryFinder(std::string_view boundary) : pattern_(LowerAscii(boundary)) {
  // Knuth-Morris-Pratt: the search never steps back in the text, so a hostile body cannot make
  // it quadratic.
  fallback_.assign(pattern_.size(), 0);
  for (std::size_t i = 1, k = 0; i < pattern_.size(); ++i) {
    while (k > 0 && pattern_[i] != pattern_[k]) k = fallback_[k - 1];
    if (pattern_[i] == pattern_[k]) ++k;
    fallback_[i] = k;
  }
}

std::size_t TBoundaryFinder::Find(std::string_view text, std::size_t from) const {
  if (pattern_.empty()) return std::string_view::npos;
  for (std::size_t i = from, k = 0; i < text.size(); ++i) {
    char c = LowerAsciiChar(text[i]);
    while (k > 0 && c != pattern_[k]) k = fallback_[k - 1];
    if (c == pattern_[k]) ++k;
    if (k == pattern_.size()) return i + 1 - k;
  }
  return std::string_view::npos;
}

// --- Body lines ---------------------------------------------------------------------------

TBodyLines CreateStrings(std::string_view body, std::string_view boundary) {
  constexpr std::string_view kTransferEncoding = "content-transfer-encoding:";
  TBodyLines lines;
  TBoundaryFinder finder(boundary);
  auto append = [&lines](std::string_view line) {
    if (lines.size() >= kMaxBodyLines) throw RequestLimitError("Too many lines in the request body");
    lines.push_back(line);
  };
  bool binary = false;
  std::size_t pos = 0;
  while (pos < body.size()) {
    if (binary) {
      binary = false;
      std::size_t at = finder.Find(body, pos);
      if (at == std::string_view::npos) at = body.size();
      std::string_view item = body.substr(pos, at - pos);
      pos = at;
      while (!item.empty() && item.back() == '-') item.remove_suffix(1);
      if (item.size() >= 2 && item.substr(item.size() - 2) == "\r\n") item.remove_suffix(2);
      if (item.size() >= 2 && item.substr(0, 2) == "\r\n") item.remove_prefix(2);
      append(item);
      continue;
    }
    std::size_t end = body.find("\r\n", pos);
    std::string_view line = body.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (end == std::string_view::npos) {
      pos = body.size();
      if (TrimControlsAndSpaces(line).empty()) break;  // text after the last CR LF counts when not blank
    } else {
      pos = end + 2;
    }
    if (StartsWithIgnoringCase(line, kTransferEncoding)) {
      binary = LowerAscii(TrimControlsAndSpaces(line.substr(kTransferEncoding.size()))).find("binary") != std::string::npos;
      continue;
    }
    append(line);
  }
  return lines;
}

TMultipartField ReadParams(const TBodyLines& lines, std::size_t start, std::string_view boundary, BodyKind bodyType,
                           std::string& scratch) {
  TBoundaryFinder finder(boundary);
  TMultipartField field;
  field.bodyType = bodyType;
  std::size_t i = start;
  while (i < lines.size() && !finder.In(lines[i])) ++i;
  if (i >= lines.size()) {
    field.next = lines.empty() ? 0 : lines.size() - 1;
    return field;
  }
  // A value of one line is that line; one of several lines is put together in `scratch`.
  std::string_view single;
  bool joined = false;
  bool named = false;
  for (++i; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (ContainsIgnoringCase(line, "Content-Disposition")) {
      std::size_t at = line.find("name=");
      field.name = at == std::string_view::npos ? std::string() : std::string(line.substr(at + 5));
      field.name.erase(std::remove(field.name.begin(), field.name.end(), '"'), field.name.end());
      named = true;
      continue;
    }
    if (named && ContainsIgnoringCase(line, "content-type")) {
      std::size_t colon = line.find(':');
      field.bodyType = BodyTypeOf(colon == std::string_view::npos ? line : line.substr(colon + 1));
      continue;
    }
    if (named && ContainsIgnoringCase(line, "content-transfer-encoding")) continue;
    if (finder.In(line)) break;
    // A value line. An octet-stream value is its last line; empty lines before the first one
    // that is not (the one after the field's header lines) add nothing.
    if (field.bodyType == kBodyOctetStream || (!joined && single.empty())) {
      single = line.data() != nullptr ? line : std::string_view("", 0);
      joined = false;
      continue;
    }
    if (!joined) {
      // The value lines lie between here and the next boundary line: room for them at once.
      std::size_t room = single.size();
      for (std::size_t k = i; k < lines.size() && !finder.In(lines[k]); ++k) room += lines[k].size();
      scratch.clear();
      scratch.reserve(room);
      scratch.assign(single);
      joined = true;
    }
    // A "=" at the end of what came before is a soft line break.
    if (!scratch.empty() && scratch.back() == '=') scratch.pop_back();
    scratch.append(line);
  }
  field.next = i - 1;
  if (!joined) {
    if (single.find("=3D") == std::string_view::npos) {
      field.value = single;
      return field;
    }
    scratch.assign(single);
  }
  // "=3D" becomes "=", in place (the value can be as large as the body).
  std::size_t out = 0;
  for (std::size_t k = 0; k < scratch.size(); ++k) {
    if (scratch.compare(k, 3, "=3D") == 0) {
      scratch[out++] = '=';
      k += 2;
    } else {
      scratch[out++] = scratch[k];
    }
  }
  scratch.resize(out);
  field.value = scratch;
  return field;
}

}  // namespace tolvanor::wire
