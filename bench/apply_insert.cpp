// The C API baselines of scripts/bench-applyupdates: the rows of the
// benchmark's massive buffer inserted into bench_apply (emptied first) in
// three ways, each timed on its own:
//   prepared    100-row transactions of single prepared inserts (what
//               ApplyUpdates did line by line)
//   multirow    one multi-row INSERT (the limit)
//   multirow100 100-row multi-row INSERTs, each committed: the limit with
//               the commit after every 100 lines that apply-updates owes
//               its callers
// Each way runs ROUNDS times; prints one JSON line per way: {"rows":N,
// "seconds":S} (totals).
//   apply_insert SOCKET USER PASSWORD DATABASE ROWS ROUNDS
#include <mysql.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Die(MYSQL *db, const char *what) {
  std::fprintf(stderr, "apply_insert: %s: %s\n", what, mysql_error(db));
  std::exit(1);
}

void Run(MYSQL *db, const std::string &sql) {
  if (mysql_real_query(db, sql.data(), sql.size()) != 0)
    Die(db, sql.c_str());
}

// Row i as the buffer carries it: the same eight values.
std::string Values(int i) {
  char text[256];
  std::snprintf(text, sizeof text,
                "(%d, %lld, 'Produto %d', '%s', %d.%02d, %.6f, '2024-02-29 "
                "13:05:09' + INTERVAL %d MINUTE, %d)",
                i, 1000000000LL + i, i, i % 3 == 0 ? "Sao Paulo" : "Curitiba",
                i, (i * 25) % 100, i / 7.0, i, i % 2);
  return text;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 7) {
    std::fprintf(
        stderr,
        "usage: apply_insert SOCKET USER PASSWORD DATABASE ROWS ROUNDS\n");
    return 2;
  }
  const int rows = std::atoi(argv[5]);
  const int rounds = std::atoi(argv[6]);
  MYSQL *db = mysql_init(nullptr);
  if (mysql_real_connect(db, nullptr, argv[2], argv[3], argv[4], 0, argv[1],
                         0) == nullptr)
    Die(db, "connect");

  // Prepared single inserts, committed every 100 rows.
  const char *insert =
      "INSERT INTO bench_apply (id, codigo, nome, cidade, preco, peso, criado, "
      "ativo) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
  MYSQL_STMT *stmt = mysql_stmt_init(db);
  if (mysql_stmt_prepare(stmt, insert, std::strlen(insert)) != 0)
    Die(db, "prepare");
  double preparedSeconds = 0;
  for (int round = 0; round < rounds; ++round) {
    Run(db, "DELETE FROM bench_apply");
    auto start = std::chrono::steady_clock::now();
    Run(db, "START TRANSACTION");
    for (int i = 1; i <= rows; ++i) {
      long long id = i, codigo = 1000000000LL + i, ativo = i % 2;
      double preco = i * 1.25, peso = i / 7.0;
      std::string nome = "Produto " + std::to_string(i),
                  cidade = i % 3 == 0 ? "Sao Paulo" : "Curitiba";
      MYSQL_TIME criado{};
      criado.year = 2024;
      criado.month = 2;
      criado.day = 29;
      criado.hour = 13;
      criado.minute = 5;
      criado.second = 9;
      criado.time_type = MYSQL_TIMESTAMP_DATETIME;
      MYSQL_BIND b[8]{};
      b[0].buffer_type = MYSQL_TYPE_LONGLONG, b[0].buffer = &id;
      b[1].buffer_type = MYSQL_TYPE_LONGLONG, b[1].buffer = &codigo;
      b[2].buffer_type = MYSQL_TYPE_STRING, b[2].buffer = nome.data(),
      b[2].buffer_length = nome.size();
      b[3].buffer_type = MYSQL_TYPE_STRING, b[3].buffer = cidade.data(),
      b[3].buffer_length = cidade.size();
      b[4].buffer_type = MYSQL_TYPE_DOUBLE, b[4].buffer = &preco;
      b[5].buffer_type = MYSQL_TYPE_DOUBLE, b[5].buffer = &peso;
      b[6].buffer_type = MYSQL_TYPE_DATETIME, b[6].buffer = &criado;
      b[7].buffer_type = MYSQL_TYPE_LONGLONG, b[7].buffer = &ativo;
      if (mysql_stmt_bind_param(stmt, b) != 0 || mysql_stmt_execute(stmt) != 0)
        Die(db, "insert");
      if (i % 100 == 0) {
        Run(db, "COMMIT");
        Run(db, "START TRANSACTION");
      }
    }
    Run(db, "COMMIT");
    preparedSeconds += Seconds(start);
  }
  std::printf("prepared {\"rows\": %d, \"seconds\": %.6f}\n", rows * rounds,
              preparedSeconds);
  mysql_stmt_close(stmt);

  // One multi-row insert.
  std::string all = "INSERT INTO bench_apply (id, codigo, nome, cidade, preco, "
                    "peso, criado, ativo) VALUES ";
  for (int i = 1; i <= rows; ++i)
    all += (i > 1 ? ", " : "") + Values(i);
  double multiSeconds = 0;
  for (int round = 0; round < rounds; ++round) {
    Run(db, "DELETE FROM bench_apply");
    const auto start = std::chrono::steady_clock::now();
    Run(db, all);
    multiSeconds += Seconds(start);
  }
  std::printf("multirow {\"rows\": %d, \"seconds\": %.6f}\n", rows * rounds,
              multiSeconds);

  // 100-row multi-row inserts, each in its own transaction.
  std::vector<std::string> chunks;
  for (int i = 1; i <= rows; ++i) {
    if ((i - 1) % 100 == 0)
      chunks.push_back("INSERT INTO bench_apply (id, codigo, nome, cidade, "
                       "preco, peso, criado, ativo) VALUES ");
    chunks.back() += ((i - 1) % 100 ? ", " : "") + Values(i);
  }
  double chunkSeconds = 0;
  for (int round = 0; round < rounds; ++round) {
    Run(db, "DELETE FROM bench_apply");
    const auto start = std::chrono::steady_clock::now();
    for (const std::string &chunk : chunks) {
      Run(db, "START TRANSACTION");
      Run(db, chunk);
      Run(db, "COMMIT");
    }
    chunkSeconds += Seconds(start);
  }
  std::printf("multirow100 {\"rows\": %d, \"seconds\": %.6f}\n",
              rows * rounds, chunkSeconds);
  mysql_close(db);
  return 0;
}
