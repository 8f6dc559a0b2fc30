// Peak memory of the dataset reader on hostile streams: builds one stream in memory, reads it
// and prints the stream's size, the outcome and how much the process's peak resident size grew
// while reading. Compiled by scripts/bench-fds-memory against the current reader and a
// baseline's.
//   firedac_memory dictionary   48 MiB of empty name-dictionary entries after a valid table
//   firedac_memory columns      64 rows x 65,278 columns, each row with three empty versions
//   firedac_memory versions     1,024 rows x 4,096 columns, each row with three empty versions
//   firedac_memory wide         60 rows x 4,096 columns, one empty version each (accepted)
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#if __has_include("codec/firedac_reader.h")
#include "codec/firedac_reader.h"
#else
#include "db/firedac_reader.h"  // before the codec had its own folder
#endif

namespace {

void Put(std::string& out, std::uint64_t v, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A minimal stream writer: object names by index, properties, the dictionary at the end.
struct Stream {
  std::vector<std::string> names;
  std::string body;
  std::size_t emptyNames = 0;  // empty dictionary entries appended after the real names

  std::uint16_t Index(std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return static_cast<std::uint16_t>(i);
    }
    names.emplace_back(name);
    return static_cast<std::uint16_t>(names.size() - 1);
  }
  void Begin(std::string_view object) {
    body.push_back('\xFF');
    body.push_back(static_cast<char>(Index(object)));
  }
  void End() { body.push_back('\xFE'); }
  void Text(std::string_view property, std::string_view ascii) {
    Put(body, Index(property), 2);
    Put(body, ascii.size() * 2, 4);
    for (char c : ascii) Put(body, static_cast<unsigned char>(c), 2);
  }
  void Enum(std::string_view property, std::string_view identifier) {
    const std::uint16_t value = Index(identifier);
    Put(body, Index(property), 2);
    Put(body, value, 2);
  }
  std::string Build() const {
    std::string out = "ADBS";
    Put(out, 15, 2);
    Put(out, 0, 2);
    Put(out, 12 + body.size(), 4);
    out += body;
    for (const std::string& n : names) {
      Put(out, n.size() * 2, 2);
      for (char c : n) Put(out, static_cast<unsigned char>(c), 2);
    }
    out.append(emptyNames * 2, '\0');
    return out;
  }
};

// Manager / TableList / Table / ColumnList with `columns` int columns / RowList with `rows` rows
// of `versions` empty row versions each.
std::string Table(std::size_t columns, std::size_t rows, int versions, std::size_t emptyNames) {
  Stream s;
  s.emptyNames = emptyNames;
  s.Begin("Manager");
  s.Begin("TableList");
  s.Begin("Table");
  s.Begin("ColumnList");
  for (std::size_t c = 0; c < columns; ++c) {
    s.Begin("Column");
    s.Text("Name", "C" + std::to_string(c));
    s.Enum("DataType", "dtInt32");
    s.End();
  }
  s.End();
  s.Begin("RowList");
  for (std::size_t r = 0; r < rows; ++r) {
    s.Begin("Row");
    for (int v = 0; v < versions; ++v) {
      s.Begin(v == 0 ? "Original" : v == 1 ? "Current" : "Proposed");
      s.End();
    }
    s.End();
  }
  s.End();
  s.End();
  s.End();
  s.End();
  return s.Build();
}

long PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc > 1 ? argv[1] : "";
  std::string stream;
  if (kind == "dictionary") {
    stream = Table(1, 1, 1, (48u << 20) / 2);
  } else if (kind == "columns") {
    stream = Table(65278, 64, 3, 0);
  } else if (kind == "versions") {
    stream = Table(4096, 1024, 3, 0);
  } else if (kind == "wide") {
    stream = Table(4096, 60, 1, 0);
  } else {
    std::fprintf(stderr, "usage: firedac_memory dictionary|columns|versions|wide\n");
    return 2;
  }
  const long before = PeakKiB();
  std::string outcome;
  try {
    const auto data = tolvanor::db::ReadFireDACStream(stream);
    outcome = "read " + std::to_string(data.RowCount()) + " rows x " + std::to_string(data.Fields().size()) + " columns";
  } catch (const std::exception& e) {
    outcome = std::string("refused: ") + e.what();
  }
  const long after = PeakKiB();
  std::printf("%-10s stream %9zu bytes  peak grew by %8ld KiB  %s\n", kind.c_str(), stream.size(), after - before,
              outcome.substr(0, 110).c_str());
  return 0;
}
