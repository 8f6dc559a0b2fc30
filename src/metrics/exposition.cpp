#include "metrics/exposition.h"

#include <charconv>
#include <string>
#include <vector>

#include "metrics/metrics.h"
#include "metrics/process.h"

namespace tolvanor::metrics {
namespace {

// Numbers in the format's own notation, whatever the process locale (GTK sets it).
std::string Number(double value) {
  char text[32];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, end) : std::string("NaN");
}

void Family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void Sample(std::string& out, std::string_view name, std::string_view labels, std::string_view value) {
  out.append(name);
  if (!labels.empty()) out.append("{").append(labels).append("}");
  out.append(" ").append(value).append("\n");
}

std::string EventLabel(EventId id) {
  std::string label = "event=\"";
  AppendLabelValue(label, EventName(id));
  label += '"';
  return label;
}

}  // namespace

void AppendLabelValue(std::string& out, std::string_view value) {
  for (char c : value) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
}

std::string Exposition() {
  std::string out;
  out.reserve(8192);
  const std::size_t events = EventCount();
  std::vector<EventSnapshot> snapshots;
  snapshots.reserve(events);
  for (std::size_t id = 0; id < events; ++id) snapshots.push_back(SnapshotOf(static_cast<EventId>(id)));

  Family(out, "tolvanor_requests_total", "counter",
         "Requests answered on the service port, by event or method name (unknown: any other) and HTTP status.");
  for (std::size_t id = 0; id < events; ++id) {
    const std::string event = EventLabel(static_cast<EventId>(id));
    const auto& byStatus = snapshots[id].byStatus;
    for (std::size_t s = 0; s < byStatus.size(); ++s) {
      if (byStatus[s] == 0) continue;
      const std::string labels = event + ",code=\"" + std::to_string(s + EventSnapshot::kFirstStatus) + "\"";
      Sample(out, "tolvanor_requests_total", labels, std::to_string(byStatus[s]));
    }
  }

  Family(out, "tolvanor_request_duration_seconds", "histogram",
         "Time the service took to handle a request, from its whole arrival to its reply being composed, by event "
         "or method name.");
  for (std::size_t id = 0; id < events; ++id) {
    const EventSnapshot& s = snapshots[id];
    if (s.durationCount == 0) continue;
    const std::string event = EventLabel(static_cast<EventId>(id));
    std::uint64_t cumulative = 0;
    for (std::size_t b = 0; b < s.buckets.size(); ++b) {
      cumulative += s.buckets[b];
      const std::string_view le = b < kDurationBucketLabels.size() ? kDurationBucketLabels[b] : "+Inf";
      Sample(out, "tolvanor_request_duration_seconds_bucket", event + ",le=\"" + std::string(le) + "\"",
             std::to_string(cumulative));
    }
    Sample(out, "tolvanor_request_duration_seconds_sum", event, Number(s.durationSum));
    Sample(out, "tolvanor_request_duration_seconds_count", event, std::to_string(s.durationCount));
  }

  Family(out, "tolvanor_requests_in_flight", "gauge", "Requests being handled on the service port.");
  Sample(out, "tolvanor_requests_in_flight", "", std::to_string(RequestsInFlight().Value()));
  Family(out, "tolvanor_connections_open", "gauge", "Open connections of the service port.");
  Sample(out, "tolvanor_connections_open", "", std::to_string(ConnectionsOpen().Value()));
  Family(out, "tolvanor_db_connections", "gauge", "Connections to the business database, busy or idle.");
  Sample(out, "tolvanor_db_connections", "state=\"busy\"", std::to_string(DbConnectionsBusy().Value()));
  Sample(out, "tolvanor_db_connections", "state=\"idle\"", std::to_string(DbConnectionsIdle().Value()));

  Family(out, "tolvanor_db_statements_stopped_total", "counter",
         "Database connections ended on the server because the server gave up on their statement.");
  Sample(out, "tolvanor_db_statements_stopped_total", "", std::to_string(DbStatementsStopped().Value()));
  Family(out, "tolvanor_pending_reply_bytes", "gauge", "Bytes of replies being written and not yet taken by their clients.");
  Sample(out, "tolvanor_pending_reply_bytes", "", std::to_string(PendingReplyBytes().Value()));
  Family(out, "tolvanor_remote_sql_refused_total", "counter", "Remote SQL calls refused, by reason.");
  Sample(out, "tolvanor_remote_sql_refused_total", "reason=\"busy\"", std::to_string(RemoteSqlBusy().Value()));
  Sample(out, "tolvanor_remote_sql_refused_total", "reason=\"conndefs\"", std::to_string(ConnDefsRefused().Value()));
  Sample(out, "tolvanor_remote_sql_refused_total", "reason=\"replies\"", std::to_string(RepliesBusy().Value()));
  Sample(out, "tolvanor_remote_sql_refused_total", "reason=\"result_limit\"",
         std::to_string(ResultLimitRefused().Value()));

  Family(out, "tolvanor_orders_stored_total", "counter", "Order headers stored from device uploads.");
  Sample(out, "tolvanor_orders_stored_total", "", std::to_string(OrdersStored().Value()));
  Family(out, "tolvanor_order_items_stored_total", "counter",
         "Order items stored from device uploads (re-sent items are not stored again and not counted).");
  Sample(out, "tolvanor_order_items_stored_total", "", std::to_string(OrderItemsStored().Value()));
  Family(out, "tolvanor_stock_shortages_total", "counter",
         "Uploaded order items whose product's stock did not cover the quantity.");
  Sample(out, "tolvanor_stock_shortages_total", "", std::to_string(StockShortages().Value()));

  Family(out, "tolvanor_auth_failures_total", "counter",
         "Failed credential checks: basic authentication (kind basic) and representatives' logins (kind login).");
  for (std::size_t k = 0; k < kAuthKindNames.size(); ++k) {
    Sample(out, "tolvanor_auth_failures_total", "kind=\"" + std::string(kAuthKindNames[k]) + "\"",
           std::to_string(AuthFailures(static_cast<AuthKind>(k)).Value()));
  }
  Family(out, "tolvanor_auth_throttled_total", "counter",
         "Credential checks refused unchecked because the client address or the account was throttled.");
  for (std::size_t k = 0; k < kAuthKindNames.size(); ++k) {
    Sample(out, "tolvanor_auth_throttled_total", "kind=\"" + std::string(kAuthKindNames[k]) + "\"",
           std::to_string(AuthThrottled(static_cast<AuthKind>(k)).Value()));
  }

  Family(out, "tolvanor_build_info", "gauge", "The running program's version; always 1.");
  std::string version = "version=\"";
  AppendLabelValue(version, Version());
  Sample(out, "tolvanor_build_info", version + '"', "1");

  // The process collector's families, named as Prometheus' client libraries name them.
  const ProcessFigures process = ReadProcessFigures();
  Family(out, "process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.");
  Sample(out, "process_cpu_seconds_total", "", Number(process.cpuSeconds));
  Family(out, "process_open_fds", "gauge", "Number of open file descriptors.");
  Sample(out, "process_open_fds", "", std::to_string(process.openFds));
  Family(out, "process_max_fds", "gauge", "Maximum number of open file descriptors.");
  Sample(out, "process_max_fds", "", Number(process.maxFds));
  Family(out, "process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
  Sample(out, "process_virtual_memory_bytes", "", std::to_string(process.virtualBytes));
  Family(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
  Sample(out, "process_resident_memory_bytes", "", std::to_string(process.residentBytes));
  Family(out, "process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.");
  Sample(out, "process_start_time_seconds", "", Number(process.startTimeSeconds));
  return out;
}

}  // namespace tolvanor::metrics
