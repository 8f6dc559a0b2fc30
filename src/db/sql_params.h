// Named parameters in SQL text. Statements are written with ":name" markers; the server's
// prepared statements only know "?". The translation keeps everything that is not a marker
// byte for byte, and never looks for markers inside quoted text, quoted identifiers or
// comments.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvanor::db {

struct TranslatedSql {
  std::string text;                // the statement with every marker replaced by "?"
  std::vector<std::string> names;  // distinct parameters in order of first use; "" for a bare "?"
  std::vector<std::size_t> markers;  // for each "?" of text, in order: its index in names
};

// Recognised:
//  - ":name" where name is a run of letters, digits, "_", "$" or non-ASCII bytes; the same
//    name (compared without case, as parameter names are everywhere in this program) used
//    twice is one parameter bound at both places;
//  - a bare "?" outside quotes and comments: an unnamed parameter of its own, bound by
//    position.
// Left alone: '...' and "..." strings (backslash escapes and doubled quotes inside), `...`
// identifiers, "-- " and "#" comments to the end of the line, /* ... */ comments, "::", ":="
// and a ":" that is not followed by a name.
TranslatedSql TranslateParams(std::string_view sql);

// Compares two names ignoring ASCII case.
bool SameName(std::string_view a, std::string_view b);

}  // namespace tolvanor::db
