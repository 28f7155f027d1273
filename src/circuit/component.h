// The interface of every circuit element (analytic kinds, fixed and measured data, compiled
// circuits) and the records it exchanges: ports and their modes, parameters, provenance.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compact/smatrix.h"
#include "core/result.h"

namespace circuit {

using Complex = std::complex<double>;

// The n × n scattering matrix, row by row; shared with spectra and Touchstone data.
using SMatrix = compact::SMatrix;

enum class Polarization { kTe, kTm };

// A vacuum wavelength in µm.
struct Wavelength {
  double um = 0.0;
  friend bool operator==(const Wavelength&, const Wavelength&) = default;
};

// The guided mode a port carries; the two indices hold at `wavelength`.
struct PortMode {
  Polarization polarization = Polarization::kTe;
  std::uint32_t order = 0;
  double effective_index = 0.0;
  std::optional<double> group_index;
  Wavelength wavelength;
};

// A port's position in a component's port list is its row and column in the S-matrix.
struct Port {
  std::string name;
  std::optional<PortMode> mode;
};

// A value is acceptable when it is finite and min ≤ value ≤ max.
struct Parameter {
  std::string name;
  std::string unit;
  double default_value = 0.0;
  double min = 0.0;
  double max = 0.0;
};

// The kind of model an S-matrix comes from, compared in this order.
enum class Fidelity { kAnalytic, kCompact, kTwoD, kThreeD, kMeasured };

struct Provenance {
  Fidelity fidelity = Fidelity::kAnalytic;
  std::string source;
  std::optional<double> error;
  // Shortest and longest wavelength in µm where the model holds.
  std::optional<std::pair<double, double>> validity;
};

// A circuit element. Built once and immutable afterwards: every operation only reads the component,
// so any number of threads may evaluate one at once. Shared through `std::shared_ptr<const
// Component>`.
class Component {
 public:
  virtual ~Component() = default;

  // The record's name and its fields, for internal-failure texts.
  virtual std::string debug() const = 0;

  // The kind's name, used in its messages ("waveguide", "circuit", …).
  virtual std::string_view name() const = 0;
  virtual const std::vector<Port>& ports() const = 0;
  virtual const std::vector<Parameter>& parameters() const = 0;
  // The S-matrix at `wavelength_um` for one value per parameter, in parameter order; n equals the
  // number of ports.
  virtual core::Result<SMatrix> s_matrix(double wavelength_um,
                                         const std::vector<double>& values) const = 0;
  // The S-matrix at each of several wavelengths, one result per wavelength in their order, every
  // wavelength evaluated whatever the others give. By default `s_matrix` at each; a kind may share
  // work between the wavelengths of one call (a compiled circuit keeps its pivot order).
  virtual std::vector<core::Result<SMatrix>> s_matrices(std::span<const double> wavelength_um,
                                                        const std::vector<double>& values) const;
  virtual Provenance provenance() const = 0;
  virtual bool is_reciprocal() const = 0;
  // ∂S/∂p_k for every parameter k in order, or nothing when the component gives no derivatives at
  // these values (the caller then differences `s_matrix` numerically).
  virtual core::Result<std::optional<std::vector<SMatrix>>> derivatives(
      double wavelength_um, const std::vector<double>& values) const = 0;
  // Every parameter's default, in parameter order.
  std::vector<double> defaults() const;
};

using ComponentHandle = std::shared_ptr<const Component>;

}  // namespace circuit
