// Running Fourier transforms: complex accumulators over boxes of Yee cells at a list of
// frequencies, advanced after every completed step.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/result.h"
#include "fdtd/grid.h"
#include "fdtd/kernel/rows.h"

namespace fdtd::monitors {

struct Recording;

// A half-open range [lo, hi) of cell indices along one axis; empty when hi <= lo.
struct IndexRange {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;

  std::uint64_t extent() const { return hi < lo ? 0 : hi - lo; }
  bool contains(std::uint64_t i) const { return lo <= i && i < hi; }
};

// The accumulators of one field component over a box: nf·Dx·Dy·Dz values, frequency outermost,
// then z, then y, x fastest. Each holds Σₙ F(tₙ)·dt·e^(+i·2π·f·tₙ) over the completed steps.
struct TransformBox {
  std::vector<std::complex<double>> values;
  IndexRange x;
  IndexRange y;
  IndexRange z;
  Field field;
  Axis component;

  // Index of (frequency m, cell (i, j, k)) in `values`; the cell must lie in the box.
  std::size_t index(std::size_t m, std::uint64_t i, std::uint64_t j, std::uint64_t k) const {
    return ((m * z.extent() + (k - z.lo)) * y.extent() + (j - y.lo)) * x.extent() + (i - x.lo);
  }
  bool contains(std::uint64_t i, std::uint64_t j, std::uint64_t k) const {
    return x.contains(i) && y.contains(j) && z.contains(k);
  }
};

// The frequencies (c/µm, at least one, in the caller's order) and the boxes of one transform.
struct Transform {
  std::vector<double> frequencies;
  std::vector<TransformBox> boxes;
};

// A box of `field`/`component` over the given ranges with zeroed accumulators for nf frequencies.
TransformBox zero_box(Field field, Axis component, IndexRange x, IndexRange y, IndexRange z,
                      std::size_t nf);

// Refuses (InvalidValue "fdtd") an empty frequency list, a frequency at or beyond the Nyquist
// frequency 1/(2·dt), and a frequency that isn't finite (its factors would turn every
// accumulator into NaN).
core::Result<void> check_frequencies(std::span<const double> frequencies, double dt);

// Adds a transform of all six components over the cells from `lo` to `hi` (both included) and
// returns its index in the simulation's `transforms`. Refuses the frequencies as
// check_frequencies does, then `hi` outside the grid, then `lo` past `hi` on some axis; a refused
// transform changes nothing.
core::Result<std::size_t> add_transform(const Recording& recording,
                                        const std::array<std::uint64_t, 3>& lo,
                                        const std::array<std::uint64_t, 3>& hi,
                                        std::span<const double> frequencies);

// The three components of E and of H, each a per-cell array in the flat cell order.
struct FieldValues {
  std::array<const double*, 3> e;
  std::array<const double*, 3> h;
};

// A mutex that its owner's copies and moves don't share: each starts unlocked.
struct CopyableMutex {
  std::mutex mutex;
  CopyableMutex() = default;
  CopyableMutex(const CopyableMutex&) {}
  CopyableMutex& operator=(const CopyableMutex&) { return *this; }
};

// The work lists of the monitors' accumulation and the steps that wait to be added. A simulation
// keeps one between steps so that, once the lists have grown, accumulating allocates nothing.
// Between calls only the waiting steps (`record`, `pending_times`) mean something: up to
// kBatchSteps steps are gathered into `record` and added to the accumulators together, each
// accumulator taking the same additions in the same order as step by step, so that it moves
// through memory once per batch instead of once per step.
struct AccumulationScratch {
  // One box's accumulators and where its frequencies' factors start in `factors`.
  struct Member {
    double* values;
    std::size_t factor;
    std::size_t nf;
    std::size_t next;  // the next member of the same group, or kEnd
  };
  // Boxes recording the same values over the same cells: each row of values is read once for all
  // of them. Row r (r = z offset·Dy + y offset) starts at field + (r mod Dy)·stride_y +
  // (r / Dy)·stride_z, and likewise in the Bloch copy's array.
  struct Group {
    const double* field;
    const double* copy;
    std::uint64_t stride_y;
    std::uint64_t stride_z;
    std::uint64_t dx;
    std::uint64_t dy;
    std::uint64_t rows;
    std::size_t first;  // the first and last member, linked by `next`
    std::size_t last;
    std::size_t first_stream;  // [first_stream, last_stream) of `streams`
    std::size_t last_stream;
    std::uint64_t values_per_row;  // dx times the frequencies of all members
    bool shares_rows;              // false when the rows are the box's own slice of a record
    std::uint64_t record_offset;   // where its values start in one step's part of `record`
    // What identifies the boxes that may share the rows.
    Field field_kind;
    Axis component;
    IndexRange x;
    IndexRange y;
    IndexRange z;
  };
  // One box at one frequency: its accumulators of that frequency and the factor of the step
  // (`factor` indexes `factors`).
  struct Stream {
    double* values;
    double wr;
    double wi;
    std::size_t factor;
  };
  // Rows [first_row, last_row) of one group.
  struct Task {
    std::size_t group;
    std::uint64_t first_row;
    std::uint64_t last_row;
  };
  static constexpr std::size_t kEnd = static_cast<std::size_t>(-1);
  static constexpr std::size_t kBatchSteps = 8;

