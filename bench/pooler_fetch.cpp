// The baseline of scripts/bench-pooler: one query fetched again and again straight through the
// MySQL C API (text protocol, rows streamed and discarded), for a fixed time.
//   pooler_fetch SOCKET USER PASSWORD DATABASE SQL SECONDS
// Prints one JSON line: {"rounds":N, "rows":N, "bytes":N, "seconds":S} (bytes: the values' sizes).
#include <mysql.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: pooler_fetch SOCKET USER PASSWORD DATABASE SQL SECONDS\n");
    return 2;
  }
  MYSQL* h = mysql_init(nullptr);
  if (!mysql_real_connect(h, nullptr, argv[2], argv[3], argv[4], 0, argv[1], 0)) {
    std::fprintf(stderr, "connect: %s\n", mysql_error(h));
    return 1;
  }
  mysql_set_character_set(h, "utf8mb4");
  const double limit = std::atof(argv[6]);
  const auto start = std::chrono::steady_clock::now();
  long long rounds = 0, rows = 0, bytes = 0;
  double elapsed = 0;
  do {
    if (mysql_real_query(h, argv[5], std::strlen(argv[5])) != 0) {
      std::fprintf(stderr, "query: %s\n", mysql_error(h));
      return 1;
    }
    MYSQL_RES* res = mysql_use_result(h);
    const unsigned n = mysql_num_fields(res);
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      const unsigned long* lengths = mysql_fetch_lengths(res);
      for (unsigned i = 0; i < n; ++i) bytes += static_cast<long long>(lengths[i]);
      ++rows;
    }
    mysql_free_result(res);
    ++rounds;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (elapsed < limit);
  std::printf("{\"rounds\":%lld, \"rows\":%lld, \"bytes\":%lld, \"seconds\":%.3f}\n", rounds, rows, bytes, elapsed);
  mysql_close(h);
  return 0;
}
