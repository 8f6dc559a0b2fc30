// Throttling of password guessing: failed credential checks counted per client address (basic
// authentication, representatives' logins) and per account (representatives' logins), in
// tables of fixed size held in memory.
//
// A key (an address, or an account's e-mail) that fails `failures` times within one `window`
// is throttled for one window from that failure: its attempts are refused without their
// credentials being checked, so no span of one window ever holds more than `failures` failed
// checks of the key. A key that runs into the limit again within the window after its wait
// is throttled for twice as long, and so on up to `maxDelay` (at least one window). Successes are never counted and never
// clear a count: a device that gets its password right after a few mistakes gets in, and
// another client behind the same address cannot wipe an attacker's count.
//
// Each table holds at most kTableCapacity keys. A new key at the cap takes the place of the
// key that failed longest ago, passing over (a few) throttled keys, so many addresses cannot
// grow a table and cannot easily push a throttled key out.
//
// Every failure and every key that becomes throttled writes one line to standard error:
//   2026-12-14T10:20:30.123Z auth failure kind=basic client=203.0.113.7
//   2026-12-14T10:20:30.123Z auth throttled kind=login scope=account client=203.0.113.7 retry_after=3600
// (time in UTC; kind basic or login; scope address or account; never a user name, e-mail or
// password), and counts tolvanor_auth_failures_total{kind} and tolvanor_auth_throttled_total{kind}
// (each refused attempt).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "service/request_context.h"

namespace tolvanor::service {

struct ThrottleLimit {
  std::uint32_t failures = 0;  // within one window; 0: never throttled
  std::chrono::seconds window{60};
};

struct AuthThrottleSettings {
  ThrottleLimit basicPerAddress{600, std::chrono::minutes(1)};
  ThrottleLimit loginPerAccount{100, std::chrono::hours(1)};
  ThrottleLimit loginPerAddress{1000, std::chrono::hours(1)};
  std::chrono::seconds maxDelay{std::chrono::hours(1)};  // longest a throttled key waits (at least its window)
};

// One table: failure counts by key.
class FailureTable {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kTableCapacity = 16384;
  static constexpr std::size_t kKeyMax = 256;  // longer keys are cut (an e-mail has at most 254 bytes)

  FailureTable(ThrottleLimit limit, std::chrono::seconds maxDelay, std::size_t capacity = kTableCapacity);
  ~FailureTable();
  FailureTable(const FailureTable&) = delete;
  FailureTable& operator=(const FailureTable&) = delete;

  bool Enabled() const { return limit_.failures > 0; }
  // How long the key must still wait; nothing when it may try now.
  std::optional<std::chrono::seconds> Throttled(std::string_view key, Clock::time_point now) const;
  // Counts one failure; when it reaches the limit, the time the key is throttled for from now.
  std::optional<std::chrono::seconds> Failed(std::string_view key, Clock::time_point now);
  // For a check that takes a while (a database look-up): admits one attempt of the key, or
  // tells how long it must wait. Admitted attempts count as pending until Done, and the
  // failures counted plus the attempts pending never pass the limit, so attempts checked at
  // once cannot take the key past it. Done then counts the attempt's failure (as Failed).
  std::optional<std::chrono::seconds> Admit(std::string_view key, Clock::time_point now);
  std::optional<std::chrono::seconds> Done(std::string_view key, bool failed, Clock::time_point now);
  std::size_t Size() const;

 private:
  struct Entries;
  ThrottleLimit limit_;
  std::chrono::seconds maxDelay_;
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::unique_ptr<Entries> entries_;
};

class AuthThrottle {
 public:
  using Clock = FailureTable::Clock;
  explicit AuthThrottle(const AuthThrottleSettings& settings = {});

  // Basic authentication. Before the check: how long the address must wait, when it is
  // throttled (the refusal is counted). After a failed check: BasicFailed (logged and counted).
  std::optional<std::chrono::seconds> BasicThrottled(std::string_view address, Clock::time_point now = Clock::now());
  void BasicFailed(std::string_view address, Clock::time_point now = Clock::now());

  // A representative's login by e-mail from an address. Not Admitted() when the account or the
  // address is throttled (counted): the login is to be answered as failed without checking the
  // password. An admitted attempt that fails calls Failed(); it is counted and logged when the
  // attempt ends (also when its check threw: then as neither success nor failure).
  class LoginAttempt {
   public:
    LoginAttempt(LoginAttempt&& other) noexcept;
    LoginAttempt& operator=(LoginAttempt&&) = delete;
    ~LoginAttempt();
    bool Admitted() const { return throttle_ != nullptr; }
    void Failed() { failed_ = true; }

   private:
    friend class AuthThrottle;
    LoginAttempt(AuthThrottle* throttle, std::string account, std::string address, std::string shownAddress,
                 Clock::time_point at);
    AuthThrottle* throttle_;
    std::string account_, address_, shownAddress_;
    Clock::time_point at_;  // when the attempt began: its failure counts then
    bool failed_ = false;
  };
  LoginAttempt BeginLogin(std::string_view email, std::string_view address, Clock::time_point now = Clock::now());

  // The key of a client address: an IPv6 address stands for its /64 network (what one
  // subscriber usually holds), any other text for itself.
  static std::string AddressKey(std::string_view address);
  // The account key of an e-mail: blanks and control characters off both ends, ASCII letters in
  // lower case (the database compares e-mails ignoring case and trailing blanks).
  static std::string AccountKey(std::string_view email);

 private:
  FailureTable basic_;
  FailureTable loginAccount_;
  FailureTable loginAddress_;
};

// Writes the 429 reply of a throttled client: "Retry-After" with the seconds to wait after the
// layer's own header lines, and a short text.
void WriteThrottled(RequestContext& context, std::chrono::seconds retryAfter);

}  // namespace tolvanor::service
