// Components whose S-matrices are data: a fixed matrix (and the matched terminator) and a measured
// spectrum interpolated linearly in frequency; and the spectrum of any component over wavelengths.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "circuit/component.h"
#include "compact/model.h"
#include "core/result.h"

namespace compact::model {

// One S-matrix at every wavelength; no parameters, no derivatives.
class Fixed final : public circuit::Component {
 public:
  // Fails (InvalidValue, what "S-matrix") when the matrix's n differs from the number of names.
  static core::Result<Fixed> make(std::string kind, const std::vector<std::string>& names,
                                  SMatrix s);
  // The matched one-port load: port o1, S = [0].
  static Fixed terminator();

  std::string_view name() const override { return kind_; }
  std::string debug() const override;
  const std::vector<circuit::Port>& ports() const override { return ports_; }
  const std::vector<circuit::Parameter>& parameters() const override { return parameters_; }
  core::Result<SMatrix> s_matrix(double wavelength_um,
                                 const std::vector<double>& values) const override;
  circuit::Provenance provenance() const override;
  bool is_reciprocal() const override { return s_.asymmetry() == 0.0; }
  core::Result<std::optional<std::vector<SMatrix>>> derivatives(
      double wavelength_um, const std::vector<double>& values) const override;

 private:
  std::string kind_;
  std::vector<circuit::Port> ports_;
  std::vector<circuit::Parameter> parameters_;
  SMatrix s_;
};

// A spectrum measured at a few wavelengths, interpolated linearly in 1/λ inside its band.
class Measured final : public circuit::Component {
 public:
  // Fails (InvalidValue, what "measured spectrum") with fewer than two distinct wavelengths.
  static core::Result<Measured> make(const Spectrum& spectrum, std::string source);

  std::string_view name() const override { return "measured"; }
  std::string debug() const override;
  const std::vector<circuit::Port>& ports() const override { return ports_; }
  const std::vector<circuit::Parameter>& parameters() const override { return parameters_; }
  // Fails outside the band (with a relative tolerance of 1e-12 of the longest wavelength).
  core::Result<SMatrix> s_matrix(double wavelength_um,
                                 const std::vector<double>& values) const override;
  circuit::Provenance provenance() const override;
  // Measured data is taken as reciprocal without looking at it.
  bool is_reciprocal() const override { return true; }
  core::Result<std::optional<std::vector<SMatrix>>> derivatives(
      double wavelength_um, const std::vector<double>& values) const override;

  const std::vector<double>& frequencies() const { return frequencies_; }
  const std::vector<SMatrix>& matrices() const { return matrices_; }
  std::pair<double, double> band() const { return band_; }

 private:
  std::vector<circuit::Port> ports_;
  std::vector<circuit::Parameter> parameters_;
  std::vector<double> frequencies_;  // 1/λ in 1/µm, strictly increasing
  std::vector<SMatrix> matrices_;
  std::pair<double, double> band_;  // shortest, longest wavelength in µm
  std::string source_;
};

// The component's S-matrix at every wavelength, evaluated in parallel on the shared pool; the error
// of the first failing wavelength in list order.
core::Result<Spectrum> of_component(const circuit::Component& component,
                                    const std::vector<double>& wavelength_um,
                                    const std::vector<double>& values);

}  // namespace compact::model
