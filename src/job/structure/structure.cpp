// The structure task.
#include "job/structure/structure.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/assert.h"
#include "core/memory.h"
#include "core/numbers.h"
#include "job/checks.h"
#include "job/job_file.h"
#include "job/task_parameters.h"
#include "material/dataset.h"

namespace job {
namespace {

using numbers::plain;

// The name the height window's cell-count messages begin with when z_um isn't given.
constexpr std::string_view kDefaultHeightName =
    "the height, 1 um below and above the layer as z_um isn't given,";

error::Error raster_error(std::string reason) {
  return error::Error{error::InvalidValue{"raster", std::move(reason)}};
}

// The real permittivity of each material met while sampling, evaluated once per material. A
// structure holds a handful of datasets, so a short list searched in order beats any map.
class PermittivityCache {
 public:
  explicit PermittivityCache(double wavelength_um) : wavelength_um_(wavelength_um) {}

  core::Result<float> at(const material::Dataset& dataset) {
    for (const auto& [known, value] : known_) {
      if (known == &dataset) return value;
    }
    QL_ASSIGN_OR_RETURN(const std::complex<double> eps,
                        dataset.permittivity_checked(wavelength_um_));
    const auto value = static_cast<float>(eps.real());
    known_.emplace_back(&dataset, value);
    return value;
  }

