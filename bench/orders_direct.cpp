// The direct baseline of scripts/bench-orders: the statements of the app's upload cycle (the
// header insert of Pedidos, the lookup of GetNumPed, and PedidosItens: settings, order locks,
// the item inserts, the item, product and representative reads, the profit updates, the totals,
// the stock locks and the items' decrements as one array statement) sent straight through the
// MySQL C API by a number of threads, each on one persistent connection with its parameterised
// statements prepared once.
// No HTTP, no request parsing, no connection per request: what the database alone allows.
//
//   orders_direct SOCKET USER PASSWORD DATABASE [THREADS=32] [SECONDS=30] [ITEMS=20]
//                 [FIRST_PRODUCT=9001] [PRODUCTS=50]
//
// Prints orders/s and the 50th and 99th percentile time of the PedidosItens part.
#include <mysql.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Failure : std::runtime_error {
  Failure(const std::string& what, unsigned code = 0) : std::runtime_error(what), code(code) {}
  unsigned code;
  // The database rolled the transaction back for a deadlock or a lock wait: run it again.
  bool Transient() const { return code == 1213 || code == 1205; }
};

class Session {
 public:
  Session(const char* socket, const char* user, const char* password, const char* database) {
    h_ = mysql_init(nullptr);
    mysql_optionsv(h_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(h_, nullptr, user, password, database, 0, socket, 0)) Fail("connect");
  }
  ~Session() {
    for (auto& [sql, stmt] : prepared_) mysql_stmt_close(stmt);
    mysql_close(h_);
  }

  // A statement without parameters; its rows (text) when it has a result.
  std::vector<std::vector<std::string>> Query(const std::string& sql) {
    if (mysql_real_query(h_, sql.data(), sql.size()) != 0) Fail(sql);
    std::vector<std::vector<std::string>> rows;
    MYSQL_RES* res = mysql_store_result(h_);
    if (res == nullptr) {
      if (mysql_field_count(h_) != 0) Fail(sql);
      return rows;
    }
    const unsigned n = mysql_num_fields(res);
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      std::vector<std::string>& r = rows.emplace_back();
      for (unsigned i = 0; i < n; ++i) r.emplace_back(row[i] ? row[i] : "");
    }
    mysql_free_result(res);
    return rows;
  }

  // A parameterised statement, prepared on first use: runs with `binds`, its result stored and
  // dropped; returns the first column of the first row as an integer when there is one.
  long long Run(const std::string& sql, std::vector<MYSQL_BIND>& binds) {
    MYSQL_STMT*& stmt = prepared_[sql];
    if (stmt == nullptr) {
      stmt = mysql_stmt_init(h_);
      if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) Fail(stmt);
    }
    if (mysql_stmt_bind_param(stmt, binds.data()) != 0 || mysql_stmt_execute(stmt) != 0) Fail(stmt);
    long long first = 0;
    if (mysql_stmt_field_count(stmt) > 0) {
      MYSQL_BIND out{};
      out.buffer_type = MYSQL_TYPE_LONGLONG;
      out.buffer = &first;
      std::vector<MYSQL_BIND> outs(mysql_stmt_field_count(stmt));
      outs[0] = out;
      for (std::size_t i = 1; i < outs.size(); ++i) outs[i].buffer_type = MYSQL_TYPE_NULL;
      mysql_stmt_bind_result(stmt, outs.data());
      if (mysql_stmt_store_result(stmt) != 0) Fail(stmt);
      mysql_stmt_fetch(stmt);
      mysql_stmt_free_result(stmt);
    }
    return first;
  }

  // A statement with a decimal and an integer parameter run for every row of the two columns
  // at once: prepared and executed with all rows in one round trip (MariaDB's array binding).
  void RunArray(const std::string& sql, std::vector<char*>& decimals, std::vector<unsigned long>& lengths,
                std::vector<long long>& integers) {
    MYSQL_STMT* stmt = mysql_stmt_init(h_);
    MYSQL_BIND binds[2]{};
    binds[0].buffer_type = MYSQL_TYPE_NEWDECIMAL;
    binds[0].buffer = decimals.data();
    binds[0].length = lengths.data();
    binds[1].buffer_type = MYSQL_TYPE_LONGLONG;
    binds[1].buffer = integers.data();
    unsigned int params = 2, rows = static_cast<unsigned int>(integers.size());
    mysql_stmt_attr_set(stmt, STMT_ATTR_PREBIND_PARAMS, &params);
    mysql_stmt_attr_set(stmt, STMT_ATTR_ARRAY_SIZE, &rows);
    if (mysql_stmt_bind_param(stmt, binds) != 0 || mariadb_stmt_execute_direct(stmt, sql.data(), sql.size()) != 0) {
      Failure failure(mysql_stmt_error(stmt), mysql_stmt_errno(stmt));
      mysql_stmt_close(stmt);
      throw failure;
    }
    mysql_stmt_close(stmt);
  }

 private:
  [[noreturn]] void Fail(const std::string& what) { throw Failure(what + ": " + mysql_error(h_), mysql_errno(h_)); }
  [[noreturn]] void Fail(MYSQL_STMT* stmt) { throw Failure(mysql_stmt_error(stmt), mysql_stmt_errno(stmt)); }
  MYSQL* h_;
  std::map<std::string, MYSQL_STMT*> prepared_;
};

