// The request address: the path's leading segments name the target (URI options), the other
// segments and the query items become parameters.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "wire/dw_params.h"
#include "wire/types.h"
#include "wire/uri_options.h"

namespace tolvanor::wire {

// The text with every "../" removed (one pass, as the request path is cleaned).
std::string RemoveBackslashCommands(std::string_view text);

// Every occurrence of `what` removed, in one pass.
void RemoveAll(std::string& text, std::string_view what);

// A text as the URI options store it: lower case; with dropSlash, one leading "/" less.
std::string UriText(std::string_view text, bool dropSlash);

// "%" and two hexadecimal digits become that byte; anything else ("+" included) stays. The
// bytes are read in the charset: UTF-8 for esUtf8 (a byte sequence that is not UTF-8 becomes
// U+FFFD), 7-bit ASCII otherwise (other bytes become "?").
std::string PercentDecode(std::string_view text, TEncodeSelect charset);

// The address parse: clears the URI options, creates the list when missing, fills ServerEvent
// and EventName from the leading segments, adds positional parameters "0", "1", ... and the
// query items, and takes the mark.
void ParseRESTURL(std::string_view url, TEncodeSelect charset, int addressParamCount,
                  std::unique_ptr<TDWParams>& params, TVORADIUriOptions& uri, std::string& mark);

}  // namespace tolvanor::wire