 private:
  double wavelength_um_;
  std::vector<std::pair<const material::Dataset*, float>> known_;
};

// Samples material_at over a grid: `across` centres within each row, one row per `up` centre;
// `point(a, u)` maps a pair of centres to (x, y, z). A map once begun is sampled to its end: a stop
// is taken between maps, never inside one.
template <class Point>
core::Result<std::vector<float>> sample(const stack::Structure& structure,
                                        const std::vector<double>& across,
                                        const std::vector<double>& up, double wavelength_um,
                                        Point point) {
  // cell_centres gives at most kMaxCellsPerSide centres per side, so the product cannot overflow.
  QL_ASSERT(across.size() <= raster::kMaxCellsPerSide && up.size() <= raster::kMaxCellsPerSide,
            "a raster's sides hold at most kMaxCellsPerSide cells each");
  std::vector<float> values(across.size() * up.size());
  PermittivityCache cache(wavelength_um);
  std::size_t k = 0;
  for (const double u : up) {
    for (const double a : across) {
      const auto [x, y, z] = point(a, u);
      QL_ASSIGN_OR_RETURN(values[k], cache.at(structure.material_at(x, y, z)));
      ++k;
    }
  }
  return values;
}

// The cells of a map over `range_um` at the step, as cell_centres makes them: the rounded count,
// at least 1. The grid checks have bounded it.
double map_cells(Pair range_um, double step_um) {
  return std::max(std::round((range_um[1] - range_um[0]) / step_um), 1.0);
}

struct Xyz {
  double x;
  double y;
  double z;
};

run::events::Permittivity permittivity_event(std::string view, const char* vertical_axis,
                                             double wavelength_um, raster::Raster raster) {
  return run::events::Permittivity{.view = std::move(view),
                                   .axes = {"x", vertical_axis},
                                   .wavelength_um = wavelength_um,
                                   .raster = std::move(raster)};
}

}  // namespace

core::Result<void> check_structure_task(const StructureTask& task) {
  QL_TRY(range_field("x_um", task.x_um));
  QL_TRY(range_field("y_um", task.y_um));
  if (task.z_um) QL_TRY(range_field("z_um", *task.z_um));
  QL_TRY(number_field("side_y_um", task.side_y_um));
  const double cut_y = task.side_y_um.value_or(0.0);
  if (cut_y < task.y_um[0] || cut_y > task.y_um[1]) {
    return task_error("the side view's cut, side_y_um = " + plain(cut_y) +
                      (task.side_y_um ? "" : " by default") + ", is outside y_um [" +
                      plain(task.y_um[0]) + ", " + plain(task.y_um[1]) +
                      "]: give a side_y_um inside it");
  }
  QL_TRY(check_step_nm(task.step_nm));
  QL_TRY(grid_cells("x_um", task.x_um, task.step_nm));
  QL_TRY(grid_cells("y_um", task.y_um, task.step_nm));
  if (task.z_um) QL_TRY(grid_cells("z_um", *task.z_um, task.step_nm));
  return {};
}

core::Result<Pair> default_z_range(const std::optional<Pair>& z_um, std::string_view layer,
                                   const stack::Stack& stack, double step_nm) {
  if (z_um) return *z_um;
  const std::optional<stack::FoundLayer> found = stack.find_layer(layer);
  if (!found) return task_error(stack.missing_layer_reason(layer));
  const Pair window = {found->z0_um - 1, found->z1_um + 1};
  QL_TRY(grid_cells(kDefaultHeightName, window, step_nm));
  return window;
}

core::Result<run::events::Scene> structure_scene(const StructureTask& task,
                                                 const stack::Structure& structure) {
  QL_ASSIGN_OR_RETURN(const Pair z_um,
                      default_z_range(task.z_um, task.layer, structure.stack(), task.step_nm));
  QL_ASSIGN_OR_RETURN(const double wavelength_um, check_wavelength_um(task.wavelength_um));
  QL_ASSIGN_OR_RETURN(
      stack::Scene scene,
      stack::Stack::at_wavelength(structure, {task.x_um[0], task.x_um[1]},
                                  {task.y_um[0], task.y_um[1]}, {z_um[0], z_um[1]}, wavelength_um));
  return run::events::Scene{std::move(scene)};
}

core::Result<raster::Raster> top_view(const stack::Structure& structure, std::string_view layer,
                                      double x0_um, double x1_um, double y0_um, double y1_um,
                                      double step_um, double wavelength_um) {
  const std::optional<stack::FoundLayer> found = structure.stack().find_layer(layer);
  if (!found) return raster_error(structure.stack().missing_layer_reason(layer));
  QL_ASSIGN_OR_RETURN(const std::vector<double> xs, raster::cell_centres(x0_um, x1_um, step_um));
  QL_ASSIGN_OR_RETURN(const std::vector<double> ys, raster::cell_centres(y0_um, y1_um, step_um));
  const double z = (found->z0_um + found->z1_um) / 2;
  QL_ASSIGN_OR_RETURN(
      std::vector<float> values,
      sample(structure, xs, ys, wavelength_um, [z](double x, double y) { return Xyz{x, y, z}; }));
  return raster::Raster{.values = std::move(values),
                        .nx = xs.size(),
                        .ny = ys.size(),
                        .x0 = x0_um,
                        .x1 = x1_um,
                        .y0 = y0_um,
                        .y1 = y1_um};
}

core::Result<raster::Raster> side_view(const stack::Structure& structure, double y_um, double x0_um,
                                       double x1_um, double z0_um, double z1_um, double step_um,
                                       double wavelength_um) {
  if (!std::isfinite(y_um))
    return raster_error("the cut must be at a finite y, got " + plain(y_um));
  QL_ASSIGN_OR_RETURN(const std::vector<double> xs, raster::cell_centres(x0_um, x1_um, step_um));
  QL_ASSIGN_OR_RETURN(const std::vector<double> zs, raster::cell_centres(z0_um, z1_um, step_um));
  QL_ASSIGN_OR_RETURN(std::vector<float> values,
                      sample(structure, xs, zs, wavelength_um,
                             [y_um](double x, double z) { return Xyz{x, y_um, z}; }));
  return raster::Raster{.values = std::move(values),
                        .nx = xs.size(),
                        .ny = zs.size(),
                        .x0 = x0_um,
                        .x1 = x1_um,
                        .y0 = z0_um,
                        .y1 = z1_um};
}

core::Result<void> check_structure_memory(const StructureTask& task, const stack::Stack& stack,
                                          double obtainable_bytes) {
  const core::Result<Pair> z_um = default_z_range(task.z_um, task.layer, stack, task.step_nm);
  if (!z_um.ok()) return {};
  const double step_um = task.step_nm / 1000;
  const double nx = map_cells(task.x_um, step_um);
  const double ny = map_cells(task.y_um, step_um);
  const double nz = map_cells(z_um.value(), step_um);
  const double need = (nx * ny + nx * nz) * kMapBytesPerCell;
  if (need <= obtainable_bytes) {
    memory::note_need("the structure job's permittivity maps of " + plain(nx) + " x " + plain(ny) +
                          " and " + plain(nx) + " x " + plain(nz) + " cells",
                      need, obtainable_bytes);
    return {};
  }
  return error::Error{error::InvalidValue{
      "structure memory", "the permittivity maps of " + plain(nx) + " x " + plain(ny) + " and " +
                              plain(nx) + " x " + plain(nz) + " cells would take about " +
                              memory::gigabytes(need) + " GB, " +
                              memory::more_than_obtainable(obtainable_bytes) +
                              ": take a larger step_nm or a smaller window"}};
}

core::Result<CheckedStructure> checked_structure(const Job& job) {
  QL_ASSIGN_OR_RETURN(StructureTask task, StructureTask::from_table(job));
  QL_TRY(check_structure_task(task));
  QL_ASSIGN_OR_RETURN(stack::Stack stack,
                      named_stack(task.stack, task.core_nm, task.bottom_oxide_um));
  QL_ASSIGN_OR_RETURN(stack::Structure structure,
                      check_shapes(std::move(stack), task.rect, task.circle, task.ring));
  QL_TRY(check_structure_memory(task, structure.stack(),
                                memory::obtainable_bytes(memory::Work::kPlain)));
  return CheckedStructure{.task = std::move(task), .structure = std::move(structure)};
}

core::Result<void> check_structure(const Job& job) {
  QL_ASSIGN_OR_RETURN(const CheckedStructure checked, checked_structure(job));
  const StructureTask& task = checked.task;
  const stack::Structure& structure = checked.structure;
  QL_TRY(default_z_range(task.z_um, task.layer, structure.stack(), task.step_nm));
  return check_layer_and_wavelengths(structure.stack(), task.layer, task.wavelength_um);
}

core::Result<void> run_structure(const Job& job, run::Run& run, const run::RunControl& control) {
  QL_ASSIGN_OR_RETURN(const CheckedStructure checked, checked_structure(job));
  const StructureTask& task = checked.task;
  const stack::Structure& structure = checked.structure;
  QL_ASSIGN_OR_RETURN(const double wavelength_um, check_wavelength_um(task.wavelength_um));

  QL_ASSIGN_OR_RETURN(run::events::Scene scene, structure_scene(task, structure));
  QL_TRY(run.emit(std::move(scene)));

  const double step_um = task.step_nm / 1000;
  // A stop that comes while the top view is sampled is taken once it is written.
  QL_ASSIGN_OR_RETURN(raster::Raster top,
                      top_view(structure, task.layer, task.x_um[0], task.x_um[1], task.y_um[0],
                               task.y_um[1], step_um, wavelength_um));
  QL_TRY(run.emit(
      permittivity_event("top view of layer " + task.layer, "y", wavelength_um, std::move(top))));
  if (control.check()) return {};

  QL_ASSIGN_OR_RETURN(const Pair z_um,
                      default_z_range(task.z_um, task.layer, structure.stack(), task.step_nm));
  const double cut_y = task.side_y_um.value_or(0.0);
  QL_ASSIGN_OR_RETURN(raster::Raster side, side_view(structure, cut_y, task.x_um[0], task.x_um[1],
                                                     z_um[0], z_um[1], step_um, wavelength_um));
  return run.emit(permittivity_event("side view at y = " + plain(cut_y) + " um", "z", wavelength_um,
                                     std::move(side)));
}

}  // namespace job
