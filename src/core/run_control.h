// run::RunControl: the shared stop flag and optional deadline that every long loop consults.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace run {

// Why work stopped early.
enum class StopReason { kTimeout, kRequested };

// "timeout" or "requested".
const char* stop_reason_text(StopReason reason);

// A time limit of whole seconds and nanoseconds (nanoseconds below 10^9).
struct Timeout {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

// A stop flag shared by every copy and an optional deadline on the monotonic clock that each copy
// carries for itself. Copies are cheap; any copy may be used from any thread.
class RunControl {
 public:
  using Clock = std::chrono::steady_clock;

  // A cleared flag and, with a timeout, the deadline now + timeout. A deadline beyond what the
  // monotonic clock can represent is no deadline at all.
  static RunControl make(std::optional<Timeout> timeout = std::nullopt);

  // requested when the flag is set (it wins over the deadline), timeout when the deadline exists
  // and now >= deadline, else nothing (go on). One atomic load, and a clock read only when a
  // deadline exists and the flag is clear; allocates nothing.
  std::optional<StopReason> check() const;

  // Sets the shared flag; every copy sees it.
  void request_stop() const;

  // "requested", "timeout" or nothing, by the same test as check().
  std::optional<std::string> stop_reason() const;

  const std::optional<Clock::time_point>& deadline() const { return deadline_; }

  // A copy sharing this control's flag, with the given deadline.
  RunControl with_deadline(std::optional<Clock::time_point> deadline) const;

  // A copy sharing the flag whose deadline is the earlier of this one's and now + `timeout`.
  RunControl with_timeout(std::optional<Timeout> timeout) const;

  // now + timeout on the monotonic clock, or nothing when that instant is not representable.
  static std::optional<Clock::time_point> deadline_after(Timeout timeout);

 private:
  RunControl(std::shared_ptr<std::atomic<bool>> flag, std::optional<Clock::time_point> deadline)
      : flag_(std::move(flag)), deadline_(deadline) {}

  std::shared_ptr<std::atomic<bool>> flag_;
  std::optional<Clock::time_point> deadline_;
};

}  // namespace run
