// Builds FireDAC binary streams token by token, so that tests can produce layouts the
// writer never makes (older versions, odd property orders, extra objects) and malformed
// streams. Names and texts are ASCII; nothing here checks that the result makes sense.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tolvanor::codec::test {

inline void Put(std::string& out, std::uint64_t v, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline std::string Ascii16(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// Value bytes of a row version entry (after the column number).
inline std::string I16(std::int16_t v) { std::string s; Put(s, static_cast<std::uint16_t>(v), 2); return s; }
inline std::string I32(std::int32_t v) { std::string s; Put(s, static_cast<std::uint32_t>(v), 4); return s; }
inline std::string U64(std::uint64_t v) { std::string s; Put(s, v, 8); return s; }
inline std::string F64(double v) { std::uint64_t b; std::memcpy(&b, &v, 8); return U64(b); }
inline std::string Counted(std::string_view bytes) { std::string s; Put(s, bytes.size(), 4); return s + std::string(bytes); }
inline std::string W(std::string_view ascii) { return Counted(Ascii16(ascii)); }

class StreamBuilder {
 public:
  explicit StreamBuilder(std::uint16_t version = 15) : version_(version) {}

  std::uint16_t Index(std::string_view name) {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) return static_cast<std::uint16_t>(i);
    }
    names_.emplace_back(name);
    return static_cast<std::uint16_t>(names_.size() - 1);
  }

  StreamBuilder& Begin(std::string_view object) {
    body_.push_back(static_cast<char>(0xFF));
    body_.push_back(static_cast<char>(Index(object)));
    return *this;
  }
  StreamBuilder& End() { return Raw("\xFE"); }
  StreamBuilder& Empty(std::string_view object) { return Begin(object).End(); }

  StreamBuilder& Bool(std::string_view name, bool v) { return Prop(name, std::string(1, v ? '\1' : '\0')); }
  StreamBuilder& Int(std::string_view name, std::int32_t v) { return Prop(name, I32(v)); }
  StreamBuilder& Word(std::string_view name, std::uint32_t v) { return Prop(name, I32(static_cast<std::int32_t>(v))); }
  StreamBuilder& Str(std::string_view name, std::string_view ascii) { return Prop(name, W(ascii)); }
  StreamBuilder& Enum(std::string_view name, std::string_view identifier) {
    const std::uint16_t value = Index(identifier);
    std::string bytes;
    Put(bytes, value, 2);
    return Prop(name, bytes);
  }
  // One entry of a row version: column number and value bytes.
  StreamBuilder& Value(std::uint16_t column, std::string_view bytes) {
    Put(body_, column, 2);
    body_ += bytes;
    return *this;
  }
  StreamBuilder& Raw(std::string_view bytes) {
    body_ += bytes;
    return *this;
  }

  // A column with a name and a data type, plus whatever `more` adds before its end.
  template <class More>
  StreamBuilder& Column(std::string_view name, std::string_view type, More more) {
    Begin("Column").Str("Name", name).Enum("DataType", type);
    more(*this);
    return End();
  }
  StreamBuilder& Column(std::string_view name, std::string_view type) {
    return Column(name, type, [](StreamBuilder&) {});
  }

  // The usual frame around one table: everything `columns` and `rows` add goes inside
  // ColumnList and RowList.
  template <class Columns, class Rows>
  StreamBuilder& Dataset(Columns columns, Rows rows) {
    Begin("Manager").Bool("UpdatesRegistry", true).Begin("TableList").Begin("Table").Str("Name", "T").Int("TabID", 0);
    Begin("ColumnList");
    columns(*this);
    End().Empty("ConstraintList").Empty("ViewList").Begin("RowList");
    rows(*this);
    End().End().End().Empty("RelationList").Begin("UpdatesJournal").Empty("Changes").End().End();
    return *this;
  }

  // Dataset() with `columns` dtInt32 columns named C0, C1, ... and `rows` rows, each with
  // `versions` (0 to 3) empty row versions: Original, Current, Proposed.
  StreamBuilder& IntTable(int columns, int rows, int versions) {
    return Dataset(
        [&](StreamBuilder& c) {
          for (int i = 0; i < columns; ++i) c.Column("C" + std::to_string(i), "dtInt32");
        },
        [&](StreamBuilder& r) {
          for (int i = 0; i < rows; ++i) {
            r.Begin("Row");
            for (int v = 0; v < versions; ++v) r.Empty(v == 0 ? "Original" : v == 1 ? "Current" : "Proposed");
            r.End();
          }
        });
  }

  std::size_t NameCount() const { return names_.size(); }

  std::string Build() const {
    std::string out = "ADBS";
    Put(out, version_, 2);
    Put(out, 0, 2);
    Put(out, 12 + body_.size(), 4);
    out += body_;
    for (const std::string& name : names_) {
      Put(out, name.size() * 2, 2);
      out += Ascii16(name);
    }
    return out;
  }

 private:
  StreamBuilder& Prop(std::string_view name, std::string_view bytes) {
    Put(body_, Index(name), 2);
    body_ += bytes;
    return *this;
  }

  std::uint16_t version_;
  std::vector<std::string> names_;
  std::string body_;
};

}  // namespace tolvanor::codec::test
