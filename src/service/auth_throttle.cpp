#include "service/auth_throttle.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <list>
#include <unordered_map>
#include <utility>

#include "metrics/metrics.h"
#include "wire/ascii.h"
#include "wire/log_line.h"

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
  std::string line = wire::UtcLogTime(std::chrono::system_clock::now());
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
  wire::WriteLogLine(STDERR_FILENO, line);
}

}  // namespace

struct FailureTable::Entries {
  struct Entry {
    std::string key;
    Clock::time_point windowStart;
    std::uint32_t failures = 0;  // in the window from windowStart
    std::uint32_t previous = 0;  // in the window before it
    std::uint32_t pending = 0;   // admitted attempts not done yet
    Clock::time_point throttledUntil{};  // not throttled when past
    std::uint32_t strikes = 0;           // limits reached in a row
  };
  using Iterator = std::list<Entry>::iterator;
  std::list<Entry> byAge;  // least recent failure first
  std::unordered_map<std::string_view, Iterator> byKey;  // views of Entry::key

  Iterator Find(std::string_view key) {
    auto found = byKey.find(key);
    return found == byKey.end() ? byAge.end() : found->second;
  }

  // Moves the entry's counting window on to the one `now` is in.
  static void Roll(Entry& entry, Clock::time_point now, std::chrono::seconds window) {
    if (now < entry.windowStart + window) return;
    // A key that stayed below the limit for a whole window after its last wait starts over at
    // the shortest delay.
    if (now >= entry.throttledUntil + window) entry.strikes = 0;
    const auto windows = (now - entry.windowStart) / window;
    entry.previous = windows == 1 ? entry.failures : 0;
    entry.failures = 0;
    entry.windowStart += windows * window;
  }

  // The key's entry, made (in the place of the least recent one at the cap) when there is none.
  Iterator FindOrAdd(std::string_view key, Clock::time_point now, std::size_t capacity) {
    if (auto entry = Find(key); entry != byAge.end()) return entry;
    if (byKey.size() >= capacity) {
      // The least recent key that is neither throttled nor being checked, among the first few;
      // else the least recent.
      auto victim = byAge.begin();
      int looked = 0;
      for (auto it = byAge.begin(); it != byAge.end() && looked < kEvictionLook; ++it, ++looked) {
        if (it->throttledUntil <= now && it->pending == 0) {
          victim = it;
          break;
        }
      }
      byKey.erase(victim->key);
      byAge.erase(victim);
    }
    byAge.push_back({std::string(key), now, 0, 0, 0, {}, 0});
    auto entry = std::prev(byAge.end());
    byKey.emplace(entry->key, entry);
    return entry;
  }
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

std::optional<std::chrono::seconds> FailureTable::Admit(std::string_view key, Clock::time_point now) {
  if (!Enabled()) return std::nullopt;
  key = key.substr(0, kKeyMax);
  std::lock_guard lock(mutex_);
  auto entry = entries_->FindOrAdd(key, now, capacity_);
  if (entry->throttledUntil > now) return SecondsUntil(entry->throttledUntil, now);
  Entries::Roll(*entry, now, limit_.window);
  // Were every attempt being checked to fail, the limit would be reached: wait for them.
  if (entry->previous + entry->failures + entry->pending >= limit_.failures) return std::chrono::seconds(1);
  ++entry->pending;
  return std::nullopt;
}

std::optional<std::chrono::seconds> FailureTable::Done(std::string_view key, bool failed, Clock::time_point now) {
  if (!Enabled()) return std::nullopt;
  key = key.substr(0, kKeyMax);
  {
    std::lock_guard lock(mutex_);
    auto entry = entries_->Find(key);
    if (entry != entries_->byAge.end() && entry->pending > 0) --entry->pending;
  }
  return failed ? Failed(key, now) : std::nullopt;
}

std::optional<std::chrono::seconds> FailureTable::Failed(std::string_view key, Clock::time_point now) {
  if (!Enabled()) return std::nullopt;
  key = key.substr(0, kKeyMax);
  std::lock_guard lock(mutex_);
  auto& byAge = entries_->byAge;
  auto entry = entries_->FindOrAdd(key, now, capacity_);
  byAge.splice(byAge.end(), byAge, entry);
  Entries::Roll(*entry, now, limit_.window);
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

AuthThrottle::LoginAttempt::LoginAttempt(AuthThrottle* throttle, std::string account, std::string address,
                                         std::string shownAddress, Clock::time_point at)
    : throttle_(throttle),
      account_(std::move(account)),
      address_(std::move(address)),
      shownAddress_(std::move(shownAddress)),
      at_(at) {}

AuthThrottle::LoginAttempt::LoginAttempt(LoginAttempt&& other) noexcept
    : throttle_(std::exchange(other.throttle_, nullptr)),
      account_(std::move(other.account_)),
      address_(std::move(other.address_)),
      shownAddress_(std::move(other.shownAddress_)),
      at_(other.at_),
      failed_(other.failed_) {}

AuthThrottle::LoginAttempt::~LoginAttempt() {
  if (throttle_ == nullptr) return;
  const auto now = at_;
  if (failed_) {
    metrics::AuthFailures(metrics::AuthKind::login).Add();
    LogLine("failure", "login", "", shownAddress_, std::nullopt);
  }
  if (auto wait = throttle_->loginAccount_.Done(account_, failed_, now)) {
    LogLine("throttled", "login", "account", shownAddress_, wait);
  }
  if (auto wait = throttle_->loginAddress_.Done(address_, failed_, now)) {
    LogLine("throttled", "login", "address", shownAddress_, wait);
  }
}

AuthThrottle::LoginAttempt AuthThrottle::BeginLogin(std::string_view email, std::string_view address,
                                                    Clock::time_point now) {
  std::string account = AccountKey(email);
  std::string addressKey = AddressKey(address);
  if (loginAccount_.Admit(account, now)) {
    metrics::AuthThrottled(metrics::AuthKind::login).Add();
    return LoginAttempt(nullptr, {}, {}, {}, now);
  }
  if (loginAddress_.Admit(addressKey, now)) {
    loginAccount_.Done(account, false, now);
    metrics::AuthThrottled(metrics::AuthKind::login).Add();
    return LoginAttempt(nullptr, {}, {}, {}, now);
  }
  return LoginAttempt(this, std::move(account), std::move(addressKey), std::string(address), now);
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
