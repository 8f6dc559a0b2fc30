#include "service/status_page.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <string_view>

namespace tolvanor::service {
namespace {

constexpr double kWidth = 480, kHeight = 170;
constexpr double kLeft = 44, kRight = 8, kTop = 8, kBottom = 20;
constexpr double kSpanSeconds = 3600;
// Series colours, told apart also by people who do not see red and green apart.
constexpr std::string_view kColors[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                                        "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};

void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

// A number with at most `decimals` decimals, whatever the process locale.
std::string Fixed(double value, int decimals) {
  char text[48];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  std::string s = ec == std::errc() ? std::string(text, end) : std::string("0");
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s == "-0" ? "0" : s;
}

long Tenths(double value) { return std::lround(value * 10); }

// A coordinate in tenths as a decimal number ("123.4", "7").
void AppendTenths(std::string& out, long tenths) {
  if (tenths < 0) {
    out += '-';
    tenths = -tenths;
  }
  char text[24];
  auto [end, ec] = std::to_chars(text, text + sizeof text, tenths / 10);
  out.append(text, ec == std::errc() ? end : text);
  if (tenths % 10 != 0) {
    out += '.';
    out += static_cast<char>('0' + tenths % 10);
  }
}

// A round upper bound of the y axis: 1, 2 or 5 times a power of ten.
double NiceMax(double max) {
  if (!(max > 0)) return 1;
  const double power = std::pow(10.0, std::floor(std::log10(max)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= max) return m * power;
  }
  return 10 * power;
}

struct Series {
  std::string name;
  // The value of a point, or nothing (NaN) for a gap.
  std::function<double(const metrics::HistoryPoint&)> value;
};

struct Chart {
  std::string id;
  std::string title;
  std::string unit;
  std::vector<Series> series;
};

void DrawChart(std::string& out, const Chart& chart, const std::vector<metrics::HistoryPoint>& points,
               std::int64_t nowMillis) {
  double max = 0;
  std::size_t drawn = 0;
  for (const auto& s : chart.series) {
    for (const auto& p : points) {
      const double v = s.value(p);
      if (!std::isnan(v)) max = std::max(max, v);
    }
  }
  const double top = NiceMax(max);
  const double plotWidth = kWidth - kLeft - kRight, plotHeight = kHeight - kTop - kBottom;
  auto x = [&](std::int64_t millis) {
    const double age = static_cast<double>(nowMillis - millis) / 1000.0;
    return kLeft + plotWidth * std::clamp(1.0 - age / kSpanSeconds, 0.0, 1.0);
  };
  auto y = [&](double v) { return kTop + plotHeight * (1.0 - std::clamp(v / top, 0.0, 1.0)); };

  std::string body;
  std::string legend;
  for (std::size_t i = 0; i < chart.series.size(); ++i) {
    const Series& s = chart.series[i];
    const std::string_view color = kColors[i % std::size(kColors)];
    // A step line: each point holds its value over its step. Steps follow each other, so a
    // point adds a vertical move to its value (when it changed) and a horizontal one to its end.
    // Coordinates in tenths, written as such: the page is redrawn every few seconds.
    std::string d;
    bool open = false;
    double last = std::nan("");
    long lastX = 0, lastY = 0;
    for (const auto& p : points) {
      const double v = s.value(p);
      if (std::isnan(v)) {
        open = false;
        continue;
      }
      const long from = Tenths(x(p.unixMillis - static_cast<std::int64_t>(p.seconds * 1000)));
      const long to = Tenths(x(p.unixMillis));
      const long level = Tenths(y(v));
      if (!open || from != lastX) {
        d += " M";
        AppendTenths(d, from);
        d += ',';
        AppendTenths(d, level);
      } else if (level != lastY) {
        d += 'V';
        AppendTenths(d, level);
      }
      d += 'H';
      AppendTenths(d, to);
      lastX = to;
      lastY = level;
      open = true;
      last = v;
      ++drawn;
    }
    if (!d.empty()) {
      body += "<path data-series=\"";
      AppendEscaped(body, s.name);
      body += "\" fill=\"none\" stroke=\"" + std::string(color) + "\" stroke-width=\"1.5\" d=\"" + d.substr(1) + "\"/>";
    }
    legend += "<span><i style=\"background:" + std::string(color) + "\"></i>";
    AppendEscaped(legend, s.name);
    legend += " <b>" + (std::isnan(last) ? std::string("–") : Fixed(last, 2)) + "</b></span>";
  }

  out += "<section><h2>";
  AppendEscaped(out, chart.title);
  out += " <small>";
  AppendEscaped(out, chart.unit);
  out += "</small></h2><svg class=\"chart\" data-chart=\"" + chart.id + "\" data-drawn=\"" + std::to_string(drawn) +
         "\" data-max=\"" + Fixed(max, 3) + "\" viewBox=\"0 0 " + Fixed(kWidth, 0) + " " + Fixed(kHeight, 0) +
         "\" role=\"img\">";
  // Grid: top, middle and zero lines; time marks every 15 minutes.
  for (double f : {0.0, 0.5, 1.0}) {
    const double gy = kTop + plotHeight * f;
    out += "<line class=\"grid\" x1=\"" + Fixed(kLeft, 0) + "\" x2=\"" + Fixed(kWidth - kRight, 0) + "\" y1=\"" +
           Fixed(gy, 1) + "\" y2=\"" + Fixed(gy, 1) + "\"/>";
    out += "<text x=\"" + Fixed(kLeft - 4, 0) + "\" y=\"" + Fixed(gy + 4, 1) + "\" text-anchor=\"end\">" +
           Fixed(top * (1 - f), 3) + "</text>";
  }
  for (int minutes : {60, 45, 30, 15, 0}) {
    const double gx = kLeft + plotWidth * (1.0 - minutes / 60.0);
    // The ends' labels stay inside the picture.
    const char* anchor = minutes == 60 ? "start" : minutes == 0 ? "end" : "middle";
    out += "<text x=\"" + Fixed(gx, 1) + "\" y=\"" + Fixed(kHeight - 5, 0) + "\" text-anchor=\"" + anchor + "\">" +
           (minutes == 0 ? std::string("now") : "-" + std::to_string(minutes) + " min") + "</text>";
  }
  out += body + "</svg><p class=\"legend\">" + legend + "</p></section>\n";
}

double Rate(std::uint32_t count, const metrics::HistoryPoint& p, double per) {
  return p.seconds > 0 ? static_cast<double>(count) * per / p.seconds : std::nan("");
}

std::vector<Chart> Charts(const std::vector<metrics::HistoryPoint>& points) {
  std::vector<Chart> charts;
  // Requests by event: the events seen in the hour, busiest first, at most eight of them.
  std::vector<std::pair<std::uint64_t, std::size_t>> busiest;
  for (std::size_t id = 0; id < metrics::kMaxEvents + 1; ++id) {
    std::uint64_t total = 0;
    for (const auto& p : points) total += p.requests[id];
    if (total > 0) busiest.emplace_back(total, id);
  }
  std::sort(busiest.begin(), busiest.end(), std::greater<>());
  if (busiest.size() > 8) busiest.resize(8);
  Chart requests{"requests", "Requests by event", "per second", {}};
  for (const auto& [total, id] : busiest) {
    requests.series.push_back({std::string(metrics::EventName(static_cast<metrics::EventId>(id))),
                               [id = id](const metrics::HistoryPoint& p) { return Rate(p.requests[id], p, 1); }});
  }
  if (requests.series.empty()) {
    requests.series.push_back({"all", [](const metrics::HistoryPoint& p) {
                                 std::uint32_t n = 0;
                                 for (auto c : p.requests) n += c;
                                 return Rate(n, p, 1);
                               }});
  }
  charts.push_back(std::move(requests));
  charts.push_back({"errors", "Errors", "per second",
                    {{"4xx", [](const metrics::HistoryPoint& p) { return Rate(p.clientErrors, p, 1); }},
                     {"5xx", [](const metrics::HistoryPoint& p) { return Rate(p.serverErrors, p, 1); }}}});
  for (std::size_t e = 0; e < metrics::kLatencyEvents.size(); ++e) {
    Chart latency{"latency-" + std::string(metrics::kLatencyEvents[e]),
                  std::string(metrics::kLatencyEvents[e]) + " upload latency", "milliseconds", {}};
    const char* names[3] = {"p50", "p95", "p99"};
    for (int q = 0; q < 3; ++q) {
      latency.series.push_back({names[q], [e, q](const metrics::HistoryPoint& p) {
                                  const float v = p.latency[e][q];
                                  return v < 0 ? std::nan("") : static_cast<double>(v) * 1000.0;
                                }});
    }
    charts.push_back(std::move(latency));
  }
  charts.push_back({"stored", "Orders and items stored", "per minute",
                    {{"orders", [](const metrics::HistoryPoint& p) { return Rate(p.orders, p, 60); }},
                     {"items", [](const metrics::HistoryPoint& p) { return Rate(p.orderItems, p, 60); }}}});
  charts.push_back({"shortages", "Stock shortages", "items per minute",
                    {{"shortages", [](const metrics::HistoryPoint& p) { return Rate(p.stockShortages, p, 60); }}}});
  charts.push_back({"db", "Database connections", "at each point",
                    {{"busy", [](const metrics::HistoryPoint& p) { return static_cast<double>(p.dbBusy); }},
                     {"idle", [](const metrics::HistoryPoint& p) { return static_cast<double>(p.dbIdle); }}}});
  charts.push_back({"connections", "Open connections", "service port, at each point",
                    {{"open", [](const metrics::HistoryPoint& p) { return static_cast<double>(p.connectionsOpen); }}}});
  charts.push_back({"credentials", "Failed credentials", "401 replies per minute",
                    {{"401", [](const metrics::HistoryPoint& p) { return Rate(p.failedCredentials, p, 60); }}}});
  return charts;
}

std::string Duration(double seconds) {
  const auto s = static_cast<long long>(seconds);
  std::string out;
  if (s >= 86400) out += std::to_string(s / 86400) + " d ";
  if (s >= 3600) out += std::to_string(s / 3600 % 24) + " h ";
  out += std::to_string(s / 60 % 60) + " min " + std::to_string(s % 60) + " s";
  return out;
}

constexpr std::string_view kStyle = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:0;padding:12px;background:#fafafa;color:#222}
h1{font-size:20px;margin:0 0 8px}h2{font-size:15px;margin:0 0 4px}h2 small{font-weight:normal;color:#666}
.figures{display:flex;flex-wrap:wrap;gap:8px 20px;margin-bottom:12px}
.figures div{background:#fff;border:1px solid #ddd;border-radius:6px;padding:6px 10px}
.figures b{display:block;font-size:16px}.bad{color:#b00}.ok{color:#070}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(320px,1fr));gap:12px}
section{background:#fff;border:1px solid #ddd;border-radius:6px;padding:8px}
svg{width:100%;height:auto;display:block}svg text{font-size:10px;fill:#555}
line.grid{stroke:#e4e4e4;stroke-width:1}
.legend{margin:4px 0 0;font-size:12px}.legend span{margin-right:12px;white-space:nowrap}
.legend i{display:inline-block;width:10px;height:10px;margin-right:4px;border-radius:2px}
table{border-collapse:collapse;margin-top:12px;background:#fff}td{border:1px solid #ddd;padding:3px 8px;font-size:13px}
td:first-child{font-family:monospace}
)";

}  // namespace

const std::vector<std::string> kStatusCharts{"requests",  "errors",    "latency-Pedidos", "latency-PedidosItens",
                                             "stored",    "shortages", "db",              "connections",
                                             "credentials"};

std::string RenderStatusPage(const std::vector<metrics::HistoryPoint>& points, const TStatusFigures& figures) {
  std::string out;
  out.reserve(64 * 1024);
  out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<meta http-equiv=\"refresh\" content=\"" +
         std::to_string(figures.refreshSeconds) + "\"><title>Tolvanor status</title><style>";
  out += kStyle;
  out += "</style></head><body>\n<h1>Tolvanor ";
  AppendEscaped(out, figures.version);
  out += "</h1>\n<div class=\"figures\">";
  auto figure = [&out](std::string_view label, std::string_view value, std::string_view cls = {}) {
    out += "<div>";
    AppendEscaped(out, label);
    out += "<b";
    if (!cls.empty()) out += " class=\"" + std::string(cls) + "\"";
    out += ">";
    AppendEscaped(out, value);
    out += "</b></div>";
  };
  figure("Uptime", Duration(figures.uptimeSeconds));
  figure("Version", figures.version);
  figure("Ready", figures.readiness.empty() ? "yes" : "no: " + figures.readiness,
         figures.readiness.empty() ? "ok" : "bad");
  figure("Database", figures.databaseVersion.empty() ? "unknown" : figures.databaseVersion);
  figure("TLS", figures.tls ? "on" : "off");
  out += "</div>\n<div class=\"grid\">\n";
  for (const Chart& chart : Charts(points)) DrawChart(out, chart, points, figures.nowUnixMillis);
  out += "</div>\n<h2 style=\"margin-top:12px\">Settings in force</h2><table>";
  for (const auto& [name, value] : figures.settings) {
    out += "<tr><td>";
    AppendEscaped(out, name);
    out += "</td><td>";
    AppendEscaped(out, value);
    out += "</td></tr>";
  }
  out += "</table>\n<p><small>Points every 10 s over the last hour; the page reloads every " +
         std::to_string(figures.refreshSeconds) + " s.</small></p>\n</body></html>\n";
  return out;
}

}  // namespace tolvanor::service
