// The records of an `fdtd` task: a time-domain simulation with its sources, monitors,
// boundaries, spectrum, stop rule and field frames.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "job/read_error.h"
#include "job/shapes.h"
#include "job/value.h"

namespace job {

struct Job;

// Three numbers, one per axis.
using Triple = std::array<double, 3>;

// One source or monitor; `type` says which kind, and the task decides which other fields that
// kind takes and how many numbers its lists hold. Spans are [from, to] in µm.
struct ItemSpec {
  std::string type{};
  std::optional<std::string> name{};
  std::optional<std::string> normal{};
  std::optional<double> at_um{};
  std::optional<std::string> direction{};
  std::optional<Pair> x_um{};
  std::optional<Pair> y_um{};
  std::optional<Pair> z_um{};
  std::optional<std::vector<double>> position_um{};
  std::optional<std::string> component{};
  std::optional<std::string> polarization{};
  std::optional<std::vector<double>> center_um{};
  std::optional<double> waist_um{};
  std::optional<double> focus_um{};
  std::optional<double> angle_deg{};
  std::optional<std::vector<double>> wavelengths_um{};

  static core::Result<ItemSpec, ReadError> from_value(Value value);
  static core::Result<std::vector<ItemSpec>, ReadError> read_list(Value value);
  static core::Result<std::size_t, ReadError> field_for_key(std::string_view key);

  friend bool operator==(const ItemSpec&, const ItemSpec&) = default;
};

// What closes the box along each axis, and the Bloch wavenumbers along x, y and z.
struct BoundarySpec {
  std::optional<std::string> x{};
  std::optional<std::string> y{};
  std::optional<std::string> z{};
  std::optional<Triple> bloch{};

  static core::Result<BoundarySpec, ReadError> from_value(Value value);
  static core::Result<std::size_t, ReadError> field_for_key(std::string_view key);

  friend bool operator==(const BoundarySpec&, const BoundarySpec&) = default;
};

// The wavelengths of the reported spectra: `points` from from_um to to_um (µm).
struct SpectrumSpec {
  double from_um = 0;
  double to_um = 0;
  std::uint64_t points = 0;

  static core::Result<SpectrumSpec, ReadError> from_value(Value value);
  static core::Result<std::size_t, ReadError> field_for_key(std::string_view key);

  friend bool operator==(const SpectrumSpec&, const SpectrumSpec&) = default;
};

// The rule that ends the time loop: its word, the decay fraction and the times (µm/c).
struct StopSpec {
  std::optional<std::string> until{};
  std::optional<double> fraction{};
  std::optional<double> time_um{};
  std::optional<double> limit_um{};

  static core::Result<StopSpec, ReadError> from_value(Value value);
  static core::Result<std::size_t, ReadError> field_for_key(std::string_view key);

  friend bool operator==(const StopSpec&, const StopSpec&) = default;
};

// The field frames: which field, the plane's z (µm, 3-D runs) and the interval (µm/c).
struct ViewSpec {
  std::optional<std::string> field{};
  std::optional<double> z_um{};
  std::optional<double> every_um{};

  static core::Result<ViewSpec, ReadError> from_value(Value value);
  static core::Result<std::size_t, ReadError> field_for_key(std::string_view key);

  friend bool operator==(const ViewSpec&, const ViewSpec&) = default;
};

// Fields in declaration order; the readers are those every record has (job/shapes.h).
struct FdtdTask {
  std::string kind{};
  std::string stack{};
  std::optional<double> core_nm{};
  std::optional<double> bottom_oxide_um{};
  double wavelength_um = 0;
  std::string layer{};
  std::optional<std::uint8_t> dimensions{};
  std::optional<std::string> polarization{};
  Pair x_um{};
  Pair y_um{};
  std::optional<Pair> z_um{};
  double step_nm = 0;
  std::optional<double> courant{};
  std::optional<std::uint64_t> pml_cells{};
  std::optional<BoundarySpec> boundaries{};
  std::optional<SpectrumSpec> spectrum{};
  std::vector<RectSpec> rect{};
  std::vector<CircleSpec> circle{};
  std::vector<RingSpec> ring{};
  std::vector<ItemSpec> source{};
  std::vector<ItemSpec> monitor{};
  std::optional<StopSpec> stop{};
  std::optional<ViewSpec> view{};

  // The task of a loaded job: its table expanded (job/task_parameters.h), then read by
  // from_value; a refusal of the reader becomes `Parse` "task" with the refusal's text.
  static core::Result<FdtdTask> from_table(const Job& job);
  static core::Result<FdtdTask, ReadError> from_value(Value value);
  static core::Result<std::size_t, ReadError> field_for_key(std::string_view key);

  friend bool operator==(const FdtdTask&, const FdtdTask&) = default;
};

}  // namespace job
