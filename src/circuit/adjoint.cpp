// The adjoint gradient of a compiled circuit and the numerical fallback for instances without
// derivatives of their own.
#include "circuit/adjoint.h"

#include <algorithm>
#include <cmath>

#include "circuit/internal/arith.h"
#include "circuit/solve.h"
#include "core/numbers.h"

namespace circuit::adjoint {
namespace {

// The cube root of the double-precision machine epsilon 2⁻⁵².
constexpr double kStepScale = 6.0554544523933395e-6;

// Marks the failures found by the gradient code itself; errors from the solve or from a component
// are passed on under their own name.
error::Error gradient_error(std::string reason) {
  return error::Error{error::InvalidValue{"circuit gradient", std::move(reason)}};
}

}  // namespace

namespace {

// Overwrites w, reusing its storage. Port z under excitation c sits at c·n + z: with n = 3, port 2
// of excitation 1 is element 5.
void incoming_waves_into(const solve::Circuit& circuit, const solve::Solution& solution,
                         std::vector<Complex>& w) {
  const std::size_t n = circuit.port_count();
  const std::size_t m = circuit.external().size();
  w.assign(n * m, Complex(0.0, 0.0));
  for (std::size_t z = 0; z < n; ++z) {
    const std::optional<std::size_t> partner = circuit.partner()[z];
    if (!partner) continue;
    // The wave entering a port is the one leaving the port it is joined to. A port without a
    // partner gets nothing from inside the circuit and keeps its zero.
    for (std::size_t c = 0; c < m; ++c) w[c * n + z] = solution.outgoing[c * n + *partner];
  }
  // Excitation j sends a unit wave into the j-th external port, added after the internal waves are
  // in place.
  for (std::size_t j = 0; j < m; ++j) w[j * n + circuit.external()[j]] += 1.0;
}

void adjoint_solve_into(const solve::Circuit& circuit, const solve::Solution& solution,
                        std::vector<Complex>& lambda, std::vector<Complex>& r) {
  const std::size_t n = circuit.port_count();
  const std::size_t m = circuit.external().size();
  lambda.assign(n * m, Complex(0.0, 0.0));
  for (std::size_t j = 0; j < m; ++j) lambda[j * n + circuit.external()[j]] = 1.0;
  // The solve overwrites lambda in place, so E is copied first; r turns from E into the residual
  // below.
  r = lambda;
  solution.factors.solve_in_place(lambda, true);
  // One step of iterative refinement on Aᵀ: R = E − Aᵀ·Λ, Λ += A⁻ᵀR.
  const std::vector<solve::EntryPlace>& places = circuit.entry_places();
  // system[k] is the value of A at entry_places()[k], so the two arrays must stay in step. For the
  // transpose, an entry at (row, col) takes lambda's row and changes r's col; swapping them would
  // give the residual of A.
  for (std::size_t k = 0; k < places.size(); ++k) {
    const auto [row, col] = places[k];
    const Complex v = solution.system[k];
    if (v == Complex(0.0, 0.0)) continue;
    for (std::size_t j = 0; j < m; ++j)
      r[j * n + col] -= solve::internal::times(v, lambda[j * n + row]);
  }
  // The same factors turn the residual into the correction, so refinement costs one more pair of
  // triangular solves and no factorisation.
  solution.factors.solve_in_place(r, true);
  for (std::size_t k = 0; k < lambda.size(); ++k) lambda[k] += r[k];
}

}  // namespace

std::vector<Complex> incoming_waves(const solve::Circuit& circuit,
                                    const solve::Solution& solution) {
  std::vector<Complex> w;
  incoming_waves_into(circuit, solution, w);
  return w;
}

core::Result<std::vector<Complex>> adjoint_solve(const solve::Circuit& circuit,
                                                 const solve::Solution& solution) {
  std::vector<Complex> lambda;
  std::vector<Complex> r;
  adjoint_solve_into(circuit, solution, lambda, r);
  return lambda;
}

namespace {

// One instance's rows of Λ and W, gathered row by row (n_i × m each) so that every parameter of
// the instance contracts over contiguous memory.
void gather_rows(std::span<const Complex> block, std::size_t n_rows, std::size_t offset,
                 std::size_t ni, std::size_t m, std::vector<Complex>& rows) {
  // No clearing is needed: the loops write every one of the ni·m elements.
  rows.resize(ni * m);
  for (std::size_t k = 0; k < ni; ++k) {
    // The block is column-major over all ports, the result row-major over this instance's. With
    // n_rows = 5, offset = 2, m = 2 and k = r = 1, element 8 goes to element 3.
    for (std::size_t r = 0; r < m; ++r) rows[k * m + r] = block[r * n_rows + offset + k];
  }
}

// G = Lᵀ·D·W for gathered rows L and W; `t` is scratch of n_i × m.
void contract_rows(std::span<const Complex> l_rows, const SMatrix& d,
                   std::span<const Complex> w_rows, std::size_t m, std::vector<Complex>& t,
                   SMatrix& g) {
  const std::size_t ni = d.n;
  // T[t][r] = Σ_k Λ[k][r] · D[k][t], then G[r][c] = Σ_t T[t][r] · W[t][c]. Derivatives of
  // S-matrices are mostly zero (no reflection, no derivative of constant elements): only nonzero
  // elements of D contribute.
  t.assign(ni * m, Complex(0.0, 0.0));
  // In both passes the innermost loop runs over the excitations, which lie next to each other in
  // the gathered rows.
  for (std::size_t k = 0; k < ni; ++k) {
    for (std::size_t tt = 0; tt < ni; ++tt) {
      const Complex dv = d.values[k * ni + tt];
      if (dv == Complex(0.0, 0.0)) continue;
      for (std::size_t r = 0; r < m; ++r)
        t[tt * m + r] += solve::internal::times(l_rows[k * m + r], dv);
    }
  }
  g.n = m;
  // Sizing and clearing g here lets the caller pass an empty matrix.
  g.values.assign(m * m, Complex(0.0, 0.0));
  for (std::size_t tt = 0; tt < ni; ++tt) {
    for (std::size_t r = 0; r < m; ++r) {
      const Complex tv = t[tt * m + r];
      // A column of D with no nonzero element leaves its row of T zero, and that row is skipped
      // here.
      if (tv == Complex(0.0, 0.0)) continue;
      for (std::size_t c = 0; c < m; ++c)
        g.values[r * m + c] += solve::internal::times(tv, w_rows[tt * m + c]);
    }
  }
}

}  // namespace

// A one-off form with its own buffers. gradient_again instead gathers an instance's rows once and
// contracts them for each parameter. The rows offset to offset + d.n − 1 must lie within n_rows.
SMatrix contract(std::span<const Complex> lambda, const SMatrix& d, std::span<const Complex> w,
                 std::size_t n_rows, std::size_t offset, std::size_t m) {
  std::vector<Complex> l_rows;
  std::vector<Complex> w_rows;
  std::vector<Complex> t;
  gather_rows(lambda, n_rows, offset, d.n, m, l_rows);
  gather_rows(w, n_rows, offset, d.n, m, w_rows);
  SMatrix g;
  contract_rows(l_rows, d, w_rows, m, t, g);
  return g;
}

// `index` must be valid in both the component's parameters and `values`; it is not checked.
core::Result<SMatrix> finite_difference(const Component& component, double wavelength_um,
                                        const std::vector<double>& values, std::size_t index) {
  const Parameter& p = component.parameters()[index];
  const std::size_t n = component.ports().size();
  const double v = values[index];
  // A parameter whose range has no width can't be varied, so its derivative is zero. The negated
  // test also catches a NaN width.
  if (!(p.max - p.min > 0.0)) return SMatrix::zeros(n);
  // The step is relative to |v| but never shrinks below the one for 1: v = 0 gives about 6.1e-6, v
  // = 1.55 about 9.4e-6.
  const double h0 = std::max(std::abs(v), 1.0) * kStepScale;
  // An eighth of the range leaves room for the one-sided stencil: it starts within 2h of a bound
  // and reaches 4h away from it, so it spans at most 6h, three quarters of the range. An infinite
  // range leaves h₀ as it is.
  double h1 = std::min(h0, (p.max - p.min) * 0.125);
  if (std::isnan(h1)) h1 = h0;
  // h = (v + h₁) − v, so that v + h is exactly representable.
  const double h = (v + h1) - v;
  // A narrow range around a large value gets here: near 1e9 doubles are about 1.2e-7 apart, so for
  // a range that wide h₁ is 1.5e-8 and v + h₁ rounds back to v. The negated test refuses a NaN
  // step too.
  if (!(h > 0.0) || !std::isfinite(h)) {
    return gradient_error("the difference step of " + p.name + " at " + numbers::plain(v) +
                          " rounds to zero");
  }
  struct Point {
    double offset;
    double weight;
  };
  // In both stencils the weights sum to 0, so a constant gives no slope, and weight times offset
  // sums to 12, hence the 12h in the denominator.
  static constexpr Point kCentral[] = {{-2, 1}, {-1, -8}, {1, 8}, {2, -1}};
  static constexpr Point kOneSided[] = {{0, -25}, {1, 48}, {2, -36}, {3, 16}, {4, -3}};
  std::span<const Point> stencil;
  double s = 1.0;
  double denominator = 12.0 * h;
  if (v - 2.0 * h >= p.min && v + 2.0 * h <= p.max) {
    stencil = kCentral;
  } else {
    // Steps go upwards when the lower bound is too near, else downwards. Offsets and denominator
    // change sign together: for f(p) = p going down, the sum is −12h over −12h, still 1.
    s = p.min > v - 2.0 * h ? 1.0 : -1.0;
    stencil = kOneSided;
    denominator = 12.0 * h * s;
  }
  SMatrix sum = SMatrix::zeros(n);
  std::vector<double> shifted_values = values;
  for (const Point& point : stencil) {
    // Rounding can carry a point just past a bound; the clamp keeps the component within its
    // stated range.
    shifted_values[index] = std::clamp(v + point.offset * s * h, p.min, p.max);
    QL_ASSIGN_OR_RETURN(SMatrix sm, component.s_matrix(wavelength_um, shifted_values));
    // The loop below runs over sum's size and reads sm at the same indices, so a smaller matrix
    // would be read past its end.
    QL_ASSERT(sm.n == n, "a component's S-matrix has one row per port");
    for (std::size_t k = 0; k < sum.values.size(); ++k)
      sum.values[k] += point.weight * sm.values[k];
  }
  for (Complex& z : sum.values) z /= denominator;
  return sum;
}

core::Result<std::vector<SMatrix>> instance_derivatives(const Component& component,
                                                        double wavelength_um,
                                                        const std::vector<double>& values,
                                                        std::string_view instance) {
  QL_ASSIGN_OR_RETURN(std::optional<std::vector<SMatrix>> own,
                      component.derivatives(wavelength_um, values));
  const std::size_t parameters = component.parameters().size();
  const std::size_t ports = component.ports().size();
  if (own) {
    const bool sizes =
        std::all_of(own->begin(), own->end(), [&](const SMatrix& d) { return d.n == ports; });
    // gradient_again takes one matrix per parameter by index, and contract_rows uses each matrix's
    // size to index the gathered rows, so a wrong count or size must stop here.
    if (own->size() != parameters || !sizes) {
      return gradient_error("instance " + std::string(instance) + " gives " +
                            numbers::integer(std::uint64_t{own->size()}) + " derivatives for " +
                            numbers::integer(std::uint64_t{parameters}) +
                            " parameters, each must be " + numbers::integer(std::uint64_t{ports}) +
                            " × " + numbers::integer(std::uint64_t{ports}));
    }
    return std::move(*own);
  }
  std::vector<SMatrix> result;
  result.reserve(parameters);
  // Each parameter costs four S-matrix evaluations with the central stencil or five with the
  // one-sided one; the first failure ends the instance.
  for (std::size_t k = 0; k < parameters; ++k) {
    QL_ASSIGN_OR_RETURN(SMatrix d, finite_difference(component, wavelength_um, values, k));
    result.push_back(std::move(d));
  }
  return result;
}

namespace {

// What one gradient needs besides the solve, kept from one wavelength to the next of a sweep.
struct Scratch {
  // Serves one wavelength at a time: every call overwrites it, so two threads can't share one.
  solve::Solution solution;
  std::vector<Complex> w;
  std::vector<Complex> lambda;
  std::vector<Complex> residual;
  std::vector<double> slice;
  std::vector<Complex> l_rows;
  std::vector<Complex> w_rows;
  std::vector<Complex> t;
};

core::Result<Gradient> gradient_again(const solve::Circuit& circuit, double wavelength_um,
                                      const std::vector<double>& values, Scratch& scratch) {
  const std::size_t m = circuit.external().size();
  const std::size_t p_total = circuit.parameters().size();
  // Without external ports there is nothing to excite: the result holds empty matrices, one per
  // parameter, and the circuit is not solved.
  if (m == 0) return Gradient{SMatrix::zeros(0), std::vector<SMatrix>(p_total, SMatrix::zeros(0))};
  // Has to come first, as both the incoming waves and the adjoint solve read this solution.
  QL_TRY(circuit.solve_again(wavelength_um, values, scratch.solution));
  incoming_waves_into(circuit, scratch.solution, scratch.w);
  adjoint_solve_into(circuit, scratch.solution, scratch.lambda, scratch.residual);
  const std::size_t n = circuit.port_count();
  // Every circuit parameter belongs to one instance, which fills its derivative below.
  std::vector<SMatrix> derivatives(p_total);
  const std::vector<netlist::Instance>& instances = circuit.netlist().instances();
  std::vector<double>& slice = scratch.slice;
  for (std::size_t i = 0; i < instances.size(); ++i) {
    const Component& component = *instances[i].component;
    const std::size_t count = component.parameters().size();
    if (count == 0) continue;
    // Maps local to circuit parameters: with first = 3 and count = 2, the instance reads values 3
    // and 4 and fills derivatives 3 and 4.
    const std::size_t first = circuit.parameter_offsets()[i];
    slice.assign(values.begin() + static_cast<std::ptrdiff_t>(first),
                 values.begin() + static_cast<std::ptrdiff_t>(first + count));
    QL_ASSIGN_OR_RETURN(std::vector<SMatrix> d,
                        instance_derivatives(component, wavelength_um, slice, instances[i].name));
    const std::size_t ni = component.ports().size();
    // Λ and W don't depend on the parameter, so their rows are gathered once per instance and each
    // parameter adds only a contraction.
    gather_rows(scratch.lambda, n, circuit.offsets()[i], ni, m, scratch.l_rows);
    gather_rows(scratch.w, n, circuit.offsets()[i], ni, m, scratch.w_rows);
    for (std::size_t l = 0; l < count; ++l) {
      contract_rows(scratch.l_rows, d[l], scratch.w_rows, m, scratch.t, derivatives[first + l]);
    }
  }
  for (SMatrix& d : derivatives) {
    if (d.n != m) d = SMatrix::zeros(m);
  }
  // The S-matrix is copied, not moved, because the scratch solution is kept for the next
  // wavelength.
  return Gradient{scratch.solution.external_s, std::move(derivatives)};
}

}  // namespace

core::Result<Gradient> gradient(const solve::Circuit& circuit, double wavelength_um,
                                const std::vector<double>& values) {
  Scratch scratch;
  return gradient_again(circuit, wavelength_um, values, scratch);
}

std::vector<core::Result<Gradient>> gradients(const solve::Circuit& circuit,
                                              std::span<const double> wavelength_um,
                                              const std::vector<double>& values) {
  std::vector<core::Result<Gradient>> result;
  result.reserve(wavelength_um.size());
  Scratch scratch;
  for (const double wl : wavelength_um) {
    // A failure is stored as that wavelength's result and the sweep goes on with the same scratch.
    result.push_back(gradient_again(circuit, wl, values, scratch));
  }
  return result;
}

}  // namespace circuit::adjoint
