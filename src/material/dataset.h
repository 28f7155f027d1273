// Datasets: one dispersion formula with its name, provenance and validity range, evaluated into
// refractive and group indices with the wavelength checks; crystal axes.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "material/formula.h"

namespace material {

// The crystal axis to which a dataset of a catalogue model belongs.
enum class Axis : std::uint8_t { Isotropic = 0, Ordinary = 1, Extraordinary = 2 };

// "Isotropic", "Ordinary" or "Extraordinary"; users see these names lower-cased.
std::string_view axis_debug_name(Axis axis);

// Where a dataset's numbers come from.
struct Source {
  std::optional<double> temperature_k;  // the temperature the dataset holds at, if it has one
  std::string citation;                 // authors, journal, volume, page, year
  std::string doi;
  std::string source;  // where the numbers were taken from
  std::string note;    // sample, fit and checks
};

// One formula for one material at one temperature, composition and axis, valid from
// `shortest_um` to `longest_um` (vacuum wavelengths, bounds included). A plain record that owns
// all its parts; it is built once and then only read. `name` is the material text of every error
// about the dataset. Invariants kept by `make` and `from_parts`: shortest_um <= longest_um, and a
// tabulated formula's knots cover the range.
struct Dataset {
  Source source;
  std::string name;
  Formula formula;
  double shortest_um;
  double longest_um;

  // Checks and builds a dataset (the checked constructor). Errors: InvalidValue with what
  // "material" for an empty range or a table that does not cover the range.
  static core::Result<Dataset> make(std::string name, Formula formula, double shortest_um,
                                    double longest_um, Source source);
  // The same with a borrowed name, which is copied.
  static core::Result<Dataset> from_parts(std::string_view name, Formula formula,
                                          double shortest_um, double longest_um, Source source);

  // The formula's permittivity at λ, or OutsideValidity when λ lies outside the range. λ is not
  // tested for positivity or finiteness: a NaN passes and gives NaN.
  core::Result<std::complex<double>> permittivity_checked(double wavelength_um) const;

  // n + iκ at each wavelength, in order. Each λ must be positive and finite (InvalidValue
  // "wavelength") and inside the range (OutsideValidity); the first λ in order that fails is the
  // whole result.
  core::Result<std::vector<std::complex<double>>> index(
      std::span<const double> wavelengths_um) const;
  // The group index n − λ dn/dλ at each wavelength, with the same checks.
  core::Result<std::vector<double>> group_index(std::span<const double> wavelengths_um) const;

  // The same maps writing into a caller's buffer of at least as many elements, without
  // allocating; large spans run in fixed chunks on the worker pool, and the values and the error
  // reported (the first failing λ in order) never depend on the number of threads. On failure the
  // contents of `out` are unspecified.
  core::Result<void> index_into(std::span<const double> wavelengths_um,
                                std::span<std::complex<double>> out) const;
  core::Result<void> group_index_into(std::span<const double> wavelengths_um,
                                      std::span<double> out) const;

  // An independent deep copy.
  Dataset clone() const;
};

// A length in µm for messages: the plain number followed by " um" ("0.21 um").
std::string display_um(double value_um);

}  // namespace material
