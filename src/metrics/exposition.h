// The counters of metrics.h, the build's version and the process's figures (process.h) in the
// Prometheus text format 0.0.4: every family with its HELP and TYPE lines, one sample per line. Request families show the
// events that have counts; the rest always show.
#pragma once

#include <string>
#include <string_view>

namespace tolvanor::metrics {

inline constexpr std::string_view kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

std::string Exposition();

// Appends a label value in the format's escaping: backslash, double quote and line feed.
void AppendLabelValue(std::string& out, std::string_view value);

}  // namespace tolvanor::metrics
