// run::run_sweep: the points of a sweep computed in parallel batches, their events written in
// point order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/parallel.h"
#include "core/result.h"
#include "core/run_control.h"
#include "run/event.h"
#include "run/run.h"

namespace run {

// A point that ends the sweep successfully, writing nothing (its solve was stopped).
struct EndSweep {};

// What one point gives: its events in the order to write them, the end of the sweep, or an error.
using PointOutcome = std::variant<std::vector<Event>, EndSweep, error::Error>;

// The most points held at once in one batch, whatever batch size a caller asks for.
inline constexpr std::uint64_t kMostPointsPerBatch = 1024;

// Runs point(i) for i in [first, last) in batches of `batch_size` points (at least 1) on the pool.
// Before every batch the run control is asked whether to go on (a stop ends the sweep with
// success). The outcomes of a batch are written in index order: the events of each point are
// emitted; an end or an error ends the sweep at once, dropping the later points' outcomes. The
// point function must be callable from several pool threads at once and must not write to the
// run. Errors: the first point error or emit error, unchanged.
core::Result<void> run_sweep(Run& run, const RunControl& control, std::uint64_t first,
                             std::uint64_t last, std::uint64_t batch_size,
                             parallel::FunctionRef<PointOutcome(std::uint64_t)> point);

// The batch size of a sweep whose points each solve a problem of `unknowns` unknowns, at about
// `bytes_per_unknown` bytes each: min(⌊B / max(bytes_per_unknown · unknowns, 1)⌋, threads), at
// least 1, where B is 8e9, or `obtainable_bytes` (what the process can get) when that is less, so
// that a batch never needs more than one point would if memory is short.
std::uint64_t batch_size_for(std::uint64_t unknowns, std::uint64_t bytes_per_unknown,
                             std::size_t threads,
                             double obtainable_bytes = std::numeric_limits<double>::infinity());

}  // namespace run
