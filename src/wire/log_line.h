// The pieces every line of the server's own logs shares (access log, order events, password
// guessing, the audit trail): the UTC time it starts with, and a write that puts the whole line
// out at once, so that lines of concurrent requests never interleave.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tolvanor::wire {

// "2026-05-04T10:20:30.123Z", or without the milliseconds "2026-05-04T10:20:30Z".
std::string UtcLogTime(std::chrono::system_clock::time_point t, bool milliseconds = true);

// Writes `line` (newline included) to `fd` in one write where the kernel takes it whole, going
// on after a partial write or an interruption; a line that cannot be written is dropped.
void WriteLogLine(int fd, std::string_view line) noexcept;

}  // namespace tolvanor::wire
