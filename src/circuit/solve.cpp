// Compiling a netlist into one sparse system and solving it per wavelength.
#include "circuit/solve.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "circuit/adjoint.h"
#include "circuit/debug.h"
#include "circuit/internal/arith.h"
#include "core/assert.h"
#include "core/numbers.h"
#include "core/text.h"

namespace circuit::solve {
namespace {

// Compiles a netlist into one sparse linear system for the waves leaving its ports, and solves
// that system at given wavelengths. Compiling numbers the ports across all instances, pairs the
// connected ones and fixes the system's entries, their places in column order and the analysed
// pattern. Solving then only fills in numbers: it evaluates the instances' S-matrices, writes the
// entries, factors, solves one right-hand side per external port, refines once and reads off the
// external rows. Buffers and factors live in a Solution apart from the circuit, so a run of
// wavelengths can reuse them.
error::Error circuit_error(std::string reason) {
  return error::Error{error::InvalidValue{"circuit", std::move(reason)}};
}

core::Result<void> check_value_count(std::size_t parameters, std::size_t values) {
  if (parameters == values) return {};
  return circuit_error("has " + numbers::integer(std::uint64_t{parameters}) + " parameters, got " +
                       numbers::integer(std::uint64_t{values}) + " values");
}

bool finite(const Complex& z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

}  // namespace

// Serves both a factorisation that fails and a solution that comes out non-finite.
error::Error singular_at(double wavelength_um) {
  return circuit_error("its system is singular at " + numbers::plain(wavelength_um) +
                       " um: a lossless resonance");
}

core::Result<std::shared_ptr<const Circuit>> Circuit::compile(const netlist::Netlist& netlist) {
  // The wave entering a port that is neither connected nor exposed is undefined, so the system
  // could not be written down. Only the first such port is reported.
  if (std::vector<netlist::NetlistError> dangling = netlist.dangling(); !dangling.empty()) {
    return error::Error{error::Netlist{std::move(dangling.front())}};
  }
  std::shared_ptr<Circuit> c(new Circuit());
  // The circuit keeps its own copy, so instances or connections added to the caller's netlist
  // later do not reach it.
  c->netlist_ = netlist;
  const std::vector<netlist::Instance>& instances = netlist.instances();
  for (std::size_t i = 0; i < instances.size(); ++i) {
    const netlist::Instance& instance = instances[i];
    // Taken before this instance's ports are appended, so it is the global number of its local
    // port 0. With instances of 2 and 3 ports the offsets are 0 and 2, and global port 3 has owner
    // (1, 1).
    c->offsets_.push_back(c->owner_.size());
    c->parameter_offsets_.push_back(c->parameters_.size());
    for (std::size_t k = 0; k < instance.component->ports().size(); ++k) {
      c->owner_.emplace_back(i, k);
    }
    const std::vector<Parameter>& parameters = instance.component->parameters();
    // Bounded by the shorter list, so that neither is read past its end.
    const std::size_t paired = std::min(parameters.size(), instance.values.size());
    for (std::size_t k = 0; k < paired; ++k) {
      const Parameter& p = parameters[k];
      // The value set on the instance becomes the circuit's default. A circuit used as an instance
      // of another gets a further prefix, as in "sub.wg.length".
      c->parameters_.push_back(Parameter{.name = instance.name + "." + p.name,
                                         .unit = p.unit,
                                         .default_value = instance.values[k],
                                         .min = p.min,
                                         .max = p.max});
    }
    c->values_.insert(c->values_.end(), instance.values.begin(), instance.values.end());
  }
  const std::size_t n = c->owner_.size();
  auto global = [&](const netlist::PortRef& ref) -> core::Result<std::size_t> {
    auto found = netlist.find_port(ref);
    if (!found.ok()) return error::Error{error::Netlist{std::move(found).error()}};
    return c->offsets_[found->first] + found->second;
  };
  c->partner_.assign(n, std::nullopt);
  for (const auto& [a_ref, b_ref] : netlist.connections()) {
    QL_ASSIGN_OR_RETURN(const std::size_t a, global(a_ref));
    QL_ASSIGN_OR_RETURN(const std::size_t b, global(b_ref));
    // Stored both ways, because the system needs a column for the wave leaving either end.
    // Dangling ports were refused above, so a port left without a partner is an external one.
    c->partner_[a] = b;
    c->partner_[b] = a;
  }
  for (const auto& [name, ref] : netlist.external()) {
    QL_ASSIGN_OR_RETURN(const std::size_t g, global(ref));
    // The order in which ports were exposed becomes the order of the external S-matrix's rows and
    // columns.
    c->external_.push_back(g);
    const auto [i, p] = c->owner_[g];
    c->ports_.push_back(Port{name, instances[i].component->ports()[p].mode});
  }
  // Column c holds the coefficients of x_c: the rows of every port of the instance that the wave
  // x_c enters (its partner's instance), plus the diagonal.
  for (std::size_t col = 0; col < n; ++col) {
    // The wave leaving an external port enters no instance, so its column holds only the 1 on the
    // diagonal.
    if (!c->partner_[col]) {
      c->entries_.push_back(SystemEntry{col, col, EntryKind{}});
      continue;
    }
    const auto [i, p] = c->owner_[*c->partner_[col]];
    const std::size_t first = c->offsets_[i];
    const std::size_t count = instances[i].component->ports().size();
    // When two ports of one instance are joined, the block below already covers (col, col). A
    // separate diagonal entry would then occupy the same place twice, so the 1 is folded into the
    // block entry through its diagonal flag.
    if (col < first || col >= first + count) {
      c->entries_.push_back(SystemEntry{col, col, EntryKind{}});
    }
    // Take two-ports X (ports 0, 1) and Y (ports 2, 3) with 1 joined to 2. The wave leaving port 1
    // enters Y at local port 0, so column 1 has entries from Y's column 0 in rows 2 and 3, besides
    // the 1 in row 1.
    for (std::size_t k = first; k < first + count; ++k) {
      c->entries_.push_back(
          SystemEntry{k, col, EntryKind{EntryKind::Source::kBlock, i, k - first, p, k == col}});
    }
  }
  std::vector<sparse::Triplet> ones;
  ones.reserve(c->entries_.size());
  // The ones are placeholders: only the column pointers and row indices of the assembled matrix
  // are kept, and solve_again supplies the values.
  for (const SystemEntry& e : c->entries_) ones.push_back({e.row, e.col, Complex(1.0, 0.0)});
  auto pattern = sparse::from_triplets(n, n, ones);
  if (!pattern.ok()) {
    return circuit_error("can't assemble its system: " + pattern.error().display());
  }
  c->col_ptr_ = std::move(pattern->col_ptr);
  c->row_idx_ = std::move(pattern->row_idx);
  // A circuit without ports has no system; solve_again skips the factorisation in the same case.
  if (n > 0) {
    c->symbolic_ = internal::KluSymbolic::analyse(n, c->col_ptr_, c->row_idx_);
    if (c->symbolic_ == nullptr) return circuit_error("can't analyse its system");
  }
  // solve_again stores each entry's value into its slot instead of adding to it, so two entries in
  // one place would lose a term.
  QL_ASSERT(c->row_idx_.size() == c->entries_.size(),
            "no (row, column) pair occurs twice among the system's entries");
  QL_ASSERT(n <= std::numeric_limits<std::uint32_t>::max(),
            "the system's ports are numbered in 32 bits");
  // A compact copy of the places for the refinement loop, which needs only row and column. The
  // assertion above makes the narrowing casts lossless.
  c->entry_places_.reserve(c->entries_.size());
  for (const SystemEntry& e : c->entries_) {
    c->entry_places_.push_back(
        EntryPlace{static_cast<std::uint32_t>(e.row), static_cast<std::uint32_t>(e.col)});
  }
  // The entries stay in the order they were built, while the factorisation takes values in
  // compressed-column order. In the example of X and Y, column 2 is built with rows 2, 0, 1 but
  // the pattern holds 0, 1, 2. Storing the position once spares a search at each wavelength.
  c->csc_position_.reserve(c->entries_.size());
  for (const SystemEntry& e : c->entries_) {
    const auto begin = c->row_idx_.begin() + static_cast<std::ptrdiff_t>(c->col_ptr_[e.col]);
    const auto end = c->row_idx_.begin() + static_cast<std::ptrdiff_t>(c->col_ptr_[e.col + 1]);
    // The binary search needs the rows of each column in ascending order.
    const auto at = std::lower_bound(begin, end, e.row);
    QL_ASSERT(at != end && *at == e.row, "every system entry has its place in the pattern");
    c->csc_position_.push_back(static_cast<std::size_t>(at - c->row_idx_.begin()));
  }
  return std::shared_ptr<const Circuit>(std::move(c));
}

core::Result<void> Circuit::instance_matrices(double wavelength_um,
                                              const std::vector<double>& values,
                                              std::vector<SMatrix>& s) const {
  // Must come first: the slices below are cut out of values by offset without further checks.
  QL_TRY(check_value_count(parameters_.size(), values.size()));
  const std::vector<netlist::Instance>& instances = netlist_.instances();
  s.resize(instances.size());
  std::vector<double> slice;
  for (std::size_t i = 0; i < instances.size(); ++i) {
    const Component& component = *instances[i].component;
    const std::size_t count = component.parameters().size();
    const auto first = values.begin() + static_cast<std::ptrdiff_t>(parameter_offsets_[i]);
    slice.assign(first, first + static_cast<std::ptrdiff_t>(count));
    QL_ASSIGN_OR_RETURN(s[i], component.s_matrix(wavelength_um, slice));
    const std::size_t ports = component.ports().size();
    // solve_again indexes the matrix by local port numbers, so a matrix of another size would be
    // read in the wrong places or past its end.
    if (s[i].n != ports) {
      return error::Error{
          error::Netlist{netlist::errors::SizeMismatch{instances[i].name, ports, s[i].n}}};
    }
  }
  return {};
}

core::Result<Solution> Circuit::solve(double wavelength_um,
                                      const std::vector<double>& values) const {
  // A new Solution has no earlier pivots, so the result depends on this wavelength and these
  // values alone.
  Solution solution;
  QL_TRY(solve_again(wavelength_um, values, solution));
  return solution;
}

// Works entirely in the caller's Solution. After a failure its fields may be partly overwritten,
// so its results are to be read only when this succeeds.
core::Result<void> Circuit::solve_again(double wavelength_um, const std::vector<double>& values,
                                        Solution& solution) const {
  QL_TRY(instance_matrices(wavelength_um, values, solution.instance_s));
  const std::vector<SMatrix>& s = solution.instance_s;
  const std::size_t n = owner_.size();
  const std::size_t m = external_.size();
  std::vector<Complex>& system = solution.system;
  std::vector<Complex>& column_values = solution.column_values;
  // Resizing to an unchanged length allocates nothing, so later wavelengths reuse the buffers.
  system.resize(entries_.size());
  column_values.resize(entries_.size());
  for (std::size_t e = 0; e < entries_.size(); ++e) {
    const EntryKind& kind = entries_[e].kind;
    Complex v(1.0, 0.0);
    if (kind.source == EntryKind::Source::kBlock) {
      const SMatrix& si = s[kind.instance];
      // The system says that each leaving wave, less what the instance passes on from connected
      // ports, equals what comes from outside; hence the minus sign. Row q, column p of the
      // row-major S-matrix is at q * n + p.
      v = -si.values[kind.q * si.n + kind.p];
      // The instance feeds itself here, so the identity's 1 shares the place with the block: a
      // coefficient of 0.25 from S gives 0.75.
      if (kind.diagonal) v += 1.0;
    }
    system[e] = v;
    // The value is kept twice: in pattern order for the factorisation, and in entry order for the
    // residual below.
    column_values[csc_position_[e]] = v;
  }
  // May keep the pivot order of the previous wavelength solved with this Solution; with a new one
  // it factors afresh.
  if (n > 0 && !solution.factors.refactor(symbolic_, column_values)) {
    return singular_at(wavelength_um);
  }

  // B, then X = A⁻¹B in place of it.
  std::vector<Complex>& x = solution.outgoing;
  std::vector<Complex>& r = solution.residual;
  // Column-major, one column of length n for each external port.
  x.assign(n * m, Complex(0.0, 0.0));
  for (std::size_t j = 0; j < m; ++j) {
    const auto [i, pj] = owner_[external_[j]];
    const SMatrix& si = s[i];
    // A unit wave entering external port j reaches instance i at local port pj and leaves through
    // each q with weight S[q, pj]. With n = 4, j = 1 and an instance at offset 2, the column for j
    // starts at 4, so a two-port writes places 6 and 7.
    for (std::size_t q = 0; q < si.n; ++q) x[j * n + offsets_[i] + q] = si.values[q * si.n + pj];
  }
  // The solve overwrites x, so B is copied first; the residual starts from it.
  r = x;
  solution.factors.solve_in_place(x, false);
  // One step of iterative refinement: R = B − A·X, X += A⁻¹R.
  for (std::size_t e = 0; e < entry_places_.size(); ++e) {
    const auto [row, col] = entry_places_[e];
    const Complex v = system[e];
    // Components without reflection leave half of the entries exactly zero.
    if (v == Complex(0.0, 0.0)) continue;
    // Subtracts one entry's part of A·X from all right-hand sides. The order of the entries does
    // not matter, since each is used on its own.
    for (std::size_t j = 0; j < m; ++j) r[j * n + row] -= internal::times(v, x[j * n + col]);
  }
  // The correction reuses the factors, so it costs one more solve and no factorisation. It can win
  // back accuracy lost to pivots chosen for another wavelength.
  solution.factors.solve_in_place(r, false);
  for (std::size_t k = 0; k < x.size(); ++k) x[k] += r[k];

  SMatrix& external_s = solution.external_s;
  external_s.n = m;
  external_s.values.resize(m * m);
  for (std::size_t row = 0; row < m; ++row) {
    for (std::size_t col = 0; col < m; ++col) {
      // Reads the external ports' rows out of column-major x and stores them row-major. The waves
      // at inner ports remain in solution.outgoing.
      const Complex v = x[col * n + external_[row]];
      // A nearly singular system can pass the factorisation and still overflow, so infinities and
      // NaN are reported as singular too.
      if (!finite(v)) return singular_at(wavelength_um);
      external_s.values[row * m + col] = v;
    }
  }
  return {};
}

core::Result<SMatrix> Circuit::evaluate(double wavelength_um,
                                        const std::vector<double>& values) const {
  // There is nothing to solve without external ports, but the instances are still evaluated, so a
  // wavelength outside a component's band or a matrix of the wrong size is reported all the same.
  if (external_.empty()) {
    std::vector<SMatrix> s;
    QL_TRY(instance_matrices(wavelength_um, values, s));
    return SMatrix::zeros(0);
  }
  QL_ASSIGN_OR_RETURN(Solution solution, solve(wavelength_um, values));
  return std::move(solution.external_s);
}

std::vector<core::Result<SMatrix>> Circuit::s_matrices(std::span<const double> wavelength_um,
                                                       const std::vector<double>& values) const {
  if (external_.empty()) return Component::s_matrices(wavelength_um, values);
  std::vector<core::Result<SMatrix>> result;
  result.reserve(wavelength_um.size());
  // Shared by all wavelengths of the span, so buffers and pivot order carry over from one to the
  // next. Results can therefore differ from those of solve at rounding level, depending on the
  // wavelengths that came before.
  Solution solution;
  for (const double wl : wavelength_um) {
    core::Result<void> solved = solve_again(wl, values, solution);
    if (solved.ok()) {
      // Copied rather than moved, because the next wavelength writes into the same matrix. A
      // failing wavelength adds its error and the loop goes on, which keeps one result per
      // wavelength.
      result.emplace_back(solution.external_s);
    } else {
      result.emplace_back(std::move(solved).error());
    }
  }
  return result;
}

std::string Circuit::debug() const {
  using debug::record;
  auto indices = [](const std::vector<std::size_t>& v) {
    std::string out = "[";
    for (std::size_t k = 0; k < v.size(); ++k) {
      out += (k > 0 ? ", " : "") + numbers::integer(std::uint64_t{v[k]});
    }
    return out + "]";
  };
  std::string instances = "[";
  for (std::size_t k = 0; k < netlist_.instances().size(); ++k) {
    const netlist::Instance& i = netlist_.instances()[k];
    // An instance that is itself a circuit prints its whole structure here, nested.
    instances += (k > 0 ? ", " : "") + record("Instance", {{"name", ::text::quoted(i.name)},
                                                           {"component", i.component->debug()},
                                                           {"values", debug::list(i.values)}});
  }
  instances += "]";
  std::string connections = "[";
  for (std::size_t k = 0; k < netlist_.connections().size(); ++k) {
    const auto& [a, b] = netlist_.connections()[k];
    if (k > 0) connections += ", ";
    connections.append("(").append(a.debug()).append(", ").append(b.debug()).append(")");
  }
  connections += "]";
  std::string exposed = "[";
  for (std::size_t k = 0; k < netlist_.external().size(); ++k) {
    const auto& [name, ref] = netlist_.external()[k];
    if (k > 0) exposed += ", ";
    exposed.append("(").append(::text::quoted(name)).append(", ").append(ref.debug()).append(")");
  }
  exposed += "]";
  std::string owner = "[";
  for (std::size_t k = 0; k < owner_.size(); ++k) {
    if (k > 0) owner += ", ";
    owner.append("(")
        .append(numbers::integer(std::uint64_t{owner_[k].first}))
        .append(", ")
        .append(numbers::integer(std::uint64_t{owner_[k].second}))
        .append(")");
  }
  owner += "]";
  std::string partner = "[";
  for (std::size_t k = 0; k < partner_.size(); ++k) {
    partner += (k > 0 ? ", " : "") +
               (partner_[k] ? "Some(" + numbers::integer(std::uint64_t{*partner_[k]}) + ")"
                            : std::string("None"));
  }
  partner += "]";
  std::string entries = "[";
  for (std::size_t k = 0; k < entries_.size(); ++k) {
    const SystemEntry& e = entries_[k];
    const std::string kind =
        e.kind.source == EntryKind::Source::kOne
            ? std::string("One")
            : record("Block", {{"instance", numbers::integer(std::uint64_t{e.kind.instance})},
                               {"q", numbers::integer(std::uint64_t{e.kind.q})},
                               {"p", numbers::integer(std::uint64_t{e.kind.p})},
                               {"diagonal", e.kind.diagonal ? "true" : "false"}});
    if (k > 0) entries += ", ";
    entries.append("(")
        .append(numbers::integer(std::uint64_t{e.row}))
        .append(", ")
        .append(numbers::integer(std::uint64_t{e.col}))
        .append(", ")
        .append(kind)
        .append(")");
  }
  entries += "]";
  // The compressed pattern and the position tables are left out, as they follow from the entries;
  // the analysis is represented by its size alone.
  return record(
      "Circuit",
      {{"netlist",
        record("Netlist",
               {{"instances", instances}, {"connections", connections}, {"external", exposed}})},
       {"offsets", indices(offsets_)},
       {"parameter_offsets", indices(parameter_offsets_)},
       {"owner", owner},
       {"partner", partner},
       {"external", indices(external_)},
       {"ports", debug::list(ports_)},
       {"parameters", debug::list(parameters_)},
       {"values", debug::list(values_)},
       {"entries", entries},
       {"symbolic", "LuSymbolic { n: " + numbers::integer(std::uint64_t{owner_.size()}) + " }"}});
}

Provenance Circuit::provenance() const {
  Fidelity fidelity = Fidelity::kMeasured;
  bool any = false;
  for (const netlist::Instance& instance : netlist_.instances()) {
    const Fidelity f = instance.component->provenance().fidelity;
    // The first instance replaces the starting value, and later ones can only lower it in the
    // enumeration's order, so the circuit ranks with its lowest instance. Without instances the
    // result is kAnalytic.
    if (!any || f < fidelity) fidelity = f;
    any = true;
  }
  return Provenance{.fidelity = any ? fidelity : Fidelity::kAnalytic,
                    .source = "a circuit of " +
                              numbers::integer(std::uint64_t{netlist_.instances().size()}) +
                              " instances, solved as one sparse system",
                    .error = std::nullopt,
                    .validity = std::nullopt};
}

bool Circuit::is_reciprocal() const {
  // Joining reciprocal parts gives a reciprocal whole, so this is sufficient but not necessary:
  // one instance that is not reciprocal makes the answer false even if the external matrix happens
  // to be symmetric. A circuit without instances answers true.
  return std::all_of(netlist_.instances().begin(), netlist_.instances().end(),
                     [](const netlist::Instance& i) { return i.component->is_reciprocal(); });
}

core::Result<std::optional<std::vector<SMatrix>>> Circuit::derivatives(
    double wavelength_um, const std::vector<double>& values) const {
  // Unlike the fixed and measured components, a circuit fills the optional whenever the gradient
  // succeeds; a failure is passed on as an error.
  QL_ASSIGN_OR_RETURN(adjoint::Gradient g, adjoint::gradient(*this, wavelength_um, values));
  return std::optional<std::vector<SMatrix>>{std::move(g.derivatives)};
}

}  // namespace circuit::solve
