// Compiled circuits: a netlist turned once into the pattern of one sparse linear system with its
// symbolic analysis, solved at any wavelength for the S-matrix seen at the external ports. A
// compiled circuit is itself a component.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "circuit/component.h"
#include "circuit/internal/klu.h"
#include "circuit/netlist.h"
#include "core/result.h"
#include "sparse/csc.h"

namespace circuit::solve {

// Where the value of one system entry comes from: the constant 1, or −S_i[q][p] of an instance's
// S-matrix (plus 1 on the diagonal).
struct EntryKind {
  enum class Source { kOne, kBlock };
  Source source = Source::kOne;
  std::size_t instance = 0;
  std::size_t q = 0;
  std::size_t p = 0;
  bool diagonal = false;
};

struct SystemEntry {
  std::size_t row = 0;
  std::size_t col = 0;
  EntryKind kind;
};

// One solve at one wavelength, kept whole for the adjoint.
struct Solution {
  std::vector<Complex> system;      // one value per circuit entry, in entry order
  internal::KluFactors factors;     // the numeric LU of the system
  std::vector<Complex> outgoing;    // X, N × m, column-major: column j excites external port j
  SMatrix external_s;               // m × m
  std::vector<SMatrix> instance_s;  // every instance's S-matrix at the wavelength
};

// The unknown of global port g is the wave leaving its instance through g. For instance i with
// S-matrix S_i and a port k of local index q:
//   x_k − Σ_{connected z of i} S_i[q][local(z)] · x_partner(z) = Σ_{external z of i}
//   S_i[q][local(z)]·e_z,
// so A = I − (S blocks at the partners' columns), B holds the S columns of the exposed ports,
// X = A⁻¹B and S_ext[r][c] = X[external[r]][c].
class Circuit final : public Component {
 public:
  // Fails with the netlist's first dangling port, an unresolved reference, or a failed analysis.
  static core::Result<std::shared_ptr<const Circuit>> compile(const netlist::Netlist& netlist);

  // One factorisation and a block solve for all external excitations with one refinement step.
  core::Result<Solution> solve(double wavelength_um, const std::vector<double>& values) const;
  core::Result<SMatrix> evaluate(double wavelength_um, const std::vector<double>& values) const;

  std::string_view name() const override { return "circuit"; }
  std::string debug() const override;
  const std::vector<Port>& ports() const override { return ports_; }
  const std::vector<Parameter>& parameters() const override { return parameters_; }
  core::Result<SMatrix> s_matrix(double wavelength_um,
                                 const std::vector<double>& values) const override {
    return evaluate(wavelength_um, values);
  }
  Provenance provenance() const override;
  bool is_reciprocal() const override;
  // Always a list, by the adjoint method.
  core::Result<std::optional<std::vector<SMatrix>>> derivatives(
      double wavelength_um, const std::vector<double>& values) const override;

  const netlist::Netlist& netlist() const { return netlist_; }
  const std::vector<std::size_t>& offsets() const { return offsets_; }
  const std::vector<std::size_t>& parameter_offsets() const { return parameter_offsets_; }
  const std::vector<std::pair<std::size_t, std::size_t>>& owner() const { return owner_; }
  const std::vector<std::optional<std::size_t>>& partner() const { return partner_; }
  const std::vector<std::size_t>& external() const { return external_; }
  const std::vector<double>& values() const { return values_; }
  const std::vector<SystemEntry>& entries() const { return entries_; }
  std::size_t port_count() const { return owner_.size(); }

 private:
  Circuit() = default;
  // The instances' S-matrices at the wavelength, after the value-count check.
  core::Result<std::vector<SMatrix>> instance_matrices(double wavelength_um,
                                                       const std::vector<double>& values) const;

  netlist::Netlist netlist_;
  std::vector<std::size_t> offsets_;
  std::vector<std::size_t> parameter_offsets_;
  std::vector<std::pair<std::size_t, std::size_t>> owner_;
  std::vector<std::optional<std::size_t>> partner_;
  std::vector<std::size_t> external_;
  std::vector<Port> ports_;
  std::vector<Parameter> parameters_;
  std::vector<double> values_;
  std::vector<SystemEntry> entries_;
  std::shared_ptr<const internal::KluSymbolic> symbolic_;
  // The compressed-column pattern of the system and, per entry, its position there, so that each
  // wavelength fills the values in place instead of sorting triplets again.
  std::vector<std::size_t> col_ptr_;
  std::vector<std::size_t> row_idx_;
  std::vector<std::size_t> csc_position_;
};

// "its system is singular at {} um: a lossless resonance".
error::Error singular_at(double wavelength_um);

}  // namespace circuit::solve
