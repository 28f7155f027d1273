// Reading and checking an fdtd task into its plan, and the memory its simulation will take.
#include "job/fdtd/checks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/memory.h"
#include "core/numbers.h"
#include "core/parallel.h"
#include "core/text.h"
#include "fdtd/monitors/transform.h"
#include "job/checks.h"
#include "job/fdtd/internal/outputs.h"
#include "job/fdtd/mode_planes.h"
#include "job/job_file.h"
#include "job/task_parameters.h"

namespace job::fdtd {
namespace {

using ::fdtd::Axis;
using numbers::plain;

bool positive_finite(double value) { return std::isfinite(value) && value > 0; }

// The decimal text of a · b · c, exact however large.
std::string product_text(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  // Little-endian decimal digits, multiplied by each factor in turn.
  std::vector<std::uint64_t> digits = {1};
  for (const std::uint64_t factor : {a, b, c}) {
    // Split the factor so that digit · part + carry stays far below 2^64.
    std::vector<std::uint64_t> result(digits.size() + 21, 0);
    std::uint64_t rest = factor;
    for (std::size_t shift = 0; rest > 0; ++shift) {
      const std::uint64_t part = rest % 10;
      rest /= 10;
      std::uint64_t carry = 0;
      for (std::size_t i = 0; i < digits.size() || carry > 0; ++i) {
        const std::uint64_t value =
            result[i + shift] + (i < digits.size() ? digits[i] * part : 0) + carry;
        result[i + shift] = value % 10;
        carry = value / 10;
      }
    }
    while (result.size() > 1 && result.back() == 0) result.pop_back();
    digits = std::move(result);
  }
  std::string text;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    text.push_back(static_cast<char>('0' + *it));
  }
  return text;
}

// The cells of the grid when they are at most kMaxCells, else the grid's refusal.
core::Result<void> check_cell_count(const ::fdtd::Grid3d& grid) {
  std::uint64_t cells = 0;
  const bool overflow = __builtin_mul_overflow(grid.nx, grid.ny, &cells) ||
                        __builtin_mul_overflow(cells, grid.nz, &cells);
  if (!overflow && cells <= kMaxCells) return {};
  return task_error("the grid is " + numbers::integer(grid.nx) + " x " + numbers::integer(grid.ny) +
                    " x " + numbers::integer(grid.nz) + " = " +
                    product_text(grid.nx, grid.ny, grid.nz) + " cells, more than " +
                    numbers::exponent(static_cast<double>(kMaxCells)) +
                    ": take a larger step_nm or a smaller window");
}

core::Result<std::vector<double>> spectrum_of(const FdtdTask& task) {
  if (!task.spectrum) return std::vector<double>{task.wavelength_um};
  const SpectrumSpec& spectrum = *task.spectrum;
  if (spectrum.points < 1 || !positive_finite(spectrum.from_um) ||
      !positive_finite(spectrum.to_um)) {
    return task_error_str("the spectrum needs positive from_um and to_um and at least 1 point");
  }
  if (spectrum.points > kMaxSpectrumPoints) {
    return task_error("the spectrum's points must be at most " +
                      numbers::integer(kMaxSpectrumPoints) + ", got " +
                      numbers::integer(spectrum.points));
  }
  if (spectrum.points == 1) return std::vector<double>{spectrum.from_um};
  return spectrum_wavelengths(spectrum.from_um, spectrum.to_um, spectrum.points);
}

// The pulse's bandwidth for the spectrum, and the Nyquist rule on every frequency it must carry.
core::Result<double> pulse_bandwidth(std::span<const double> wavelengths_um, double carrier,
                                     double dt) {
  double spread = 0;
  for (const double wavelength_um : wavelengths_um) {
    const double d = std::abs(1 / wavelength_um - carrier);
    if (d > spread) spread = d;  // NaN passes over
  }
  const double bandwidth = std::max(2 * spread, 0.05 * carrier);
  const double nyquist = 0.5 / dt;
  std::vector<double> frequencies;
  frequencies.reserve(wavelengths_um.size() + 1);
  for (const double wavelength_um : wavelengths_um) frequencies.push_back(1 / wavelength_um);
  frequencies.push_back(carrier + bandwidth);
  for (const double f : frequencies) {
    if (!(f < kNyquistShare * nyquist)) {
      return task_error("the pulse and the spectrum reach " + numbers::fixed(f, 4) +
                        " c/um, too near the time step's Nyquist frequency " +
                        numbers::fixed(nyquist, 4) +
                        " c/um: take a smaller step_nm or a narrower spectrum");
    }
  }
  return bandwidth;
}

core::Result<ViewQuantity> view_of(const FdtdTask& task, bool three_d, bool te) {
  const std::optional<std::string>& given =
      task.view ? task.view->field : std::optional<std::string>{};
  const std::string word = given.value_or(std::string(default_view_field(three_d, te)));
  const std::optional<ViewQuantity> quantity = view_quantity(word);
  if (!quantity) {
    return task_error("unknown view field " + text::quoted_excerpt(word) +
                      ": Ex, Ey, Ez, Hx, Hy, Hz, |E|^2 or |H|^2");
  }
  if (quantity->axis) {
    QL_TRY(components_for(three_d, te, quantity->field, *quantity->axis, "the view's field"));
  }
  return *quantity;
}

bool has_bloch(const ::fdtd::Boundaries& boundaries) {
  for (int a = 0; a < 3; ++a) {
    const auto* periodic = std::get_if<::fdtd::Periodic>(&boundaries.axis(a));
    if (periodic != nullptr && periodic->bloch != 0) return true;
  }
  return false;
}

core::Result<void> check_names(const std::vector<MonitorPlan>& monitors) {
  std::vector<std::string_view> seen;
  for (const MonitorPlan& monitor : monitors) {
    const std::optional<std::string_view> name = monitor.name();
    if (!name) continue;
    if (std::find(seen.begin(), seen.end(), *name) != seen.end()) {
      return task_error("two monitors are named " + text::quoted_excerpt(*name) +
                        ": each needs its own name");
    }
    seen.push_back(*name);
  }
  return {};
}

// The largest part of the moment that sets the estimate's total (MemoryEstimate::total): the
// running simulation, the set-up's plane solves or the log read back; the first of equal parts.
std::string_view largest_part(const MemoryEstimate& estimate) {
  const double running =
      estimate.fields + estimate.cpml + estimate.monitors + estimate.largest_event;
  const double set_up = estimate.fields + estimate.cpml + estimate.mode_planes();
  if (estimate.outputs > std::max(running, set_up)) return "its log read back";
  struct Part {
    std::string_view name;
    double bytes;
  };
  const Part moment_parts[] = {
      {"the fields", estimate.fields},
      {"the CPMLs", estimate.cpml},
      running >= set_up ? Part{"the monitors", estimate.monitors}
                        : Part{"the mode planes", estimate.mode_planes()},
  };
  const Part* largest = &moment_parts[0];
  for (const Part& part : moment_parts) {
    if (part.bytes > largest->bytes) largest = &part;
  }
  return largest->name;
}

// The plan's memory against `obtainable_bytes`: how many of its plane solves may run at once, or
// InvalidValue "fdtd memory".
core::Result<std::size_t> check_memory(const Plan& plan, double obtainable_bytes) {
  const MemoryEstimate estimate = memory_estimate(plan, obtainable_bytes);
  if (estimate.total() <= obtainable_bytes) {
    const ::fdtd::Grid3d& g = plan.grid;
    memory::note_need("the fdtd simulation of " + numbers::integer(g.nx) + " x " +
                          numbers::integer(g.ny) + " x " + numbers::integer(g.nz) + " cells",
                      estimate.total(), obtainable_bytes);
    return std::max<std::size_t>(estimate.planes_at_once, 1);
  }
  using memory::gigabytes;
  std::string planes;
  if (estimate.plane_solves > 0) {
    planes = ", mode planes " + gigabytes(estimate.mode_planes()) + " GB " +
             (estimate.planes_at_once > 1
                  ? "with " + numbers::integer(std::uint64_t{estimate.planes_at_once}) +
                        " solved at once"
                  : std::string("solved one at a time"));
  }
  return error::Error{error::InvalidValue{
      "fdtd memory",
      "the simulation would take about " + gigabytes(estimate.total()) + " GB (fields " +
          gigabytes(estimate.fields) + " GB, CPMLs " + gigabytes(estimate.cpml) + " GB, monitors " +
          gigabytes(estimate.monitors) + " GB" + planes + ", its log read back " +
          gigabytes(estimate.outputs) + " GB), " + std::string(largest_part(estimate)) +
          " the largest part, " + memory::more_than_obtainable(obtainable_bytes) +
          ": take a larger step_nm, a smaller window or fewer wavelengths"}};
}

// The cells of a plane normal to `normal`, inside its windows of half-plane indices.
double plane_cells(const ::fdtd::Grid3d& grid, Axis normal,
                   const std::array<std::optional<HalfPlanes>, 2>& windows) {
  const int a = static_cast<int>(normal);
  double cells = 1;
  for (int i = 0; i < 2; ++i) {
    const int other = (a + 1 + i) % 3;
    const auto& window = windows[static_cast<std::size_t>(i)];
    cells *= window ? static_cast<double>(window->hi - window->lo + 1)
                    : static_cast<double>(grid.n(other));
  }
  return cells;
}

// The whole cross-section of the grid normal to `normal`.
double cross_section(const ::fdtd::Grid3d& grid, Axis normal) {
  const int a = static_cast<int>(normal);
  return static_cast<double>(grid.n((a + 1) % 3)) * static_cast<double>(grid.n((a + 2) % 3));
}

}  // namespace

