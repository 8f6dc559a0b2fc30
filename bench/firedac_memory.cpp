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
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "codec/fds_stream_builder.h"  // from tests/
#if __has_include("codec/firedac_reader.h")
#include "codec/firedac_reader.h"
namespace reader = tolvanor::codec;
#else
#include "db/firedac_reader.h"  // before the codec had its own folder and namespace
namespace reader = tolvanor::db;
#endif

namespace {

using tolvanor::codec::test::StreamBuilder;

// A table of `columns` int columns and `rows` rows of `versions` empty row versions each,
// followed by `emptyNames` empty name-dictionary entries.
std::string Table(int columns, int rows, int versions, std::size_t emptyNames) {
  StreamBuilder b;
  b.IntTable(columns, rows, versions);
  return b.Build() + std::string(2 * emptyNames, '\0');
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
    const auto data = reader::ReadFireDACStream(stream);
    outcome = "read " + std::to_string(data.RowCount()) + " rows x " + std::to_string(data.Fields().size()) + " columns";
  } catch (const std::exception& e) {
    outcome = std::string("refused: ") + e.what();
  }
  const long after = PeakKiB();
  std::printf("%-10s stream %9zu bytes  peak grew by %8ld KiB  %s\n", kind.c_str(), stream.size(), after - before,
              outcome.substr(0, 110).c_str());
  return 0;
}
