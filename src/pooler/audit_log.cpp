#include "pooler/audit_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <utility>

#include "wire/log_line.h"

namespace tolvanor::pooler {
namespace {

// JSON string content: quote, backslash and control characters escaped; other bytes as they are.
void AppendEscaped(std::string& out, std::string_view text) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
}

// The longest start of `text` of at most `limit` bytes that does not split a UTF-8 character.
std::string_view CutAtCharacter(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

int OpenAppend(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640); }

std::mutex installedMutex;
std::shared_ptr<TAuditLog> installed;

}  // namespace

std::string AuditLine(const TAuditEntry& e) {
  const std::string_view statement = CutAtCharacter(e.statement, kAuditStatementLimit);
  std::string line;
  line.reserve(statement.size() + e.error.size() + 256);
  line += "{\"time\":\"" + wire::UtcLogTime(e.time) + "\",\"client\":\"";
  AppendEscaped(line, e.client);
  line += "\",\"user\":\"";
  AppendEscaped(line, e.user);
  line += "\",\"method\":\"";
  AppendEscaped(line, e.method);
  line += "\",\"statement\":\"";
  AppendEscaped(line, statement);
  line += "\",\"statement_cut\":";
  line += statement.size() < e.statement.size() ? "true" : "false";
  line += ",\"rows\":" + std::to_string(e.rows) + ",\"bytes\":" + std::to_string(e.bytes);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.6f", e.seconds);
  line += ",\"seconds\":";
  line += seconds;
  line += ",\"outcome\":\"";
  line += e.ok ? "ok" : "error";
  line += "\",\"error\":\"";
  AppendEscaped(line, e.error);
  line += "\"}\n";
  return line;
}

TAuditLog::TAuditLog(std::string target) {
  if (target == "stderr") return;
  path_ = std::move(target);
  fd_ = OpenAppend(path_);
  if (fd_ < 0) throw std::runtime_error("cannot open the audit log " + path_ + ": " + std::strerror(errno));
}

TAuditLog::~TAuditLog() {
  if (!path_.empty() && fd_ >= 0) ::close(fd_);
}

void TAuditLog::Write(const TAuditEntry& entry) noexcept {
  try {
    const std::string line = AuditLine(entry);
    std::lock_guard lock(mutex_);
    // One write per line: with O_APPEND the kernel places it whole at the end of the file.
    wire::WriteLogLine(fd_, line);
  } catch (...) {
    // An audit line that cannot be made (memory) is lost; the call it describes has ended.
  }
}

std::string TAuditLog::Reopen() {
  if (path_.empty()) return {};
  const int fd = OpenAppend(path_);
  if (fd < 0) return "cannot open the audit log " + path_ + " again: " + std::strerror(errno);
  std::lock_guard lock(mutex_);
  ::close(std::exchange(fd_, fd));
  return {};
}

void InstallAuditLog(std::shared_ptr<TAuditLog> log) {
  std::lock_guard lock(installedMutex);
  installed = std::move(log);
}

std::string ReopenAuditLog() {
  std::shared_ptr<TAuditLog> log;
  {
    std::lock_guard lock(installedMutex);
    log = installed;
  }
  return log ? log->Reopen() : std::string();
}

}  // namespace tolvanor::pooler