// The most the frames add to the log: each at most 240 x 240 blocks of a byte in base64.
constexpr double kFramesBytes = static_cast<double>(kMaxFrames) *
                                static_cast<double>(kMaxFrameBlocks * kMaxFrameBlocks) * 4 / 3;

MemoryEstimate memory_estimate(const Plan& plan, double obtainable_bytes) {
  constexpr double kDouble = 8;
  constexpr double kComplex = 16;
  const ::fdtd::Grid3d& grid = plan.grid;
  const double cells =
      static_cast<double>(grid.nx) * static_cast<double>(grid.ny) * static_cast<double>(grid.nz);
  MemoryEstimate estimate{};
  // E, H, the decay and gain factors: twelve arrays of one double per cell; and six more while the
  // media are sampled and averaged (measured: the address space of 3-D runs grew by some 150 bytes
  // a cell).
  estimate.fields = (12 + 6) * kDouble * cells;
  // Each closed end with cells: ψ of two components of each field over its layers.
  for (int a = 0; a < 3; ++a) {
    const auto* closed = std::get_if<::fdtd::Closed>(&plan.boundaries.axis(a));
    if (closed == nullptr) continue;
    const double layers = static_cast<double>(closed->low) + static_cast<double>(closed->high);
    estimate.cpml += 4 * kDouble * layers * cells / static_cast<double>(grid.n(a));
  }
  if (has_bloch(plan.boundaries)) {
    estimate.fields *= 2;
    estimate.cpml *= 2;
  }
  const double nf = static_cast<double>(plan.wavelengths_um.size());
  const double plane = static_cast<double>(grid.nx) * static_cast<double>(grid.ny);
  double field_values = 0;
  // A box of monitored values keeps one running transform a frequency, and the values of the
  // steps that wait to be added to it (kBatchSteps of them).
  constexpr double kBatch = ::fdtd::monitors::AccumulationScratch::kBatchSteps;
  const double box_bytes = kComplex * nf + kDouble * kBatch;
  // A flux plane keeps two E components on two nodes and two H components: six boxes.
  const auto flux_bytes = [&](Axis normal, const auto& windows) {
    return 6 * box_bytes * plane_cells(grid, normal, windows);
  };
  // A mode plane: all six components on it and four on the next, and one mode per frequency
  // with three components.
  const auto mode_bytes = [&](Axis normal) {
    return (10 * box_bytes + 3 * kComplex * nf) * cross_section(grid, normal);
  };
  for (const SourcePlan& source : plan.sources) {
    if (const auto* mode = std::get_if<ModeSource>(&source.item)) {
      estimate.monitors += mode_bytes(mode->normal);  // its companion monitor
    }
  }
  for (const MonitorPlan& monitor : plan.monitors) {
    if (const auto* mode = std::get_if<ModeMonitor>(&monitor.item)) {
      estimate.monitors += mode_bytes(mode->normal);
    } else if (const auto* flux = std::get_if<FluxMonitor>(&monitor.item)) {
      estimate.monitors += flux_bytes(flux->normal, flux->windows);
    } else if (const auto* box = std::get_if<FluxBoxMonitor>(&monitor.item)) {
      for (const FluxFace& face : box->faces)
        estimate.monitors += flux_bytes(face.normal, face.windows);
    } else if (const auto* field = std::get_if<FieldMonitor>(&monitor.item)) {
      // Six components over the frames' whole z-plane, per wavelength, and their waiting steps.
      const double field_nf = static_cast<double>(field->wavelengths_um.size());
      estimate.monitors += 6 * (kComplex * field_nf + kDouble * kBatch) * plane;
      field_values += static_cast<double>(field->wavelengths_um.size()) * plane;
    }
  }
  // The log: the permittivity views (a top view, and in 3-D a side view), one value a cell of the
  // field monitors' planes, and the frames.
  const double side =
      plan.three_d ? static_cast<double>(grid.nx) * static_cast<double>(grid.nz) : 0;
  const double log = memory::kTextBytesPerValue * (plane + side + field_values) + kFramesBytes;
  // A view or a field event is written from a map of doubles and one of floats while its text is
  // built.
  estimate.largest_event = (8 + 4 + memory::kTextBytesPerValue) * std::max(plane, side);
  estimate.outputs = memory::read_back_bytes(log);

  // The mode planes, solved before any monitor records: as many solves at once as fit beside the
  // fields, the CPMLs and what the planes hold, at least one.
  std::vector<double> frequencies;
  for (const double wavelength_um : plan.wavelengths_um) frequencies.push_back(1 / wavelength_um);
  const PlaneBytes planes =
      mode_plane_bytes(grid, plan.boundaries, plan_mode_planes(plan, frequencies));
  estimate.plane_held = planes.held;
  estimate.plane_solve = planes.each_solve;
  estimate.plane_solves = planes.solves;
  if (planes.solves > 0) {
    const double room = obtainable_bytes - estimate.fields - estimate.cpml - planes.held;
    const double most = static_cast<double>(std::min(planes.solves, parallel::concurrency()));
    const double fit = planes.each_solve > 0 ? std::floor(room / planes.each_solve) : most;
    // No room at all (or a NaN) keeps one: total() then exceeds what can be got.
    estimate.planes_at_once = fit > 1 ? static_cast<std::size_t>(std::min(fit, most)) : 1;
  }
  return estimate;
}

