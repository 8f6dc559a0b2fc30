// The Galera conflict counters on /metrics: wsrep_local_cert_failures and wsrep_local_bf_aborts of
// the database node the server's connections reach (its own node, or, behind the database-side
// HAProxy of a single-writer cluster, the writer), labelled with that node's wsrep_node_name. On
// a server that is not a Galera node the families do not show.
//
// Read on a scrape at most once per `maxAge` and kept in between, so that a storm of scrapes costs
// the database one short query per period; a scrape that comes while a read runs gets the last
// result instead of waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "db/connection.h"

namespace tolvanor::app {

struct GaleraCounters {
  std::string node;  // wsrep_node_name
  std::uint64_t certFailures = 0;
  std::uint64_t bruteForceAborts = 0;
};

// The counters of the node `settings` reach; nothing when it is not a Galera node (wsrep_on OFF,
// or a server without wsrep) or does not answer.
std::optional<GaleraCounters> ReadGaleraCounters(const db::ConnectionSettings& settings);

class GaleraMetrics {
 public:
  using Reader = std::function<std::optional<GaleraCounters>()>;

  GaleraMetrics(Reader read, std::chrono::steady_clock::duration maxAge);

  // The two families in the Prometheus text format, or "" when the node is not a Galera node.
  std::string Exposition();

 private:
  Reader read_;
  std::chrono::steady_clock::duration maxAge_;
  std::mutex reading_;
  std::mutex lastMutex_;
  std::optional<std::chrono::steady_clock::time_point> readAt_;
  std::optional<GaleraCounters> last_;
};

}  // namespace tolvanor::app
