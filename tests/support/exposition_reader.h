// A small reader of the Prometheus text format (version 0.0.4), strict where a scraper is: it
// refuses a line that is neither a HELP or TYPE comment nor a well-formed sample, a sample of
// a family without a TYPE line before it, a family typed twice, a repeated sample, a text that
// does not end in a line feed.
#pragma once

#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tolvanor::testing {

struct Exposition {
  std::map<std::string, std::string> types;  // family -> "counter", "gauge", "histogram", ...
  std::map<std::string, std::string> helps;  // family -> help text
  // 'name{label="value",...}' as sent (label values unescaped), or the bare name -> value.
  std::map<std::string, double> samples;

  bool Has(const std::string& key) const { return samples.contains(key); }
  // The value of a sample; 0 when there is none (a counter that never moved is not shown).
  double Get(const std::string& key) const {
    auto it = samples.find(key);
    return it == samples.end() ? 0 : it->second;
  }
};

namespace exposition_detail {

inline bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':'; }
inline bool IsNameChar(char c) { return IsNameStart(c) || std::isdigit(static_cast<unsigned char>(c)); }

[[noreturn]] inline void Fail(std::string_view why, std::string_view line) {
  throw std::runtime_error(std::string(why) + ": \"" + std::string(line) + "\"");
}

// A metric or label name at the start of `text`; removed from it.
inline std::string Name(std::string_view& text, std::string_view line) {
  if (text.empty() || !IsNameStart(text[0])) Fail("no name", line);
  std::size_t n = 1;
  while (n < text.size() && IsNameChar(text[n])) ++n;
  std::string name(text.substr(0, n));
  text.remove_prefix(n);
  return name;
}

inline double Value(std::string_view text, std::string_view line) {
  if (text == "+Inf") return INFINITY;
  if (text == "-Inf") return -INFINITY;
  if (text == "NaN") return NAN;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) Fail("bad value", line);
  return value;
}

// The family a sample belongs to: a histogram's _bucket, _sum and _count belong to it.
inline std::string FamilyOf(const std::string& name, const std::map<std::string, std::string>& types) {
  for (std::string_view suffix : {"_bucket", "_sum", "_count"}) {
    if (name.ends_with(suffix)) {
      std::string base = name.substr(0, name.size() - suffix.size());
      auto it = types.find(base);
      if (it != types.end() && it->second == "histogram") return base;
    }
  }
  return name;
}

}  // namespace exposition_detail

inline Exposition ReadExposition(std::string_view text) {
  using namespace exposition_detail;
  if (!text.empty() && text.back() != '\n') throw std::runtime_error("the text does not end in a line feed");
  Exposition out;
  std::set<std::string> sampled;  // families with samples already
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    const std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol + 1);
    if (line.empty()) continue;
    if (line[0] == '#') {
      std::string_view rest = line.substr(1);
      if (!rest.starts_with(" HELP ") && !rest.starts_with(" TYPE ")) continue;  // a plain comment
      const bool help = rest.starts_with(" HELP ");
      rest.remove_prefix(6);
      const std::string name = Name(rest, line);
      if (!rest.starts_with(' ')) Fail("no text after the name", line);
      rest.remove_prefix(1);
      if (help) {
        if (!out.helps.emplace(name, std::string(rest)).second) Fail("second HELP", line);
      } else {
        static const std::set<std::string_view> kTypes{"counter", "gauge", "histogram", "summary", "untyped"};
        if (!kTypes.contains(rest)) Fail("unknown type", line);
        if (sampled.contains(name)) Fail("TYPE after the family's samples", line);
        if (!out.types.emplace(name, std::string(rest)).second) Fail("second TYPE", line);
      }
      continue;
    }
    std::string_view rest = line;
    const std::string name = Name(rest, line);
    std::string key = name;
    if (rest.starts_with('{')) {
      rest.remove_prefix(1);
      key += '{';
      bool first = true;
      while (!rest.starts_with('}')) {
        if (!first) {
          if (!rest.starts_with(',')) Fail("no comma between labels", line);
          rest.remove_prefix(1);
          key += ',';
        }
        first = false;
        key += Name(rest, line);
        if (!rest.starts_with("=\"")) Fail("no =\" after a label name", line);
        rest.remove_prefix(2);
        key += "=\"";
        for (;;) {
          if (rest.empty()) Fail("unterminated label value", line);
          const char c = rest[0];
          rest.remove_prefix(1);
          if (c == '"') break;
          if (c == '\\') {
            if (rest.empty()) Fail("unterminated escape", line);
            const char e = rest[0];
            rest.remove_prefix(1);
            if (e == 'n') {
              key += '\n';
            } else if (e == '\\' || e == '"') {
              key += e;
            } else {
              Fail("bad escape", line);
            }
            continue;
          }
          key += c;
        }
        key += '"';
      }
      rest.remove_prefix(1);
      key += '}';
    }
    if (!rest.starts_with(' ')) Fail("no blank before the value", line);
    rest.remove_prefix(1);
    const std::string family = FamilyOf(name, out.types);
    if (!out.types.contains(family)) Fail("sample of a family without a TYPE line", line);
    sampled.insert(family);
    if (!out.samples.emplace(key, Value(rest, line)).second) Fail("repeated sample", line);
  }
  return out;
}

}  // namespace tolvanor::testing