MYSQL_BIND Int(long long& v) {
  MYSQL_BIND b{};
  b.buffer_type = MYSQL_TYPE_LONGLONG;
  b.buffer = &v;
  return b;
}
MYSQL_BIND Real(double& v) {
  MYSQL_BIND b{};
  b.buffer_type = MYSQL_TYPE_DOUBLE;
  b.buffer = &v;
  return b;
}
MYSQL_BIND Text(std::string& s, unsigned long& length) {
  MYSQL_BIND b{};
  b.buffer_type = MYSQL_TYPE_STRING;
  b.buffer = s.data();
  b.buffer_length = s.size();
  length = s.size();
  b.length = &length;
  return b;
}
MYSQL_BIND Day(MYSQL_TIME& t, enum_field_types type) {
  MYSQL_BIND b{};
  b.buffer_type = type;
  b.buffer = &t;
  return b;
}

const char* kLockWait = "SET SESSION innodb_lock_wait_timeout = 5, lock_wait_timeout = 5";

void Items(Session& s, long long numped, const std::vector<long long>& codes, MYSQL_TIME& today);

// One upload cycle; returns the time its PedidosItens part took.
Clock::duration Cycle(Session& s, const std::string& pedCod, std::mt19937& random,
                      std::uniform_int_distribution<int>& product, int items) {
  // Pedidos
  s.Query("select PedidosOrcamentoAPP from paramgerais where CodFilial=1");
  s.Query(kLockWait);
  MYSQL_TIME today{};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  today.year = static_cast<unsigned>(local.tm_year + 1900);
  today.month = static_cast<unsigned>(local.tm_mon + 1);
  today.day = static_cast<unsigned>(local.tm_mday);
  today.time_type = MYSQL_TIMESTAMP_DATE;
  MYSQL_TIME hour{};
  hour.hour = 12;
  hour.time_type = MYSQL_TIMESTAMP_TIME;
  long long codForma = 30, codMoeda = 1, codfunc = 101, codcli = 2;
  double total = 100;
  std::string numpedtab = pedCod, tablet = "TAB-1", tipo = "E", estatistica = "S", obs = "Entrega pela manhã",
              codtab = "001";
  unsigned long lengths[6];
  std::vector<MYSQL_BIND> header = {Day(today, MYSQL_TYPE_DATE), Day(hour, MYSQL_TYPE_TIME), Int(codForma),
                                    Int(codMoeda), Real(total), Real(total), Text(numpedtab, lengths[0]),
                                    Int(codfunc), Text(tablet, lengths[1]), Int(codcli), Text(tipo, lengths[2]),
                                    Text(estatistica, lengths[3]), Text(obs, lengths[4]), Text(codtab, lengths[5])};
  s.Run(
      "insert into pedido \r\n(dtpedido,hrpedido,CodForma,CodMoeda,vlliquido,vltotal,numpedtab,codfunc,codclitab,"
      "codcli,tipopedido,Estatistica,obs2,codtab)\r\nvalues\r\n(?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
      header);

  // GetNumPed
  std::vector<MYSQL_BIND> lookup = {Text(numpedtab, lengths[0]), Day(today, MYSQL_TYPE_DATE), Int(codfunc)};
  long long numped = s.Run(
      "select numped from pedido where numpedtab=?\r\nand dtpedido=?\r\nand codfunc=?\r\norder by numped desc\r\n"
      "limit 1",
      lookup);
  const std::string order = std::to_string(numped);

  // PedidosItens, run again after a deadlock or lock wait as the server does
  std::vector<long long> codes(static_cast<std::size_t>(items));
  for (long long& code : codes) code = product(random);
  const auto t0 = Clock::now();
  for (int attempt = 1;; ++attempt) {
    try {
      Items(s, numped, codes, today);
      return Clock::now() - t0;
    } catch (const Failure& e) {
      s.Query("ROLLBACK");
      if (!e.Transient() || Clock::now() - t0 > std::chrono::seconds(20)) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(attempt, 10) * (5 + static_cast<int>(random() % 20))));
    }
  }
}

