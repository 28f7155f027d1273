// The plan of an fdfd task: the task read and checked into its grid, boundaries, structure and
// polarization; the placement of its ports on the grid; and the check of an fdfd job.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "backend/backend.h"
#include "core/error.h"
#include "core/result.h"
#include "fdfd/ports.h"
#include "fdfd/problem.h"
#include "job/fdfd_task.h"
#include "mode/slab.h"
#include "stack/structure.h"

namespace job {
struct Job;
}  // namespace job

namespace job::fdfd {

// PML cells at each end of each axis when the task gives no `pml_cells`.
inline constexpr std::uint64_t kDefaultPmlCells = 20;
// The PMLs' target reflection and grading order.
inline constexpr double kPmlReflection = 1e-8;
inline constexpr double kPmlOrder = 3;
// How far past the window's y range a port's y_um may reach (µm): rounding, not intent.
inline constexpr double kPortTolerance_um = 1e-9;

// A checked fdfd task, read-only once made and shared by every wavelength of a run. te solves H
// along z with the slabs' TE modes, tm E along z with their TM modes.
struct Plan {
  FdfdTask task;
  stack::Structure structure;
  ::fdfd::Boundaries boundaries;
  backend::Backend solver;
  std::string field_label;
  Pair layer_z_um{};  // bottom and top of the task's layer
  ::fdfd::Grid2d grid;
  mode::slab::Polarization polarization = mode::slab::Polarization::kTe;

  // The task's pml_cells, or the default.
  std::uint64_t pml_cells() const { return task.pml_cells.value_or(kDefaultPmlCells); }
  // The field component the 2-D problem solves for.
  ::fdfd::Polarization field_polarization() const {
    return polarization == mode::slab::Polarization::kTe ? ::fdfd::Polarization::kHAlongZ
                                                         : ::fdfd::Polarization::kEAlongZ;
  }
};

// Reads the job's task and checks it field by field; the first failure, nearly always Parse
// "task" (InvalidValue "wavelength" for a sweep end, the errors of the shared checks as they are).
core::Result<Plan> prepare(const Job& job);

// The cells of [from, to] at a step of `step_um`: the nearest whole number, halves away from zero,
// at least 1.
std::uint64_t cells_across(double from_um, double to_um, double step_um);

// The position in `earlier` of the first port equal to `port` (same x_um, same side bytes, y_um
// both absent or both with equal ends; a NaN equals nothing), or none.
std::optional<std::size_t> find_same_port(std::span<const PortSpec> earlier, const PortSpec& port);

// Parse "task" "the port at x = {x_um} um: {message}".
error::Error port_error(const PortSpec& port, std::string_view message);

// Where a port stands on the grid: its column, its rows [row_from, row_to) and the way it faces.
struct PortPlace {
  std::uint64_t row_from = 0;
  std::uint64_t row_to = 0;
  std::uint64_t column = 0;
  ::fdfd::ports::PortSide side = ::fdfd::ports::PortSide::kLeft;
};

// The port's column and rows on the grid, at least 3 rows, and its column two cells clear of the
// x PMLs and the grid's ends. Errors: Parse "task".
core::Result<PortPlace> place_port(const ::fdfd::Grid2d& grid, const ::fdfd::Boundaries& boundaries,
                                   const PortSpec& port);

// Refuses a port whose mode no guide holds, only the ends of its rows (walls, or the absorbing
// layers there). The mode is judged on the port's rows outside the y absorbing layers, between
// plain walls (solved again there when the rows reach into them): it is guided when its effective
// index Re β / k0 is above the one a wave in the medium at either end of those rows has on this
// grid (the five-point map of the medium's index n to Re (2/dx)·asin(dx·k0·n/2) / k0), so that
// its field decays towards both ends: β0 > k0·n for the root β0 of its transverse eigenvalue. An
// evanescent mode (Re β = 0) never passes. InvalidValue "fdfd port" naming the port (`index`
// from 0), its rows in µm and both indices; the errors of a second mode solve as collect_ports's.
core::Result<void> check_guided(const ::fdfd::Problem& problem, const PortPlace& place,
                                const ::fdfd::ports::PortMode& mode, const PortSpec& port,
                                std::size_t index);

// Every port of the task on `problem`, in task order, each placed with its fundamental mode (the
// largest Re β) and its side, and each mode guided (check_guided). A mode solve's InvalidValue
// becomes Parse "task" naming the port; other errors pass unchanged; the first failure ends it.
core::Result<std::vector<::fdfd::ports::Port>> collect_ports(const ::fdfd::Problem& problem,
                                                             const ::fdfd::Boundaries& boundaries,
                                                             std::span<const PortSpec> ports);

// Checks an fdfd job without solving anything: the plan, the grid and boundaries, each port's
// place, then every wavelength (the task's, and a sweep's two ends) against the stack's materials.
core::Result<void> check(const Job& job);

}  // namespace job::fdfd
