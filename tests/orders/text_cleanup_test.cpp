#include "orders/text_cleanup.h"

#include <gtest/gtest.h>

namespace tolvanor::orders {
namespace {

struct Case {
  const char* in;
  const char* out;
};

// Characters (code points) of a UTF-8 text: every byte that is not a continuation byte.
std::size_t Chars(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

TEST(TextHelpers, SoNumeros) {
  const Case cases[] = {
      {"", "00000000000"},
      {"-", "00000000000"},
      {"123.456.789-09", "12345678909"},
      {"11.222.333/0001-81", "11222333000181"},
      {" +1 2,a3\t", "123"},
      {"0", "0"},
      {"\xD9\xA3\xEF\xBC\x91", "00000000000"},  // Arabic-Indic three, fullwidth one: not digits
  };
  for (const Case& c : cases) EXPECT_EQ(SoNumeros(c.in), c.out) << c.in;
}

TEST(TextHelpers, TrocaVirgula) {
  const Case cases[] = {
      {"", ""}, {"12.5", "12.5"}, {"12,5", "12.5"}, {"1.234,56", "1.234.56"}, {",a,", ".a."},
      {"ç,", "ç."},
  };
  for (const Case& c : cases) EXPECT_EQ(TrocaVirgula(c.in), c.out) << c.in;
}

TEST(TextHelpers, RetiraAcentuacao) {
  const Case cases[] = {
      {"Pão de Açúcar", "Pao de Acucar"},
      {"d'água", "d agua"},
      {"#&'<>|", "      "},
      {"§ª²³´¹º", "       "},
      {"ÀÁÂÃÄ Ç ÈÉÊË ÌÍÎÏ Ñ ÒÓÔÕÖ ÙÚÛÜ", "AAAAA C EEEE IIII N OOOOO UUUU"},
      {"àáâãä ç èéêë ìíîï ñ òóôõö ùúûü", "aaaaa c eeee iiii n ooooo uuuu"},
      // Not in the table: ring, ligatures, stroke, Y/y accents, sharp s, quote, backslash,
      // semicolon, other Latin-1 signs, and everything beyond Latin-1.
      {"ÅåÆæØøÝýÿß\"\\;×÷°", "ÅåÆæØøÝýÿß\"\\;×÷°"},
      {"€ ẽ 😀 Ł", "€ ẽ 😀 Ł"},
      // Bytes that are not UTF-8 stay as they are.
      {"a\xC3", "a\xC3"},
      {"\xC3(\xC2", "\xC3(\xC2"},
  };
  for (const Case& c : cases) {
    std::string out = RetiraAcentuacao(c.in);
    EXPECT_EQ(out, c.out) << c.in;
    EXPECT_EQ(Chars(out), Chars(c.in)) << c.in;
  }
}

TEST(TextHelpers, RetiraAcentuacaoOverAllOfLatin1) {
  // Every character U+0000..U+00FF comes out as exactly one character, and only those of the
  // table change.
  const std::u32string changed = U"#&'<>|\u00A7\u00AA\u00B2\u00B3\u00B4\u00B9\u00BA"
                                 U"\u00C0\u00C1\u00C2\u00C3\u00C4\u00C7\u00C8\u00C9\u00CA\u00CB"
                                 U"\u00CC\u00CD\u00CE\u00CF\u00D1\u00D2\u00D3\u00D4\u00D5\u00D6"
                                 U"\u00D9\u00DA\u00DB\u00DC\u00E0\u00E1\u00E2\u00E3\u00E4\u00E7"
                                 U"\u00E8\u00E9\u00EA\u00EB\u00EC\u00ED\u00EE\u00EF\u00F1\u00F2"
                                 U"\u00F3\u00F4\u00F5\u00F6\u00F9\u00FA\u00FB\u00FC";
  for (char32_t cp = 0; cp <= 0xFF; ++cp) {
    std::string in;
    if (cp < 0x80) {
      in += static_cast<char>(cp);
    } else {
      in += static_cast<char>(0xC0 | (cp >> 6));
      in += static_cast<char>(0x80 | (cp & 0x3F));
    }
    std::string out = RetiraAcentuacao(in);
    EXPECT_EQ(Chars(out), 1u) << std::hex << static_cast<unsigned>(cp);
    EXPECT_EQ(out != in, changed.find(cp) != std::u32string::npos) << std::hex << static_cast<unsigned>(cp);
  }
}

}  // namespace
}  // namespace tolvanor::orders
