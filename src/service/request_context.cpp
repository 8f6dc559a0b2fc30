/*
 * Finds a request header by walking the CR LF lines in order; the first line whose trimmed name
 * matches ignoring case wins.
 */
#include "service/request_context.h"

#include "wire/ascii.h"
#include "wire/crlf_lines.h"

namespace tolvanor::service {

std::optional<std::string_view> FindHeader(std::string_view headers, std::string_view name) {
  std::string_view line;
  for (wire::CrLfLines lines(headers); lines.Next(line);) {
    std::size_t colon = line.find(':');
    // A line with no colon is skipped, not treated as the end of the headers.
    if (colon == std::string_view::npos) continue;
    std::string_view key = wire::TrimSpacesAndTabs(line.substr(0, colon));
    if (wire::EqualsIgnoringCase(key, name)) {
      return wire::TrimSpacesAndTabs(line.substr(colon + 1));
    }
  }
  return std::nullopt;
}

}  // namespace tolvanor::service
