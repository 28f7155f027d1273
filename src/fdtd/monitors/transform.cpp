// Adding transforms, accumulating them on the pool and reading their values.
#include "fdtd/monitors/transform.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "core/cpu.h"
#include "core/numbers.h"
#include "core/parallel.h"
#include "fdtd/monitors/flux.h"
#include "fdtd/monitors/mode_record.h"
#include "fdtd/monitors/recording.h"

namespace fdtd::monitors {
namespace {

// Accumulators per task: whole x-rows, about this many.
constexpr std::uint64_t kValuesPerChunk = 4096;

using Scratch = AccumulationScratch;

error::Error refuse(std::string reason) {
  return error::Error{error::InvalidValue{"fdtd", std::move(reason)}};
}

std::string triple(const std::array<std::uint64_t, 3>& c) {
  return fmt::format("({}, {}, {})", numbers::integer(c[0]), numbers::integer(c[1]),
                     numbers::integer(c[2]));
}

// acc[i] += (f[i] + i·s[i])·w over one row of n values (kN of them when kN isn't 0); the
// accumulators as interleaved re, im pairs:
//   re += F·Re w − S·Im w,  im += F·Im w + S·Re w.
template <std::uint64_t kN, bool kCopy>
void accumulate_row(std::uint64_t n, double* __restrict acc, const double* __restrict f,
                    const double* __restrict s, double wr, double wi) {
  const std::uint64_t count = kN == 0 ? n : kN;
  for (std::uint64_t i = 0; i < count; ++i) {
    if constexpr (kCopy) {
      acc[2 * i] += f[i] * wr - s[i] * wi;
      acc[2 * i + 1] += f[i] * wi + s[i] * wr;
    } else {
      acc[2 * i] += f[i] * wr;
      acc[2 * i + 1] += f[i] * wi;
    }
  }
}

// Rows [first, last) of a group: each field row is read once and added to the same row of every
// stream of the group. Rows of one or two values (planes across x) are unrolled.
template <std::uint64_t kN, bool kCopy>
void accumulate_rows(const Scratch& s, const Scratch::Group& g, std::uint64_t first,
                     std::uint64_t last) {
  const std::uint64_t dx = kN == 0 ? g.dx : kN;
  const Scratch::Stream* streams = s.streams.data() + g.first_stream;
  const std::size_t count = g.last_stream - g.first_stream;
  std::uint64_t j = first % g.dy;
  std::uint64_t k = first / g.dy;
  for (std::uint64_t r = first; r < last; ++r) {
    const std::uint64_t offset = j * g.stride_y + k * g.stride_z;
    const double* f = g.field + offset;
    const double* c = kCopy ? g.copy + offset : nullptr;
    for (std::size_t q = 0; q < count; ++q) {
      accumulate_row<kN, kCopy>(dx, streams[q].values + 2 * r * dx, f, c, streams[q].wr,
                                streams[q].wi);
    }
    if (++j == g.dy) {
      j = 0;
      ++k;
    }
  }
}

template <bool kCopy>
void run_task(const Scratch& s, const Scratch::Task& task) {
  const Scratch::Group& g = s.groups[task.group];
  switch (g.dx) {
    case 1:
      accumulate_rows<1, kCopy>(s, g, task.first_row, task.last_row);
      return;
    case 2:
      accumulate_rows<2, kCopy>(s, g, task.first_row, task.last_row);
      return;
    default:
      accumulate_rows<0, kCopy>(s, g, task.first_row, task.last_row);
  }
}

// Appends dt·e^(i·(f·2π)·t) for every frequency and returns where they start.
std::size_t push_factors(std::vector<std::complex<double>>& factors,
                         std::span<const double> frequencies, double t, double dt) {
  const std::size_t first = factors.size();
  for (const double f : frequencies) {
    const double theta = (f * 2 * std::numbers::pi) * t;
    factors.push_back(dt * std::complex<double>(std::cos(theta), std::sin(theta)));
  }
  return first;
}

void start(Scratch& s) {
  s.owed_plan.clear();
  s.factors.clear();
  s.members.clear();
  s.groups.clear();
  s.streams.clear();
  s.tasks.clear();
}

bool same_cells(const Scratch::Group& g, const TransformBox& box) {
  const auto same = [](IndexRange a, IndexRange b) { return a.lo == b.lo && a.hi == b.hi; };
  return g.field_kind == box.field && g.component == box.component && same(g.x, box.x) &&
         same(g.y, box.y) && same(g.z, box.z);
}

// Where a box's rows are read: the start of its first row and the strides of y and z.
struct RowSource {
  const double* field;
  const double* copy;
  std::uint64_t stride_y;
  std::uint64_t stride_z;
};

// Enters a box into the lists, in a group of its own or (with `shares_rows`) in the group of an
// earlier box of the same component over the same cells.
void add_box(Scratch& s, TransformBox& box, std::size_t factor, std::size_t nf,
             const RowSource& source, bool shares_rows) {
  const std::uint64_t dx = box.x.extent();
  const std::uint64_t dy = box.y.extent();
  const std::uint64_t rows = dy * box.z.extent();
  if (dx == 0 || rows == 0) return;
  QL_ASSERT(box.values.size() == nf * rows * dx,
            "a transform box holds one accumulator per frequency and cell");
  s.members.push_back(Scratch::Member{.values = reinterpret_cast<double*>(box.values.data()),
                                      .factor = factor,
                                      .nf = nf,
                                      .next = Scratch::kEnd});
  const std::size_t member = s.members.size() - 1;
  if (shares_rows) {
    for (Scratch::Group& g : s.groups) {
      if (!g.shares_rows || !same_cells(g, box)) continue;
      s.members[g.last].next = member;
      g.last = member;
      g.values_per_row += dx * nf;
      return;
    }
  }
  s.groups.push_back(Scratch::Group{.field = source.field,
                                    .copy = source.copy,
                                    .stride_y = source.stride_y,
                                    .stride_z = source.stride_z,
                                    .dx = dx,
                                    .dy = dy,
                                    .rows = rows,
                                    .first = member,
                                    .last = member,
                                    .first_stream = 0,
                                    .last_stream = 0,
                                    .values_per_row = dx * nf,
                                    .shares_rows = shares_rows,
                                    .record_offset = 0,
                                    .field_kind = box.field,
                                    .component = box.component,
                                    .x = box.x,
                                    .y = box.y,
                                    .z = box.z});
}

// Lays out each group's streams and its place in one step's record, and cuts every group into
// tasks of whole rows, about kValuesPerChunk accumulators each; returns the values of one step's
// record. The tasks depend on the boxes only.
std::uint64_t lay_out(Scratch& s) {
  std::uint64_t offset = 0;
  for (std::size_t gi = 0; gi < s.groups.size(); ++gi) {
    Scratch::Group& g = s.groups[gi];
    g.record_offset = offset;
    offset += g.rows * g.dx;
    g.first_stream = s.streams.size();
    for (std::size_t i = g.first; i != Scratch::kEnd; i = s.members[i].next) {
      const Scratch::Member& member = s.members[i];
      for (std::size_t m = 0; m < member.nf; ++m) {
        const std::complex<double> w = s.factors[member.factor + m];
        s.streams.push_back(Scratch::Stream{.values = member.values + 2 * m * g.rows * g.dx,
                                            .wr = w.real(),
                                            .wi = w.imag(),
                                            .factor = member.factor + m});
      }
    }
    g.last_stream = s.streams.size();
    const std::uint64_t per_row = g.values_per_row;
    const std::uint64_t rows_per_task =
        per_row > kValuesPerChunk ? 1 : (kValuesPerChunk + per_row - 1) / per_row;
    for (std::uint64_t r = 0; r < g.rows; r += rows_per_task) {
      s.tasks.push_back(Scratch::Task{
          .group = gi, .first_row = r, .last_row = std::min(g.rows, r + rows_per_task)});
    }
  }
  return offset;
}

// Adds one step to every accumulator, on the pool.
void run(Scratch& s) {
  lay_out(s);
  parallel::for_chunks(s.tasks.size(), 1, [&s](std::size_t first, std::size_t last) {
    for (std::size_t t = first; t < last; ++t) {
      const Scratch::Task& task = s.tasks[t];
      if (s.groups[task.group].copy == nullptr) {
        run_task<false>(s, task);
      } else {
        run_task<true>(s, task);
      }
    }
  });
}

// Enters every box of the transforms of s.transforms, reading `fields` (none: the boxes are only
// laid out, to add the record).
void plan_fields(Scratch& s, const Grid3d& grid, const FieldValues* fields,
                 const FieldValues* bloch, double t_e, double t_h, double dt) {
  start(s);
  for (Transform* transform : s.transforms) {
    const std::size_t nf = transform->frequencies.size();
    const std::size_t factor_e = push_factors(s.factors, transform->frequencies, t_e, dt);
    const std::size_t factor_h = push_factors(s.factors, transform->frequencies, t_h, dt);
    for (TransformBox& box : transform->boxes) {
      const bool e = box.field == Field::E;
      const std::size_t factor = e ? factor_e : factor_h;
      const int c = static_cast<int>(box.component);
      const std::uint64_t first = box.x.lo + grid.nx * (box.y.lo + grid.ny * box.z.lo);
      const double* field = fields == nullptr ? nullptr : (e ? fields->e[c] : fields->h[c]);
      const double* copy = bloch == nullptr ? nullptr : (e ? bloch->e[c] : bloch->h[c]);
      const RowSource source{.field = field == nullptr ? nullptr : field + first,
                             .copy = copy == nullptr ? nullptr : copy + first,
                             .stride_y = grid.nx,
                             .stride_z = grid.nx * grid.ny};
      add_box(s, box, factor, nf, source, true);
    }
  }
}

// Enters every box of s.transforms, each reading its own slice of a blocked step's record; the
// cursor moves past the slices. The whole record is taken apart before anything is added, so
// that a short record leaves the accumulators as they were.
void plan_record(Scratch& s, std::span<const double>* samples, double t_e, double t_h, double dt) {
  start(s);
  std::span<const double> rest = samples == nullptr ? std::span<const double>() : *samples;
  for (Transform* transform : s.transforms) {
    const std::size_t nf = transform->frequencies.size();
    const std::size_t factor_e = push_factors(s.factors, transform->frequencies, t_e, dt);
    const std::size_t factor_h = push_factors(s.factors, transform->frequencies, t_h, dt);
    for (TransformBox& box : transform->boxes) {
      const std::uint64_t dx = box.x.extent();
      const std::uint64_t count = dx * box.y.extent() * box.z.extent();
      const double* field = nullptr;
      if (samples != nullptr) {
        QL_ASSERT(rest.size() >= count, "the blocked step's record holds the values of every box");
        field = rest.data();
        rest = rest.subspan(count);
      }
      const RowSource source{
          .field = field, .copy = nullptr, .stride_y = dx, .stride_z = dx * box.y.extent()};
      add_box(s, box, box.field == Field::E ? factor_e : factor_h, nf, source, false);
    }
  }
  if (samples != nullptr) *samples = rest;
}

// The transforms of a simulation's monitors in the order they are visited.
void gather(const Recording& simulation, Scratch& s) {
  s.transforms.clear();
  for (Transform& transform : simulation.transforms) s.transforms.push_back(&transform);
  for (FluxMonitor& monitor : simulation.flux_planes) {
    for (WeightedPlane& plane : monitor) s.transforms.push_back(&plane.transform);
  }
  for (ModeMonitor& monitor : simulation.mode_monitors) {
    for (MonitoredMode& mode : monitor) s.transforms.push_back(&mode.transform);
  }
}

// The place of the next step in the record, sized for a batch when no step waits. The groups
// are laid out (lay_out, which gave `stride`) on the values of the step.
double* next_record_step(Scratch& s, std::uint64_t stride) {
  if (s.pending_times.empty()) {
    s.record_stride = stride;
    s.record.resize(stride * Scratch::kBatchSteps);
  }
  QL_ASSERT(stride == s.record_stride, "the monitors don't change while steps wait to be added");
  return s.record.data() + s.pending_times.size() * stride;
}

// Copies the values of every group from the fields into `step`, on the pool.
void copy_groups(const Scratch& s, double* step) {
  parallel::for_chunks(s.tasks.size(), 1, [&s, step](std::size_t first, std::size_t last) {
    for (std::size_t t = first; t < last; ++t) {
      const Scratch::Task& task = s.tasks[t];
      const Scratch::Group& g = s.groups[task.group];
      double* out = step + g.record_offset + task.first_row * g.dx;
      std::uint64_t j = task.first_row % g.dy;
      std::uint64_t k = task.first_row / g.dy;
      for (std::uint64_t r = task.first_row; r < task.last_row; ++r) {
        const double* f = g.field + j * g.stride_y + k * g.stride_z;
        for (std::uint64_t i = 0; i < g.dx; ++i) out[i] = f[i];
        out += g.dx;
        if (++j == g.dy) {
          j = 0;
          ++k;
        }
      }
    }
  });
}

// Copies this step's values of every group into the record, after the steps that wait, and
// keeps the step's times.
void record_step(Scratch& s, std::uint64_t stride, double t_e, double t_h) {
  copy_groups(s, next_record_step(s, stride));
  s.pending_times.push_back({t_e, t_h});
}

// Rows [first, last) of a group over the waiting steps: each accumulator row takes the steps'
// additions one after the other, as it would have step by step.
void add_pending_rows(const Scratch& s, const Scratch::Group& g, std::uint64_t first,
                      std::uint64_t last, std::size_t steps) {
  const std::uint64_t dx = g.dx;
  const std::size_t count = g.last_stream - g.first_stream;
  const std::uint64_t stride = s.record_stride;
  for (std::uint64_t r = first; r < last; ++r) {
    const double* row = s.record.data() + g.record_offset + r * dx;
    for (std::size_t q = 0; q < count; ++q) {
      double* acc = s.streams[g.first_stream + q].values + 2 * r * dx;
      const double* w = s.weights.data() + 2 * steps * (g.first_stream + q);
      for (std::size_t n = 0; n < steps; ++n) {
        accumulate_row<0, false>(dx, acc, row + n * stride, nullptr, w[2 * n], w[2 * n + 1]);
      }
    }
  }
}

// add_pending_rows for rows of kN (1 or 2) values, whose accumulators stay in registers across
// the steps. Stream by stream over the rows, so that each pass reads one accumulator array in
// order while the rows' record values, read again by every stream, stay in cache.
template <std::uint64_t kN>
void add_pending_short_rows(const Scratch& s, const Scratch::Group& g, std::uint64_t first,
                            std::uint64_t last, std::size_t steps) {
  const std::size_t count = g.last_stream - g.first_stream;
  const std::uint64_t stride = s.record_stride;
  for (std::size_t q = 0; q < count; ++q) {
    const double* w = s.weights.data() + 2 * steps * (g.first_stream + q);
    double* values = s.streams[g.first_stream + q].values;
    for (std::uint64_t r = first; r < last; ++r) {
      const double* row = s.record.data() + g.record_offset + r * kN;
      double* acc = values + 2 * r * kN;
      double a[2 * kN];
      for (std::uint64_t i = 0; i < 2 * kN; ++i) a[i] = acc[i];
      for (std::size_t n = 0; n < steps; ++n) {
        const double* f = row + n * stride;
        for (std::uint64_t i = 0; i < kN; ++i) {
          a[2 * i] += f[i] * w[2 * n];
          a[2 * i + 1] += f[i] * w[2 * n + 1];
        }
      }
      for (std::uint64_t i = 0; i < 2 * kN; ++i) acc[i] = a[i];
    }
  }
}

// Tasks [first, last) of add_pending.
void add_pending_tasks(const Scratch& s, std::size_t first, std::size_t last, std::size_t steps) {
  for (std::size_t t = first; t < last; ++t) {
    const Scratch::Task& task = s.tasks[t];
    const Scratch::Group& g = s.groups[task.group];
    switch (g.dx) {
      case 1:
        add_pending_short_rows<1>(s, g, task.first_row, task.last_row, steps);
        break;
      case 2:
        add_pending_short_rows<2>(s, g, task.first_row, task.last_row, steps);
        break;
      default:
        add_pending_rows(s, g, task.first_row, task.last_row, steps);
    }
  }
}

// add_pending_tasks compiled for the baseline instruction set and, on x86-64, once more for AVX2,
// taken at run time where the processor has it. Neither contracts a product and a sum into one
// rounding (the build forbids it, and AVX2 alone has no fused multiply-add), so both give the
// same bits.
using AddPendingFunction = void (*)(const Scratch&, std::size_t, std::size_t, std::size_t);

[[gnu::flatten]] void add_pending_baseline(const Scratch& s, std::size_t first, std::size_t last,
                                           std::size_t steps) {
  add_pending_tasks(s, first, last, steps);
}

#if defined(__x86_64__)
[[gnu::flatten, gnu::target("avx2")]] void add_pending_avx2(const Scratch& s, std::size_t first,
                                                            std::size_t last, std::size_t steps) {
  add_pending_tasks(s, first, last, steps);
}
#endif

AddPendingFunction add_pending_function() {
#if defined(__x86_64__)
  if (cpu::has_avx2()) return add_pending_avx2;
#endif
  return add_pending_baseline;
}

// Adds the waiting steps to the accumulators, on the pool, and empties the record.
void add_pending(const Recording& simulation) {
  Scratch& s = simulation.accumulation;
  const std::size_t steps = s.pending_times.size();
  gather(simulation, s);
  if (s.pending_from_record) {
    plan_record(s, nullptr, 0, 0, simulation.dt);
  } else {
    plan_fields(s, simulation.grid, nullptr, nullptr, 0, 0, simulation.dt);
  }
  const std::uint64_t stride = lay_out(s);
  QL_ASSERT(stride == s.record_stride, "the monitors don't change while steps wait to be added");
  // Each stream's factors of the waiting steps, computed as the step itself would have.
  s.weights.resize(2 * steps * s.streams.size());
  for (std::size_t n = 0; n < steps; ++n) {
    s.factors.clear();
    for (const Transform* transform : s.transforms) {
      push_factors(s.factors, transform->frequencies, s.pending_times[n][0], simulation.dt);
      push_factors(s.factors, transform->frequencies, s.pending_times[n][1], simulation.dt);
    }
    for (std::size_t q = 0; q < s.streams.size(); ++q) {
      const std::complex<double> w = s.factors[s.streams[q].factor];
      s.weights[2 * (steps * q + n)] = w.real();
      s.weights[2 * (steps * q + n) + 1] = w.imag();
    }
  }
  const AddPendingFunction add = add_pending_function();
  parallel::for_chunks(s.tasks.size(), 1, [&s, steps, add](std::size_t first, std::size_t last) {
    add(s, first, last, steps);
  });
  s.pending_times.clear();
}

// Enters the step whose boxes are planned (plan_fields or plan_record) into the record, and adds
// the waiting steps once there are kBatchSteps of them.
void wait_step(const Recording& simulation, bool from_record, double t_e, double t_h) {
  Scratch& s = simulation.accumulation;
  const std::uint64_t stride = lay_out(s);
  if (s.tasks.empty()) return;
  record_step(s, stride, t_e, t_h);
  s.pending_from_record = from_record;
  if (s.pending_times.size() == Scratch::kBatchSteps) add_pending(simulation);
}

// What a plan of the simulation's monitors on its fields depends on: the grid, the fields'
// arrays, and every transform's place, frequency count and boxes (the step's times only set the
// streams' factors, which gathering doesn't use).
void plan_key(const Recording& simulation, const Scratch& s, std::vector<std::uint64_t>& key) {
  const auto word = [](const void* p) {
    return std::uint64_t{reinterpret_cast<std::uintptr_t>(p)};
  };
  const Grid3d& g = simulation.grid;
  key.clear();
  key.insert(key.end(), {g.nx, g.ny, g.nz});
  for (int c = 0; c < 3; ++c) {
    key.push_back(word(simulation.e[c].data()));
    key.push_back(word(simulation.h[c].data()));
  }
  for (const Transform* transform : s.transforms) {
    key.insert(key.end(),
               {word(transform), transform->frequencies.size(), transform->boxes.size()});
    for (const TransformBox& box : transform->boxes) {
      key.insert(key.end(),
                 {word(box.values.data()), box.values.size(), static_cast<std::uint64_t>(box.field),
                  static_cast<std::uint64_t>(box.component), box.x.lo, box.x.hi, box.y.lo, box.y.hi,
                  box.z.lo, box.z.hi});
    }
  }
}

// Plans the owed step's groups on the simulation's fields as they stand; returns its place in the
// record, or none (and owes nothing more) when no monitor records anything. The plan of the step
// before is kept when nothing it depends on has changed and nothing else was planned since.
double* plan_owed(const Recording& simulation) {
  Scratch& s = simulation.accumulation;
  gather(simulation, s);
  plan_key(simulation, s, s.next_owed_plan);
  if (s.owed_plan.empty() || s.owed_plan != s.next_owed_plan) {
    const FieldValues fields{
        .e = {simulation.e[0].data(), simulation.e[1].data(), simulation.e[2].data()},
        .h = {simulation.h[0].data(), simulation.h[1].data(), simulation.h[2].data()}};
    plan_fields(s, simulation.grid, &fields, nullptr, (*s.owed)[0], (*s.owed)[1], simulation.dt);
    s.owed_stride = lay_out(s);
    std::swap(s.owed_plan, s.next_owed_plan);
  }
  if (s.tasks.empty()) {
    s.owed.reset();
    return nullptr;
  }
  return next_record_step(s, s.owed_stride);
}

// Enters the owed step, whose values are in the record, among the waiting steps.
void enter_owed(const Recording& simulation) {
  Scratch& s = simulation.accumulation;
  s.pending_times.push_back(*s.owed);
  s.pending_from_record = false;
  s.owed.reset();
  if (s.pending_times.size() == Scratch::kBatchSteps) add_pending(simulation);
}

// The kernel's visitor of row `row` of kField: copies the row's values of the owed step's groups
// of kField into the record.
template <Field kField>
void gather_owed_row(const void* context, std::uint64_t row) {
  const Scratch& s = *static_cast<const Scratch*>(context);
  const std::uint64_t j = row % s.sweep_ny;
  const std::uint64_t k = row / s.sweep_ny;
  for (const std::size_t gi : s.sweep_groups[kField == Field::E ? 0 : 1]) {
    const Scratch::Group& g = s.groups[gi];
    if (!g.y.contains(j) || !g.z.contains(k)) continue;
    const std::uint64_t jo = j - g.y.lo;
    const std::uint64_t ko = k - g.z.lo;
    const double* f = g.field + jo * g.stride_y + ko * g.stride_z;
    double* out = s.sweep_step + g.record_offset + (ko * g.dy + jo) * g.dx;
    for (std::uint64_t i = 0; i < g.dx; ++i) out[i] = f[i];
  }
}

}  // namespace

TransformBox zero_box(Field field, Axis component, IndexRange x, IndexRange y, IndexRange z,
                      std::size_t nf) {
  TransformBox box{.values = {}, .x = x, .y = y, .z = z, .field = field, .component = component};
  box.values.assign(nf * x.extent() * y.extent() * z.extent(), 0.0);
  return box;
}

core::Result<void> check_frequencies(std::span<const double> frequencies, double dt) {
  if (frequencies.empty()) return refuse("a monitor needs at least one frequency");
  for (const double f : frequencies) {
    const std::string text = display(Frequency{f});
    if ((f * 2 * std::numbers::pi) * dt >= std::numbers::pi) {
      return refuse(fmt::format("{} is beyond the time step's Nyquist frequency", text));
    }
    if (!std::isfinite(f)) {
      return refuse(fmt::format("a monitor's frequencies must be finite, got {}", text));
    }
  }
  return {};
}

core::Result<std::size_t> add_transform(const Recording& simulation,
                                        const std::array<std::uint64_t, 3>& lo,
                                        const std::array<std::uint64_t, 3>& hi,
                                        std::span<const double> frequencies) {
  QL_TRY(check_frequencies(frequencies, simulation.dt));
  const Grid3d& g = simulation.grid;
  if (hi[0] >= g.nx || hi[1] >= g.ny || hi[2] >= g.nz) {
    using numbers::integer;
    return refuse(fmt::format("{} is outside the {} x {} x {} grid", triple(hi), integer(g.nx),
                              integer(g.ny), integer(g.nz)));
  }
  if (lo[0] > hi[0] || lo[1] > hi[1] || lo[2] > hi[2]) {
    return refuse(fmt::format("a transform's box must run from low to high indices, got {} to {}",
                              triple(lo), triple(hi)));
  }
  Transform transform{.frequencies = {frequencies.begin(), frequencies.end()}, .boxes = {}};
  const IndexRange x{lo[0], hi[0] + 1};
  const IndexRange y{lo[1], hi[1] + 1};
  const IndexRange z{lo[2], hi[2] + 1};
  for (const Field field : {Field::E, Field::H}) {
    for (const Axis axis : {Axis::X, Axis::Y, Axis::Z}) {
      transform.boxes.push_back(zero_box(field, axis, x, y, z, frequencies.size()));
    }
  }
  settle(simulation);  // the steps that wait were taken without this transform
  simulation.transforms.push_back(std::move(transform));
  return simulation.transforms.size() - 1;
}

void accumulate(std::span<Transform> transforms, const Grid3d& grid, const FieldValues& fields,
                const FieldValues* bloch, double t_e, double t_h, double dt) {
  Scratch s;
  for (Transform& transform : transforms) s.transforms.push_back(&transform);
  plan_fields(s, grid, &fields, bloch, t_e, t_h, dt);
  run(s);
}

void accumulate_monitors(const Recording& simulation, const FieldValues& fields,
                         const FieldValues* bloch, double t_e, double t_h) {
  Scratch& s = simulation.accumulation;
  if (bloch != nullptr) {
    // A Bloch copy's values are added at once, after the steps that wait.
    settle(simulation);
    gather(simulation, s);
    plan_fields(s, simulation.grid, &fields, bloch, t_e, t_h, simulation.dt);
    run(s);
    return;
  }
  QL_ASSERT(!s.owed, "an owed step is gathered before the fields move on");
  if (s.pending_from_record) settle(simulation);
  if (s.gather_in_next_step) {
    // The fields hold this step's values until the next step's updates.
    QL_ASSERT(fields.e[0] == simulation.e[0].data() && fields.h[0] == simulation.h[0].data(),
              "an owed step's values are the simulation's own fields");
    s.owed = {t_e, t_h};
    return;
  }
  gather(simulation, s);
  plan_fields(s, simulation.grid, &fields, nullptr, t_e, t_h, simulation.dt);
  wait_step(simulation, false, t_e, t_h);
}

bool begin_owed_sweeps(const Recording& simulation) {
  Scratch& s = simulation.accumulation;
  if (!s.owed) return false;
  s.sweep_step = plan_owed(simulation);
  if (s.sweep_step == nullptr) return false;
  s.sweep_ny = simulation.grid.ny;
  for (std::vector<std::size_t>& list : s.sweep_groups) list.clear();
  for (std::size_t gi = 0; gi < s.groups.size(); ++gi) {
    s.sweep_groups[s.groups[gi].field_kind == Field::E ? 0 : 1].push_back(gi);
  }
  s.sweep_visitors = {kernel::RowVisitor{.visit = gather_owed_row<Field::E>, .context = &s},
                      kernel::RowVisitor{.visit = gather_owed_row<Field::H>, .context = &s}};
  s.sweeping = true;
  return true;
}

const kernel::RowVisitor* owed_row_visitor(const Recording& simulation, Field field) {
  const Scratch& s = simulation.accumulation;
  if (!s.sweeping) return nullptr;
  return &s.sweep_visitors[field == Field::E ? 0 : 1];
}

void finish_owed_sweeps(const Recording& simulation) {
  Scratch& s = simulation.accumulation;
  QL_ASSERT(s.sweeping && s.owed, "the row updates gathered an owed step");
  s.sweeping = false;
  enter_owed(simulation);
}

void gather_owed(const Recording& simulation) {
  Scratch& s = simulation.accumulation;
  QL_ASSERT(!s.sweeping, "no step is gathered while the row updates gather one");
  if (!s.owed) return;
  double* step = plan_owed(simulation);
  if (step == nullptr) return;
  copy_groups(s, step);
  enter_owed(simulation);
}

void settle(const Recording& simulation) {
  Scratch& s = simulation.accumulation;
  const std::lock_guard<std::mutex> lock(s.settling.mutex);
  gather_owed(simulation);
  if (!s.pending_times.empty()) add_pending(simulation);
}

void accumulate_plane(std::span<Transform> transforms, std::span<const double>& samples, double t_e,
                      double t_h, double dt) {
  Scratch s;
  for (Transform& transform : transforms) s.transforms.push_back(&transform);
  plan_record(s, &samples, t_e, t_h, dt);
  run(s);
}

void accumulate_plane_monitors(const Recording& simulation, std::span<const double>& samples,
                               double t_e, double t_h) {
  Scratch& s = simulation.accumulation;
  QL_ASSERT(!s.owed, "an owed step is gathered before the fields move on");
  // Steps of the two kinds lay out their records apart: they don't wait together.
  if (!s.pending_from_record) settle(simulation);
  gather(simulation, s);
  plan_record(s, &samples, t_e, t_h, simulation.dt);
  wait_step(simulation, true, t_e, t_h);
}

std::optional<std::complex<double>> transform_value(const Transform& transform, Field field,
                                                    Axis component,
                                                    const std::array<std::uint64_t, 3>& cell,
                                                    std::size_t m) {
  QL_ASSERT(m < transform.frequencies.size(),
            fmt::format("no frequency {}", numbers::integer(std::uint64_t{m})));
  for (const TransformBox& box : transform.boxes) {
    if (box.field != field || box.component != component) continue;
    if (!box.contains(cell[0], cell[1], cell[2])) continue;
    return box.values[box.index(m, cell[0], cell[1], cell[2])];
  }
  return std::nullopt;
}

}  // namespace fdtd::monitors
