// The automatic choice of a direct solver and `resolve`.
#include "backend/auto.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "core/numbers.h"
#include "core/parallel.h"

namespace backend {
namespace automatic {
namespace {

// Records count for a problem when their size lies within this factor of its size, either way.
constexpr double kSizeFactor = 4.0;
// The speed-up a solver must show over the own one to be chosen.
constexpr double kMinSpeedup = 1.1;

struct DefaultProfile {
  Profile profile{std::make_shared<const std::vector<BenchRecord>>(), nullptr};
  std::shared_mutex lock;
};

DefaultProfile& default_profile() {
  static DefaultProfile instance;
  return instance;
}

thread_local std::optional<Profile> override_profile;

std::string integer(std::uint64_t value) { return numbers::integer(value); }

std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// |ln(max(r, 1) / max(n, 1))|: how far a record's size is from the problem's, on a log scale.
double size_distance(std::uint64_t r, std::uint64_t n) {
  const double rr = static_cast<double>(std::max<std::uint64_t>(r, 1));
  const double nn = static_cast<double>(std::max<std::uint64_t>(n, 1));
  return std::abs(std::log(rr / nn));
}

// a < b in the IEEE 754 total order (-NaN < -inf < … < -0 < +0 < … < inf < NaN).
bool total_less(double a, double b) {
  const auto key = [](double v) {
    std::int64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return bits < 0 ? bits ^ INT64_MAX : bits;
  };
  return key(a) < key(b);
}

struct Candidate {
  const BenchRecord* record = nullptr;
  double speedup = 0;
};

std::string with_notes(std::string reason, const std::vector<std::string>& notes) {
  for (const std::string& note : notes) reason += "; " + note;
  return reason;
}

// The memory the problem would need, scaled from a run's: by (N/R)^(4/3) for 3-D kinds, by
// N log N / (R log R) otherwise.
double memory_need(const Problem& problem, const BenchRecord& r) {
  const double n = static_cast<double>(std::max<std::uint64_t>(problem.unknowns, 2));
  const double m = static_cast<double>(std::max<std::uint64_t>(r.unknowns, 2));
  const double growth = problem.kind.find("3d") != std::string_view::npos
                            ? std::pow(n / m, 4.0 / 3.0)
                            : (n * std::log2(n)) / (m * std::log2(m));
  return static_cast<double>(*r.bytes) * growth;
}

}  // namespace

Profile profile() {
  if (override_profile) return *override_profile;
  DefaultProfile& d = default_profile();
  std::shared_lock guard(d.lock);
  return d.profile;
}

ScopedProfile::ScopedProfile(Profile profile) : previous_(std::move(override_profile)) {
  override_profile = std::move(profile);
}

ScopedProfile::~ScopedProfile() { override_profile = std::move(previous_); }

std::string utc_date(std::uint64_t unix_seconds) {
  // Days since 1970-01-01 to a proleptic Gregorian date, by eras of 400 years.
  const std::int64_t z = static_cast<std::int64_t>(unix_seconds / 86400) + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  const auto padded = [](std::int64_t value, std::size_t width) {
    std::string digits = numbers::integer(value);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
  };
  return padded(year, 4) + "-" + padded(month, 2) + "-" + padded(day, 2);
}

Choice choose(const Problem& problem, std::span<const BenchRecord> records,
              std::span<const std::string> names, std::uint64_t threads,
              std::optional<std::uint64_t> free_bytes) {
  const std::uint64_t n = problem.unknowns;
  std::vector<const BenchRecord*> of_kind;
  for (const BenchRecord& r : records) {
    if (r.kind == problem.kind && r.symmetric == problem.symmetric) of_kind.push_back(&r);
  }
  if (of_kind.empty()) {
    return Choice::own_with_reason("no benchmark records on this machine for this kind of problem");
  }
  const auto passed = [](const BenchRecord* r) { return !r->failed_check; };
  const auto first_passed = std::find_if(of_kind.begin(), of_kind.end(), passed);
  if (first_passed == of_kind.end()) {
    return Choice::own_with_reason("no benchmark run of this kind of problem passed its check");
  }

  // The measured thread count nearest the pool's, ties to the smaller.
  std::uint64_t t_best = (*first_passed)->threads;
  for (auto it = first_passed + 1; it != of_kind.end(); ++it) {
    if (!passed(*it)) continue;
    const std::uint64_t t = (*it)->threads;
    const std::uint64_t d = distance(t, threads);
    const std::uint64_t d_best = distance(t_best, threads);
    if (d < d_best || (d == d_best && t < t_best)) t_best = t;
  }

  std::vector<const BenchRecord*> timed;
  for (const BenchRecord* r : of_kind) {
    if (passed(r) && r->threads == t_best && std::isfinite(r->seconds) && r->seconds > 0) {
      timed.push_back(r);
    }
  }
  std::vector<std::string> candidate_names;
  for (const BenchRecord* r : timed) {
    if (r->backend != kOwnName) candidate_names.push_back(r->backend);
  }
  std::sort(candidate_names.begin(), candidate_names.end());
  candidate_names.erase(std::unique(candidate_names.begin(), candidate_names.end()),
                        candidate_names.end());

  const double max_distance = std::log(kSizeFactor);
  std::vector<std::string> notes;
  std::vector<Candidate> candidates;
  for (const std::string& x : candidate_names) {
    if (std::find(names.begin(), names.end(), x) == names.end()) {
      notes.push_back(x + " isn't available");
      continue;
    }
    const bool missed = std::any_of(of_kind.begin(), of_kind.end(), [&](const BenchRecord* r) {
      return r->backend == x && r->failed_check;
    });
    if (missed) {
      notes.push_back(x + " missed an accuracy check here");
      continue;
    }
    const auto own_has = [&](std::uint64_t unknowns) {
      return std::any_of(timed.begin(), timed.end(), [&](const BenchRecord* r) {
        return r->backend == kOwnName && r->unknowns == unknowns;
      });
    };
    const BenchRecord* best = nullptr;
    for (const BenchRecord* r : timed) {
      if (r->backend != x || size_distance(r->unknowns, n) > max_distance ||
          !own_has(r->unknowns)) {
        continue;
      }
      if (best == nullptr) {
        best = r;
        continue;
      }
      const double d = size_distance(r->unknowns, n);
      const double d_best = size_distance(best->unknowns, n);
      if (d < d_best || (d == d_best && total_less(r->seconds, best->seconds))) best = r;
    }
    if (best == nullptr) continue;
    const BenchRecord* own = nullptr;
    for (const BenchRecord* r : timed) {
      if (r->backend == kOwnName && r->unknowns == best->unknowns &&
          (own == nullptr || total_less(r->seconds, own->seconds))) {
        own = r;
      }
    }
    candidates.push_back({best, own->seconds / best->seconds});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) {
                     if (total_less(b.speedup, a.speedup)) return true;
                     if (total_less(a.speedup, b.speedup)) return false;
                     return a.record->backend < b.record->backend;
                   });

