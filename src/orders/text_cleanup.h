// The orders handlers' text clean-up before a text goes into SQL: digits only (SoNumeros),
// comma to point (TrocaVirgula), accents and unsafe signs removed (RetiraAcentuacao). The
// program holds text as UTF-8; each operation gives, character by character, what it does to
// a text of UTF-16 code units, where it looks at one code unit at a time. The argument is
// never changed.
#pragma once

#include <string>
#include <string_view>

namespace tolvanor::orders {

// The ASCII digits 0-9 of Texto, in order; "00000000000" (eleven zeros) when it has none.
// Signs, points, blanks and digits of other scripts are dropped.
std::string SoNumeros(std::string_view Texto);

// str with every comma replaced by a point; points already there stay.
std::string TrocaVirgula(std::string_view str);

// str with accented Latin-1 vowels, C and N with cedilla or tilde replaced by their plain
// letters and # & ' < > | and the signs U+00A7 U+00AA U+00B2 U+00B3 U+00B4 U+00B9 U+00BA
// replaced by a blank. Every character is replaced by exactly one, so the number of characters
// stays the same (the UTF-8 byte count may shrink). Characters not named, invalid UTF-8 bytes
// included, stay as they are.
std::string RetiraAcentuacao(std::string_view str);

}  // namespace tolvanor::orders
