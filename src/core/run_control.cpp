// The run control.
#include "core/run_control.h"

namespace run {

// Stops long work on request or at a deadline. Controls derived from one another share a single
// atomic flag, while each keeps its own deadline. A timeout is turned into an absolute instant
// once, when a control is built, so a later check needs only a flag load and perhaps one clock
// read.
const char* stop_reason_text(StopReason reason) {
  return reason == StopReason::kRequested ? "requested" : "timeout";
}

std::optional<RunControl::Clock::time_point> RunControl::deadline_after(Timeout timeout) {
  using Duration = Clock::duration;
  using Rep = Duration::rep;
  const Clock::time_point now = Clock::now();
  // Room left on the clock after now, in its own ticks; the timeout fits only if it is below it.
  const auto room = static_cast<std::uint64_t>(Clock::time_point::max().time_since_epoch().count() -
                                               now.time_since_epoch().count());
  static_assert(std::ratio_equal_v<Duration::period, std::nano>,
                "the monotonic clock counts nanoseconds");
  constexpr std::uint64_t kPerSecond = 1'000'000'000;
  if (timeout.nanoseconds > room) return std::nullopt;
  // Dividing the room, not multiplying the seconds, keeps this test free of overflow, and the line
  // above keeps the subtraction from wrapping. Past it, ticks is at most room.
  if (timeout.seconds > (room - timeout.nanoseconds) / kPerSecond) return std::nullopt;
  const std::uint64_t ticks = timeout.seconds * kPerSecond + timeout.nanoseconds;
  if (ticks > room) return std::nullopt;
  return now + Duration(static_cast<Rep>(ticks));
}

RunControl RunControl::make(std::optional<Timeout> timeout) {
  std::optional<Clock::time_point> deadline;
  if (timeout) deadline = deadline_after(*timeout);
  return RunControl(std::make_shared<std::atomic<bool>>(false), deadline);
}

std::optional<StopReason> RunControl::check() const {
  if (flag_->load(std::memory_order_relaxed)) return StopReason::kRequested;
  if (!deadline_) return std::nullopt;
  if (Clock::now() >= *deadline_) return StopReason::kTimeout;
  return std::nullopt;
}

// Relaxed order is enough for a lone flag, but a thread that sees it set may not assume it also
// sees the requester's earlier writes.
void RunControl::request_stop() const { flag_->store(true, std::memory_order_relaxed); }

std::optional<std::string> RunControl::stop_reason() const {
  const std::optional<StopReason> reason = check();
  if (!reason) return std::nullopt;
  return std::string(stop_reason_text(*reason));
}

RunControl RunControl::with_deadline(std::optional<Clock::time_point> deadline) const {
  return RunControl(flag_, deadline);
}

RunControl RunControl::with_timeout(std::optional<Timeout> timeout) const {
  std::optional<Clock::time_point> deadline = deadline_;
  if (timeout) {
    const std::optional<Clock::time_point> own = deadline_after(*timeout);
    // An unrepresentable timeout leaves the inherited deadline in force, so this can only tighten
    // a limit.
    if (own && (!deadline || *own < *deadline)) deadline = own;
  }
  return RunControl(flag_, deadline);
}

}  // namespace run
