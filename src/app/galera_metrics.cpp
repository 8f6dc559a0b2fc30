#include "app/galera_metrics.h"

#include <exception>
#include <utility>

#include "db/result_set.h"
#include "metrics/exposition.h"

namespace tolvanor::app {
namespace {

// One round trip. @@wsrep_on is unknown to a server built without wsrep (the statement fails);
// such a server, like one with wsrep off, has no counters to show.
constexpr const char* kCountersSql =
    "SELECT @@wsrep_on AS galera, @@wsrep_node_name AS node, "
    "(SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
    "WHERE VARIABLE_NAME = 'WSREP_LOCAL_CERT_FAILURES') AS cert_failures, "
    "(SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
    "WHERE VARIABLE_NAME = 'WSREP_LOCAL_BF_ABORTS') AS bf_aborts";

std::uint64_t Count(const db::Field& field) {
  if (field.IsNull()) return 0;
  try {
    return std::stoull(field.AsString());
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

std::optional<GaleraCounters> ReadGaleraCounters(const db::ConnectionSettings& settings) {
  try {
    db::Connection connection(settings);
    db::ResultSet row = connection.Query(kCountersSql);
    if (!row.First() || row.FieldByName("galera").IsNull() || row.FieldByName("galera").AsString() != "1") {
      return std::nullopt;
    }
    return GaleraCounters{.node = row.FieldByName("node").AsString(),
                          .certFailures = Count(row.FieldByName("cert_failures")),
                          .bruteForceAborts = Count(row.FieldByName("bf_aborts"))};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

GaleraMetrics::GaleraMetrics(Reader read, std::chrono::steady_clock::duration maxAge)
    : read_(std::move(read)), maxAge_(maxAge) {}

std::string GaleraMetrics::Exposition() {
  std::optional<GaleraCounters> counters;
  {
    std::unique_lock reading(reading_, std::try_to_lock);
    const auto now = std::chrono::steady_clock::now();
    bool fresh = false;
    {
      std::lock_guard lock(lastMutex_);
      fresh = readAt_ && now - *readAt_ < maxAge_;
      counters = last_;
    }
    if (reading && !fresh) {
      counters = read_ ? read_() : std::nullopt;
      std::lock_guard lock(lastMutex_);
      readAt_ = now;
      last_ = counters;
    }
  }
  if (!counters) return {};
  std::string labels = "{node=\"";
  metrics::AppendLabelValue(labels, counters->node);
  labels += "\"}";
  std::string out;
  out += "# HELP tolvanor_galera_cert_failures_total Transactions of the database node the server uses that lost "
         "certification against a write another node committed first (wsrep_local_cert_failures).\n"
         "# TYPE tolvanor_galera_cert_failures_total counter\n";
  out += "tolvanor_galera_cert_failures_total" + labels + " " + std::to_string(counters->certFailures) + "\n";
  out += "# HELP tolvanor_galera_bf_aborts_total Transactions of the database node the server uses that a write "
         "replicated from another node aborted (wsrep_local_bf_aborts).\n"
         "# TYPE tolvanor_galera_bf_aborts_total counter\n";
  out += "tolvanor_galera_bf_aborts_total" + labels + " " + std::to_string(counters->bruteForceAborts) + "\n";
  return out;
}

}  // namespace tolvanor::app