void Items(Session& s, long long numped, const std::vector<long long>& codes, MYSQL_TIME& today) {
  long long codfunc = 101, codcli = 2;
  const int items = static_cast<int>(codes.size());
  const std::string order = std::to_string(numped);
  const auto settings = s.Query("select PedidosOrcamentoAPP,  CortarEstoqueAPP from paramgerais");
  s.Query(kLockWait);
  s.Query("START TRANSACTION");
  const std::string inList = "where numped in (" + order + ")";
  s.Query("select numped from pedido\r\n" + inList + "\r\nfor update");
  // The order's header is locked: its items are read without a lock, as the server does.
  s.Query("select coditem,numped,numitem from pedidoitens\r\n" + inList);
  for (int i = 0; i < items; ++i) {
    long long prod = codes[static_cast<std::size_t>(i)], numitem = i + 1;
    double qt = 1 + i % 3, punit = 10.5, vlliq = qt * punit;
    std::string promocao = "N";
    unsigned long promocaoLength = 0;
    std::vector<MYSQL_BIND> item = {Int(codcli), Int(numped), Day(today, MYSQL_TYPE_DATE), Int(prod), Int(codfunc),
                                    Real(qt), Real(punit), Real(vlliq), Int(numitem), Text(promocao, promocaoLength)};
    s.Run(
        "insert into pedidoitens\r\n(codcli,numped,dtpedido,codprod,codfunc,qt,punit,vlliq,numitem,promocao)\r\n "
        "values \r\n(?,?,?,?,?,?,?,?,?,?)",
        item);
  }
  const auto stored = s.Query("select coditem, codprod, qt, punit from pedidoitens\r\n" + inList);
  std::map<long long, bool> read;
  bool funcRead = false;
  for (const auto& row : stored) {
    long long prod = std::atoll(row[1].c_str());
    std::vector<MYSQL_BIND> byCode = {Int(prod)};
    if (!read[prod]) s.Run("select * from cadprod where codprod=?", byCode);
    read[prod] = true;
    std::vector<MYSQL_BIND> func = {Int(codfunc)};
    if (!funcRead) s.Run("select * from cadfunc where codfunc=?", func);
    funcRead = true;
    const double qt = std::atof(row[2].c_str()), punit = std::atof(row[3].c_str());
    const double lucro = (punit - 6.2) * qt;
    s.Query("update pedidoitens set \r\npercomissao=round(3,2)\r\n,pcusto='6.20'\r\n,vllucro= round(" +
            std::to_string(lucro) + ",2)\r\n,perlucro= round(" + std::to_string(lucro / punit) +
            ",2)\r\n,vllucroreal=round(" + std::to_string(lucro) + ",2)\r\n,perlucroreal=round(" +
            std::to_string(lucro / punit) + ",2)\r\n,vlcomissao=round(0.315,2)\r\nwhere coditem=" + row[0]);
  }
  s.Query("select * from pedido\r\n" + inList);
  const auto sums = s.Query(
      " SELECT sum(pedidoitens.qt),\r\n ifnull((pedido.vldesconto),0) Desconto,\r\n ifnull(sum(pedidoitens.vlliq),0) "
      "TotalReal,\r\n ifnull(sum(pedidoitens.vlliq),0) - (ifnull((pedido.vldesconto),0)) TotalLiquido    ,\r\n "
      "ifnull(SUM(pedidoitens.vlcusto),0) vlcusto,\r\n ifnull(SUM(pedidoitens.vlcomissao),0) vlcomissao,\r\n "
      "ifnull(SUM(pedidoitens.QT*(pedidoitens.PUNIT-pedidoitens.VLLUCRO)),0) VLPCUSTOVENDA,\r\n "
      "ifnull(round( (((SUM(pedidoitens.vlliq))-SUM(pedidoitens.QT*(pedidoitens.PUNIT-pedidoitens.VLLUCRO)))*100)"
      "/(SUM(pedidoitens.vlliq)),3),0) PERLUCRO,\r\n ifnull(SUM(pedidoitens.PCUSTO*pedidoitens.qt),0) "
      "VLPCUSTOVENDAREAL,\r\n IFNULL(SUM(pedidoitens.VLLUCROREAL)-pedido.vldesconto*100/SUM(pedidoitens.vlliq),0) "
      "PERLUCROREAL\r\n FROM pedidoitens,pedido\r\n where pedido.numped=pedidoitens.numped\r\n and pedido.numped=" +
      order + "\r\n group by pedido.numped");
  if (sums.empty()) throw Failure("no totals for order " + order);
  const auto& t = sums[0];
  s.Query("UPDATE pedido SET   \r\n vltotal=           " + t[2] + "\r\n,vlliquido=         " + t[3] +
          "\r\n,vlorigin=          " + t[3] + "\r\n,vldesconto=        " + t[1] + "\r\n,vlcusto=           " + t[4] +
          "\r\n,vlcomissao=        " + t[5] + "\r\n,PercComiss=        (" + t[5] + "*100)/" + t[3] +
          "\r\n,perlucro=          " + t[7] + "\r\n,perlucroreal =     0\r\n,vlpcustovenda=     " + t[6] +
          "\r\n,vlpcustovendareal= " + t[8] + "\r\n WHERE numped=      " + order);
  // The stock: its rows locked in ascending order, then every item's decrement as one array
  // statement in one round trip (the stock of the load's products covers any order).
  std::vector<long long> products;
  for (const auto& row : stored) products.push_back(std::atoll(row[1].c_str()));
  std::vector<long long> sorted = products;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::string list;
  for (long long c : sorted) list += (list.empty() ? "" : ",") + std::to_string(c);
  s.Query("select codprod,qtestoque,pcusto from cadprod\r\nwhere codprod in (" + list +
          ")\r\norder by codprod\r\nfor update");
  std::vector<char*> quantities;
  std::vector<unsigned long> lengths;
  for (const auto& row : stored) {
    quantities.push_back(const_cast<char*>(row[2].data()));
    lengths.push_back(row[2].size());
  }
  s.RunArray("update cadprod set \r\nqtestoque=qtestoque-?\r\nwhere codprod=?", quantities, lengths, products);
  s.Query("COMMIT");
  (void)settings;
}

