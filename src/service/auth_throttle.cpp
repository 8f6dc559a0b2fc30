#include "service/auth_throttle.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <list>
#include <unordered_map>

#include "metrics/metrics.h"
#include "wire/ascii.h"

namespace tolvanor::service {
namespace {

using Clock = FailureTable::Clock;

// Throttled keys a new key passes over, least recent first, before it takes the place of one
// anyway.
constexpr int kEvictionLook = 8;

std::chrono::seconds SecondsUntil(Clock::time_point until, Clock::time_point now) {
  auto left = std::chrono::ceil<std::chrono::seconds>(until - now);
  return std::max(left, std::chrono::seconds(1));
}

// One line on standard error, written at once (lines of concurrent requests do not mix).
// `client` is an address in its plain form; anything else in it is shown as '?'.
void LogLine(std::string_view what, std::string_view kind, std::string_view scope, std::string_view client,
             std::optional<std::chrono::seconds> retryAfter) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char time[64];
  std::snprintf(time, sizeof time, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
  std::string line = time;
  line.append(" auth ").append(what).append(" kind=").append(kind);
  if (!scope.empty()) line.append(" scope=").append(scope);
  line += " client=";
  if (client.empty()) client = "-";
  for (char c : client.substr(0, 64)) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':';
    line += plain ? c : '?';
  }
  if (retryAfter) line.append(" retry_after=").append(std::to_string(retryAfter->count()));
  line += '\n';
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

struct FailureTable::Entries {
  struct Entry {
    std::string key;
    Clock::time_point windowStart;
    std::uint32_t failures = 0;  // in the window from windowStart
    std::uint32_t previous = 0;  // in the window before it
    Clock::time_point throttledUntil{};  // not throttled when past
    std::uint32_t strikes = 0;           // limits reached in a row
  };
  std::list<Entry> byAge;  // least recent failure first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> byKey;  // views of Entry::key
};

FailureTable::FailureTable(ThrottleLimit limit, std::chrono::seconds maxDelay, std::size_t capacity)
    : limit_(limit),
      maxDelay_(std::max(maxDelay, limit.window)),
      capacity_(std::max<std::size_t>(capacity, 1)),
      entries_(std::make_unique<Entries>()) {
  entries_->byKey.reserve(std::min<std::size_t>(capacity_, 1024));
}

FailureTable::~FailureTable() = default;

std::optional<std::chrono::seconds> FailureTable::Throttled(std::string_view key, Clock::time_point now) const {
  if (!Enabled()) return std::nullopt;
  key = key.substr(0, kKeyMax);
  std::lock_guard lock(mutex_);
  auto it = entries_->byKey.find(key);
  if (it == entries_->byKey.end() || it->second->throttledUntil <= now) return std::nullopt;
  return SecondsUntil(it->second->throttledUntil, now);
}

std::optional<std::chrono::seconds> FailureTable::Failed(std::string_view key, Clock::time_point now) {
  if (!Enabled()) return std::nullopt;
  key = key.substr(0, kKeyMax);
  std::lock_guard lock(mutex_);
  auto& [byAge, byKey] = *entries_;
  auto found = byKey.find(key);
  std::list<Entries::Entry>::iterator entry;
  if (found != byKey.end()) {
    entry = found->second;
    byAge.splice(byAge.end(), byAge, entry);
  } else {
    if (byKey.size() >= capacity_) {
      // The least recent key that is not throttled, among the first few; else the least recent.
      auto victim = byAge.begin();
      int looked = 0;
      for (auto it = byAge.begin(); it != byAge.end() && looked < kEvictionLook; ++it, ++looked) {
        if (it->throttledUntil <= now) {
          victim = it;
          break;
        }
      }
      byKey.erase(victim->key);
      byAge.erase(victim);
    }
    byAge.push_back({std::string(key), now, 0, 0, {}, 0});
    entry = std::prev(byAge.end());
    byKey.emplace(entry->key, entry);
  }
  if (now >= entry->windowStart + limit_.window) {
    // A key that stayed below the limit for a whole window after its last wait starts over at
    // the shortest delay.
    if (now >= entry->throttledUntil + limit_.window) entry->strikes = 0;
    const auto windows = (now - entry->windowStart) / limit_.window;
    entry->previous = windows == 1 ? entry->failures : 0;
    entry->failures = 0;
    entry->windowStart += windows * limit_.window;
  }
  // Any span of one window lies within this window and the one before: together they stay
  // below the limit.
  ++entry->failures;
  if (entry->previous + entry->failures < limit_.failures) return std::nullopt;
  ++entry->strikes;
  // A whole window from the failure that reached the limit, so no window of that length ever
  // holds more failures than the limit; twice as long each time the limit is reached again in
  // a row, up to the longest delay.
  auto delay = limit_.window;
  for (std::uint32_t i = 1; i < entry->strikes && delay < maxDelay_; ++i) delay *= 2;
  const Clock::time_point until = now + std::min(delay, maxDelay_);
  entry->throttledUntil = until;
  // Counting starts afresh once the wait is over.
  entry->windowStart = until;
  entry->failures = 0;
  entry->previous = 0;
  return SecondsUntil(until, now);
}

std::size_t FailureTable::Size() const {
  std::lock_guard lock(mutex_);
  return entries_->byKey.size();
}

AuthThrottle::AuthThrottle(const AuthThrottleSettings& settings)
    : basic_(settings.basicPerAddress, settings.maxDelay),
      loginAccount_(settings.loginPerAccount, settings.maxDelay),
      loginAddress_(settings.loginPerAddress, settings.maxDelay) {}

std::optional<std::chrono::seconds> AuthThrottle::BasicThrottled(std::string_view address, Clock::time_point now) {
  auto wait = basic_.Throttled(AddressKey(address), now);
  if (wait) metrics::AuthThrottled(metrics::AuthKind::basic).Add();
  return wait;
}

void AuthThrottle::BasicFailed(std::string_view address, Clock::time_point now) {
  metrics::AuthFailures(metrics::AuthKind::basic).Add();
  LogLine("failure", "basic", "", address, std::nullopt);
  if (auto wait = basic_.Failed(AddressKey(address), now)) LogLine("throttled", "basic", "address", address, wait);
}

bool AuthThrottle::LoginThrottled(std::string_view email, std::string_view address, Clock::time_point now) {
  const bool throttled = loginAccount_.Throttled(AccountKey(email), now) || loginAddress_.Throttled(AddressKey(address), now);
  if (throttled) metrics::AuthThrottled(metrics::AuthKind::login).Add();
  return throttled;
}

void AuthThrottle::LoginFailed(std::string_view email, std::string_view address, Clock::time_point now) {
  metrics::AuthFailures(metrics::AuthKind::login).Add();
  LogLine("failure", "login", "", address, std::nullopt);
  if (auto wait = loginAccount_.Failed(AccountKey(email), now)) LogLine("throttled", "login", "account", address, wait);
  if (auto wait = loginAddress_.Failed(AddressKey(address), now)) LogLine("throttled", "login", "address", address, wait);
}

std::string AuthThrottle::AddressKey(std::string_view address) {
  if (address.find(':') == std::string_view::npos || address.size() >= INET6_ADDRSTRLEN) return std::string(address);
  char text[INET6_ADDRSTRLEN] = {};
  address.copy(text, address.size());
  unsigned char bytes[16];
  if (inet_pton(AF_INET6, text, bytes) != 1) return std::string(address);
  std::fill(bytes + 8, bytes + 16, 0);
  inet_ntop(AF_INET6, bytes, text, sizeof text);
  return std::string(text) + "/64";
}

std::string AuthThrottle::AccountKey(std::string_view email) {
  return wire::LowerAscii(wire::TrimControlsAndSpaces(email));
}

void WriteThrottled(RequestContext& context, std::chrono::seconds retryAfter) {
  if (!context.outHeaders.empty()) context.outHeaders += "\r\n";
  context.outHeaders += "Retry-After: " + std::to_string(retryAfter.count());
  context.outBody = "Too Many Requests";
  context.outContentType = "text/plain; charset=utf-8";
}

}  // namespace tolvanor::service