  std::vector<Transform*> transforms;
  std::vector<std::complex<double>> factors;
  std::vector<Member> members;
  std::vector<Group> groups;
  std::vector<Stream> streams;
  std::vector<Task> tasks;
  // The waiting steps: per step, the values of every group in group order (`record_stride` of
  // them), and the step's E and H times; and, while they are added, each stream's factors of
  // those steps (re, im pairs, stream by stream).
  std::vector<double> record;
  std::vector<std::array<double, 2>> pending_times;
  std::uint64_t record_stride = 0;
  bool pending_from_record = false;  // the waiting steps came from a blocked step's records
  std::vector<double> weights;
  CopyableMutex settling;
  // Set by an owner that changes no field between steps and steps only through Simulation::step:
  // a step's values then stay in the fields (`owed`) until the next step's row updates gather
  // them, each row just before the kernel updates it, or until anything else needs them, which
  // gathers them from the fields first.
  bool gather_in_next_step = false;
  std::optional<std::array<double, 2>> owed;  // the E and H times of the owed step
  // What the lists were last planned on for an owed step (empty once anything else plans them)
  // and that plan's values per step; the key of the step now owed.
  std::vector<std::uint64_t> owed_plan;
  std::uint64_t owed_stride = 0;
  std::vector<std::uint64_t> next_owed_plan;
  // While a step's row updates gather the owed step: its place in the record, the grid's ny, and
  // per field (E, H) the groups it records and the kernel's visitor.
  bool sweeping = false;
  double* sweep_step = nullptr;
  std::uint64_t sweep_ny = 0;
  std::array<std::vector<std::size_t>, 2> sweep_groups;
  std::array<kernel::RowVisitor, 2> sweep_visitors{};
};

// Adds one step to every box of `transforms`: accumulator += (F + i·S)·dt·e^(i·2π·f·t) with F
// the field, S the Bloch copy's value (0 without `bloch`) and t = t_e for E boxes, t_h for H
// boxes. The rows of all boxes are cut into fixed chunks of whole x-rows, done in one parallel
// loop on the pool; boxes of the same component over the same cells read each field row once.
// Every accumulator takes the same single addition whatever the chunks or the thread count.
void accumulate(std::span<Transform> transforms, const Grid3d& grid, const FieldValues& fields,
                const FieldValues* bloch, double t_e, double t_h, double dt);

// accumulate over every monitor of `recording` after a completed step, in the order: its
// `transforms`, the planes of its `flux_planes`, the modes of its `mode_monitors`; the work lists
// are the simulation's own `accumulation`. Without a Bloch copy the step's values are gathered
// and added with those of the next steps, kBatchSteps at a time: readers call settle first.
void accumulate_monitors(const Recording& recording, const FieldValues& fields,
                         const FieldValues* bloch, double t_e, double t_h);

// With `gather_in_next_step`, readies the visitors that gather the owed step during the row
// updates of the step about to be taken, and returns whether a step is owed. The caller then
// updates H and E through the row kernel or a blocked call of one step, handing either
// owed_row_visitor, and calls finish_owed_sweeps before anything else reads or changes the
// monitors.
bool begin_owed_sweeps(const Recording& recording);
// The visitor of `field`'s row updates while begin_owed_sweeps is in force, else none.
const kernel::RowVisitor* owed_row_visitor(const Recording& recording, Field field);
// Enters the step that the row updates gathered into the record.
void finish_owed_sweeps(const Recording& recording);
// Gathers the owed step, if there is one, from the fields as they stand (they still hold its
// values) into the record. Any update of the fields other than the swept row updates calls it
// first.
void gather_owed(const Recording& recording);

// Adds the steps that wait in the simulation's record to its monitors' accumulators. Every reader
// of accumulators calls it first, and so does everything that adds or changes a monitor; safe to
// call from several readers at once (a simulation that steps is not read meanwhile).
void settle(const Recording& recording);

// accumulate for a step of the blocked kernel, whose field values come from its record: each box
// takes the next Dx·Dy·Dz values from the front of `samples` (x fastest, then y, then z) and the
// cursor moves past them. The values are real (the blocked kernel has no Bloch copy).
void accumulate_plane(std::span<Transform> transforms, std::span<const double>& samples, double t_e,
                      double t_h, double dt);

// accumulate_plane over every monitor of `recording` in the order of accumulate_monitors, with
// the simulation's own `accumulation` lists; its values wait in batches as accumulate_monitors'
// do (readers call settle first).
void accumulate_plane_monitors(const Recording& recording, std::span<const double>& samples,
                               double t_e, double t_h);

// The accumulated value of `component` of `field` at cell (i, j, k) and frequency index m from
// the first box that records it there, or none. m must be a frequency index of the transform.
std::optional<std::complex<double>> transform_value(const Transform& transform, Field field,
                                                    Axis component,
                                                    const std::array<std::uint64_t, 3>& cell,
                                                    std::size_t m);

}  // namespace fdtd::monitors