core::Result<Plan> prepare(const Job& job, std::optional<double> memory_bytes) {
  QL_ASSIGN_OR_RETURN(FdtdTask task, FdtdTask::from_table(job));
  QL_TRY(check_window(task.x_um, task.y_um, task.step_nm));

  const std::uint8_t dimensions = task.dimensions.value_or(2);
  if (dimensions != 2 && dimensions != 3) {
    return task_error("dimensions must be 2 or 3, got " + numbers::integer(unsigned{dimensions}));
  }
  const bool three_d = dimensions == 3;
  bool te = true;
  if (three_d) {
    if (task.polarization) {
      return task_error_str(
          "polarization is for a 2D job: a 3D job's sources and monitors each say theirs");
    }
  } else if (task.polarization && *task.polarization == "tm") {
    te = false;
  } else if (task.polarization && *task.polarization != "te") {
    return task_error("unknown polarization " + text::quoted_excerpt(*task.polarization) +
                      ": te or tm");
  }
  if (!three_d && task.z_um) {
    return task_error_str("z_um is for a 3D job (dimensions = 3): a 2D job is the layer's plane");
  }

  QL_ASSIGN_OR_RETURN(stack::Stack stack,
                      named_stack(task.stack, task.core_nm, task.bottom_oxide_um));
  QL_ASSIGN_OR_RETURN(stack::Structure structure,
                      check_shapes(std::move(stack), task.rect, task.circle, task.ring));
  const std::optional<stack::FoundLayer> layer = structure.stack().find_layer(task.layer);
  if (!layer) return task_error(structure.stack().missing_layer_reason(task.layer));
  const double bottom = layer->z0_um;
  const double top = layer->z1_um;

  std::array<double, 2> z_window = {bottom - 1, top + 1};
  if (three_d && task.z_um) {
    QL_TRY(range_field("z_um", *task.z_um));
    QL_TRY(grid_cells("z_um", *task.z_um, task.step_nm));
    z_window = *task.z_um;
  }

  const double courant = task.courant.value_or(kDefaultCourant);
  if (!(courant > 0 && courant <= 1)) {
    return task_error("courant must be in (0, 1], got " + plain(courant));
  }
  const ::fdtd::Grid3d grid = grid_from_task(task, three_d, bottom, top, z_window);
  QL_TRY(check_cell_count(grid));
  QL_ASSIGN_OR_RETURN(
      const ::fdtd::Boundaries boundaries,
      boundaries_from_spec(task, three_d, task.pml_cells.value_or(kDefaultPmlCells), grid));
  const double dt = time_step(grid, boundaries, courant);

  QL_ASSIGN_OR_RETURN(std::vector<double> wavelengths, spectrum_of(task));
  QL_TRY(check_wavelength_um(task.wavelength_um));
  const double carrier = 1 / task.wavelength_um;
  QL_ASSIGN_OR_RETURN(const double bandwidth, pulse_bandwidth(wavelengths, carrier, dt));

  StopRule stop = DecayStop{.fraction = kDefaultDecayFraction, .limit_um = kDefaultLimitUm};
  if (task.stop) {
    QL_ASSIGN_OR_RETURN(stop, stop_from_spec(*task.stop));
  }
  QL_ASSIGN_OR_RETURN(const ViewQuantity view, view_of(task, three_d, te));

  std::uint64_t view_plane = 0;
  double view_z_um = top;
  const std::optional<double> view_z = task.view ? task.view->z_um : std::nullopt;
  if (three_d) {
    const double z = view_z.value_or((bottom + top) / 2);
    const double k = std::floor((z - grid.z0) / grid.dz);
    if (!(std::isfinite(z) && k >= 0 && k < static_cast<double>(grid.nz))) {
      return task_error("the view's z_um, " + plain(z) + ", is outside the window's z, " +
                        plain(z_window[0]) + " to " + plain(z_window[1]) + " um");
    }
    view_plane = static_cast<std::uint64_t>(k);
    view_z_um = z;
  } else if (view_z) {
    return task_error_str("the view's z_um is for a 3D job: a 2D job is seen in its plane");
  }
  const std::optional<double> every = task.view ? task.view->every_um : std::nullopt;
  if (every && !positive_finite(*every)) {
    return task_error("the view's every_um must be positive, got " + plain(*every));
  }

  Plan plan{.task = std::move(task),
            .structure = std::move(structure),
            .three_d = three_d,
            .te = te,
            .layer_z_um = {bottom, top},
            .grid = grid,
            .courant = courant,
            .boundaries = boundaries,
            .wavelengths_um = std::move(wavelengths),
            .carrier = carrier,
            .bandwidth = bandwidth,
            .stop = stop,
            .view = view,
            .view_plane = view_plane,
            .view_z_um = view_z_um,
            .frame_every_um = every,
            .margins = cpml_margins(boundaries),
            .sources = {},
            .monitors = {}};

  if (plan.task.source.empty()) {
    return task_error_str("an fdtd job needs at least one [[task.source]]");
  }
  const bool bloch = has_bloch(plan.boundaries);
  for (std::size_t i = 0; i < plan.task.source.size(); ++i) {
    QL_ASSIGN_OR_RETURN(SourcePlan source, source_from_spec(plan, i));
    if (bloch && !std::holds_alternative<SourcePlan::Dipole>(source.item)) {
      return task_error("source " + numbers::integer(static_cast<std::uint64_t>(i + 1)) +
                        ": with a Bloch wavenumber the fields are complex, and only dipoles can "
                        "drive them");
    }
    plan.sources.push_back(std::move(source));
  }
  for (std::size_t j = 0; j < plan.task.monitor.size(); ++j) {
    QL_ASSIGN_OR_RETURN(MonitorPlan monitor, monitor_from_spec(plan, j));
    if (bloch && std::holds_alternative<MonitorPlan::Mode>(monitor.item)) {
      return task_error("monitor " + numbers::integer(static_cast<std::uint64_t>(j + 1)) +
                        ": a guide's modes need real fields, without a Bloch wavenumber");
    }
    plan.monitors.push_back(std::move(monitor));
  }
  QL_TRY(check_names(plan.monitors));

  std::vector<double> all_um = plan.wavelengths_um;
  all_um.push_back(plan.task.wavelength_um);
  QL_TRY(check_wavelength(plan.structure.stack(), all_um));
  QL_ASSIGN_OR_RETURN(
      plan.mode_planes_at_once,
      check_memory(plan, memory_bytes.value_or(memory::obtainable_bytes(memory::Work::kPlain))));
  return plan;
}

core::Result<void> check(const Job& job) {
  QL_TRY(prepare(job));
  return {};
}

}  // namespace job::fdtd
