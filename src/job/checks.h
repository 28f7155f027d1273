// The checks every task kind shares: grid steps and cell counts, sweeps, named stacks, the
// `[solver] direct` rule, numbers and ranges, wavelengths, and the shapes that make a structure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/error.h"
#include "core/result.h"
#include "job/shapes.h"
#include "stack/stack.h"
#include "stack/structure.h"

namespace job {

struct Job;

// The most grid cells along one window.
inline constexpr double kMaxGridCells = 10000;
// The fewest grid cells along one window.
inline constexpr double kMinGridCells = 2;

// step_nm positive and finite, else Parse "task" "step_nm must be positive, got {}".
core::Result<void> check_step_nm(double step_nm);

// The cells of [from, to] at step_nm: (to − from) / (step_nm / 1000). Refused when that count,
// rounded half away from zero, is above kMaxGridCells, or when the unrounded count is below
// kMinGridCells; messages begin with `name`. A NaN extent or step passes.
core::Result<void> grid_cells(std::string_view name, Pair range_um, double step_nm);

// A sweep needs finite ends, at least 2 points and two different ends. The number of points has no
// bound of its own: what its points and results need is held against memory by
// check_sweep_memory.
core::Result<void> check_sweep(double from, double to, std::uint64_t points);

// Bytes that one number of an event holds while run_job hands the run's log back: its text in the
// log read whole, its parsed JSON value, the event's compact text and its Python string. The
// permittivity maps of structure jobs grew peak RSS by 61 to 79 bytes a value.
inline constexpr double kHeldBytesPerEventNumber = 64;
// The same for the rest of one event: its type, member names and containers. A wavelength sweep
// of an fdfd job grew peak RSS by 27.9 kB a point for three events and some 434 numbers, which
// 64 bytes a number and this lie just above.
inline constexpr double kHeldBytesPerEvent = 256;

// Refuses, before its points are listed or solved, a sweep of `points` points that would hold more
// than `obtainable_bytes` (memory::obtainable_bytes) at `bytes_per_point` each: its value and the
// results it hands back. Parse "task" "a sweep of {} points would hold about {} GB of points and
// results, more than the {} GB of memory this process can get: take fewer points".
core::Result<void> check_sweep_memory(std::uint64_t points, double bytes_per_point,
                                      double obtainable_bytes);

// The named stack: "soi_220" (thicknesses ignored), or "soi" and "nitride" with core_nm and
// bottom_oxide_um both given. Parse "task" for a missing thickness or an unknown name (matched
// byte for byte); the stack's own InvalidValue "layer stack" unchanged.
core::Result<stack::Stack> named_stack(std::string_view name, std::optional<double> core_nm,
                                       std::optional<double> bottom_oxide_um);

// The `[solver] direct` rule: the requested solver must be registered (the registry's
// InvalidValue "backend" otherwise), and a request other than auto is only for fdfd jobs.
core::Result<void> check_solver_direct(const Job& job, std::string_view kind);

// An optional number must be finite when given: "{name} must be a number, got {}".
core::Result<void> number_field(std::string_view name, std::optional<double> value);

// Both ends finite and from < to: "{name} must go from a smaller to a larger number, got [a, b]".
core::Result<void> range_field(std::string_view name, Pair range);

// The plane window of a grid task in its fixed order: the ranges x_um then y_um, the step, then
// the cell counts along x and along y.
core::Result<void> check_window(Pair x_um, Pair y_um, double step_nm);

// OutsideValidity naming the dataset when the wavelength lies outside its valid range (the ends
// are valid).
core::Result<void> inside_validity(const material::Dataset& dataset, double wavelength_um);

// Each wavelength in order positive and finite (InvalidValue "wavelength"), and inside the valid
// range of the substrate, the cladding, then each layer's material and fill, bottom up
// (OutsideValidity). The range's ends are valid; an empty list passes.
core::Result<void> check_wavelength(const stack::Stack& stack,
                                    std::span<const double> wavelengths_um);

// The wavelength when it is positive and finite, else InvalidValue "wavelength".
core::Result<double> check_wavelength_um(double wavelength_um);

// The layer must be in the stack (missing_layer_error), then every wavelength, `wavelength_um`
// first and then `further_um`, inside the valid range of its materials (check_wavelength).
core::Result<void> check_layer_and_wavelengths(const stack::Stack& stack, std::string_view layer,
                                               double wavelength_um,
                                               std::span<const double> further_um = {});

// Parse "task" "the stack has no layer {name}: its layers are {names}".
error::Error missing_layer_error(const stack::Stack& stack, std::string_view layer);

// The structure of `stack` with the rectangles, then the circles, then the rings, each list in
// order. Each shape's numbers are checked before it is added (InvalidValue "rectangle", "circle" or
// "ring"); a layer the stack lacks is the structure's InvalidValue "structure".
core::Result<stack::Structure> check_shapes(stack::Stack stack, std::span<const RectSpec> rects,
                                            std::span<const CircleSpec> circles,
                                            std::span<const RingSpec> rings);

}  // namespace job
