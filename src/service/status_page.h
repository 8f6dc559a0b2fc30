// The admin port's status page: one HTML document with the last hour's charts, drawn here as
// inline SVG from the history's points (metrics/history.h), and the current figures beside
// them. It needs no script and nothing from elsewhere: styles are inline, it reloads itself
// with a meta refresh, and the admin port sends it with a Content-Security-Policy that lets it
// load nothing at all.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "metrics/history.h"

namespace tolvanor::service {

struct TStatusFigures {
  std::int64_t nowUnixMillis = 0;
  double uptimeSeconds = 0;
  std::string version;
  std::string readiness;        // empty: ready; else why not (the /ready reason)
  std::string databaseVersion;  // empty when unknown
  bool tls = false;
  int refreshSeconds = 10;
  // Settings in force as shown: name and value, secrets already masked.
  std::vector<std::pair<std::string, std::string>> settings;
};

// The page's chart names, in page order; each chart is an <svg class="chart" data-chart=NAME>.
extern const std::vector<std::string> kStatusCharts;

std::string RenderStatusPage(const std::vector<metrics::HistoryPoint>& points, const TStatusFigures& figures);

}  // namespace tolvanor::service