double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: orders_direct SOCKET USER PASSWORD DATABASE [THREADS] [SECONDS] [ITEMS] [FIRST_PRODUCT] "
                 "[PRODUCTS]\n");
    return 2;
  }
  auto arg = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
  const int threads = arg(5, 32), seconds = arg(6, 30), items = arg(7, 20), firstProduct = arg(8, 9001),
            products = arg(9, 50);
  mysql_library_init(0, nullptr, nullptr);
  const std::string run = "D" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count() % 1000000000);

  std::mutex mutex;
  std::vector<double> latencies;
  std::atomic<long long> cycles{0}, failures{0};
  std::string firstFailure;
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  std::vector<std::thread> workers;
  for (int c = 0; c < threads; ++c) {
    workers.emplace_back([&, c] {
      mysql_thread_init();
      std::mt19937 random(static_cast<unsigned>(c) * 7919u + 17u);
      std::uniform_int_distribution<int> product(firstProduct, firstProduct + products - 1);
      std::vector<double> mine;
      try {
        Session s(argv[1], argv[2], argv[3], argv[4]);
        for (int n = 0; Clock::now() < end; ++n) {
          try {
            mine.push_back(std::chrono::duration<double, std::milli>(
                               Cycle(s, run + "-" + std::to_string(c) + "-" + std::to_string(n), random, product, items))
                               .count());
            ++cycles;
          } catch (const Failure& e) {
            std::lock_guard lock(mutex);
            if (failures++ == 0) firstFailure = e.what();
          }
        }
      } catch (const std::exception& e) {
        std::lock_guard lock(mutex);
        if (failures++ == 0) firstFailure = e.what();
      }
      std::lock_guard lock(mutex);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
      mysql_thread_end();
    });
  }
  for (auto& w : workers) w.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("direct C API:    %10.1f orders/s     %10.1f items/s\n", static_cast<double>(cycles) / elapsed,
              static_cast<double>(cycles * items) / elapsed);
  std::printf("PedidosItens:    p50 %7.2f ms   p99 %7.2f ms   (%lld orders in %.1f s, %lld failures)\n",
              Percentile(latencies, 0.50), Percentile(latencies, 0.99), static_cast<long long>(cycles), elapsed,
              static_cast<long long>(failures));
  if (failures > 0) std::printf("first failure: %s\n", firstFailure.substr(0, 300).c_str());
  return failures == 0 && cycles > 0 ? 0 : 1;
}