  for (const Candidate& c : candidates) {
    if (c.speedup < kMinSpeedup) break;
    const BenchRecord& r = *c.record;
    if (free_bytes && r.bytes) {
      const double need = memory_need(problem, r);
      const double free = static_cast<double>(*free_bytes);
      if (need > free) {
        notes.push_back(r.backend + " would need about " + numbers::fixed(need / 1e9, 1) +
                        " GB of the " + numbers::fixed(free / 1e9, 1) + " GB free");
        continue;
      }
    }
    return Choice{
        r.backend,
        with_notes(numbers::fixed(c.speedup, 1) + " times faster than quenlight's own at " +
                       integer(r.unknowns) + " unknowns on " + integer(r.threads) + " thread" +
                       (r.threads == 1 ? "" : "s") + " on this machine, measured " +
                       utc_date(r.measured_at),
                   notes)};
  }

  std::string reason;
  if (candidates.empty()) {
    reason = "no other backend was measured against quenlight's own on this machine";
  } else if (candidates.front().speedup < kMinSpeedup) {
    const Candidate& best = candidates.front();
    reason = "no backend was measured " + numbers::fixed((kMinSpeedup - 1) * 100, 0) +
             "% faster on this machine (the best, " + best.record->backend + ", " +
             numbers::fixed(best.speedup, 2) + " times at " + integer(best.record->unknowns) +
             " unknowns)";
  } else {
    reason = "no faster backend fits the free memory";
  }
  return Choice::own_with_reason(with_notes(std::move(reason), notes));
}

Choice choose_for(const Problem& problem) {
  const Profile p = profile();
  if (!p.records || p.records->empty()) {
    return Choice::own_with_reason("no benchmark records on this machine");
  }
  std::vector<std::string> names;
  if (auto listings = registry::names()) {
    for (const registry::Listing& l : *listings) {
      if (std::holds_alternative<Descriptor>(l.details)) names.push_back(l.name);
    }
  } else {
    names.emplace_back(kOwnName);
  }
  const std::optional<std::uint64_t> free_bytes =
      p.probe ? p.probe->free_bytes() : std::optional<std::uint64_t>();
  return choose(problem, *p.records, names, parallel::concurrency(), free_bytes);
}

}  // namespace automatic

core::Result<SolverHandle> resolve_choice(const automatic::Choice& choice,
                                          const registry::Registry& registry) {
  auto chosen = Backend::from_name(choice.backend);
  auto solver = chosen ? registry.lookup(*chosen)
                       : core::Result<std::shared_ptr<const DirectSolver>>(chosen.error());
  if (solver) return SolverHandle{choice.reason, std::move(solver).value(), nullptr};
  QL_ASSIGN_OR_RETURN(auto own, registry.lookup(Backend{Backend::Own{}}));
  return SolverHandle{
      choice.backend + " was chosen and couldn't be had: " + solver.error().display(),
      std::move(own), nullptr};
}

core::Result<SolverHandle> resolve(const Backend& backend, const automatic::Problem& problem) {
  if (!backend.is_auto()) {
    QL_ASSIGN_OR_RETURN(auto solver, registry::lookup(backend));
    return SolverHandle{std::nullopt, std::move(solver), nullptr};
  }
  return resolve_choice(automatic::choose_for(problem), registry::global());
}

}  // namespace backend
