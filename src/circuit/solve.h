// Compiled circuits: a netlist turned once into the pattern of one sparse linear system with its
// symbolic analysis, solved at any wavelength for the S-matrix seen at the external ports. A
// compiled circuit is itself a component.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Where one entry sits in the system, compactly, for the passes over all entries of every solve.
struct EntryPlace {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
};

// One solve at one wavelength, kept whole for the adjoint. Handed back to `Circuit::solve_again`
// it lends its buffers and its pivot order to the solve at the next wavelength of a sweep.
struct Solution {
  std::vector<Complex> system;      // one value per circuit entry, in entry order
  internal::KluFactors factors;     // the numeric LU of the system
  std::vector<Complex> outgoing;    // X, N × m, column-major: column j excites external port j
  SMatrix external_s;               // m × m
  std::vector<SMatrix> instance_s;  // every instance's S-matrix at the wavelength
  // Workspace of the solve, not part of its result: the values in compressed-column order and the
  // refinement's residual.
  std::vector<Complex> column_values;
  std::vector<Complex> residual;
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
  // The same solve into `solution`, reusing its buffers and, when it holds factors of this circuit
  // from an earlier wavelength, their pivot order (refactorised; factored afresh when the kept
  // pivots turn out unsound, see internal::KluFactors::refactor). So one Solution serves a sweep;
  // the values then depend on the sweep's earlier wavelengths at rounding level only. On failure
  // `solution` holds no result, but stays usable for the next wavelength.
  core::Result<void> solve_again(double wavelength_um, const std::vector<double>& values,
                                 Solution& solution) const;
  core::Result<SMatrix> evaluate(double wavelength_um, const std::vector<double>& values) const;

  std::string_view name() const override { return "circuit"; }
  std::string debug() const override;
  const std::vector<Port>& ports() const override { return ports_; }
  const std::vector<Parameter>& parameters() const override { return parameters_; }
  core::Result<SMatrix> s_matrix(double wavelength_um,
                                 const std::vector<double>& values) const override {
    return evaluate(wavelength_um, values);
  }
  // One solve after the other on one Solution (solve_again): the wavelengths of one call keep the
  // pivot order of the last fresh factorisation, the first wavelength's unless it turned unsound.
  std::vector<core::Result<SMatrix>> s_matrices(std::span<const double> wavelength_um,
                                                const std::vector<double>& values) const override;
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
  // The (row, column) of every entry, in entry order.
  const std::vector<EntryPlace>& entry_places() const { return entry_places_; }
  std::size_t port_count() const { return owner_.size(); }

 private:
  Circuit() = default;
  // The instances' S-matrices at the wavelength into `s`, after the value-count check.
  core::Result<void> instance_matrices(double wavelength_um, const std::vector<double>& values,
                                       std::vector<SMatrix>& s) const;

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
  std::vector<EntryPlace> entry_places_;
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
