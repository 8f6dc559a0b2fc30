#include "db/sql_params.h"

namespace tolvanor::db {
namespace {

bool IsNameChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c >= 0x80;
}

// MySQL starts a "--" comment only when a blank or control character follows.
bool StartsDashComment(std::string_view sql, std::size_t i) {
  return sql.compare(i, 2, "--") == 0 &&
         (i + 2 == sql.size() || static_cast<unsigned char>(sql[i + 2]) <= ' ');
}

// Index just past the quoted text that starts at sql[i] with the quote character q.
std::size_t SkipQuoted(std::string_view sql, std::size_t i, char q) {
  const bool backslash = q != '`';  // identifiers have no backslash escapes
  for (std::size_t j = i + 1; j < sql.size(); ++j) {
    if (backslash && sql[j] == '\\') {
      ++j;
    } else if (sql[j] == q) {
      if (j + 1 < sql.size() && sql[j + 1] == q) {
        ++j;  // a doubled quote stands for itself
      } else {
        return j + 1;
      }
    }
  }
  return sql.size();  // unterminated: the server reports it
}

std::size_t SkipToLineEnd(std::string_view sql, std::size_t i) {
  std::size_t e = sql.find('\n', i);
  return e == std::string_view::npos ? sql.size() : e + 1;
}

std::size_t SkipBlockComment(std::string_view sql, std::size_t i) {
  std::size_t e = sql.find("*/", i + 2);
  return e == std::string_view::npos ? sql.size() : e + 2;
}

std::size_t AddName(TranslatedSql& out, std::string_view name) {
  for (std::size_t k = 0; k < out.names.size(); ++k) {
    if (!out.names[k].empty() && SameName(out.names[k], name)) return k;
  }
  out.names.emplace_back(name);
  return out.names.size() - 1;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

TranslatedSql TranslateParams(std::string_view sql) {
  TranslatedSql out;
  out.text.reserve(sql.size());
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    std::size_t next = i + 1;
    if (c == '\'' || c == '"' || c == '`') {
      next = SkipQuoted(sql, i, c);
    } else if (c == '#' || StartsDashComment(sql, i)) {
      next = SkipToLineEnd(sql, i);
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      next = SkipBlockComment(sql, i);
    } else if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
      next = i + 2;
    } else if (c == ':' && i + 1 < sql.size() && IsNameChar(static_cast<unsigned char>(sql[i + 1]))) {
      std::size_t e = i + 1;
      while (e < sql.size() && IsNameChar(static_cast<unsigned char>(sql[e]))) ++e;
      out.markers.push_back(AddName(out, sql.substr(i + 1, e - i - 1)));
      out.text += '?';
      i = e;
      continue;
    } else if (c == '?') {
      out.names.emplace_back();
      out.markers.push_back(out.names.size() - 1);
    }
    out.text.append(sql.substr(i, next - i));
    i = next;
  }
  return out;
}

}  // namespace tolvanor::db
