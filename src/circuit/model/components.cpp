// Fixed and measured components, and spectra of components.
#include "circuit/model/components.h"

#include <algorithm>
#include <compare>
#include <numeric>
#include <optional>
#include <span>

#include "circuit/debug.h"
#include "core/assert.h"
#include "core/numbers.h"
#include "core/parallel.h"

namespace compact::model {
namespace {

// Turns stored S-matrices into components and samples components over a list of wavelengths. A
// fixed component returns the same matrix at every wavelength. A measured one sorts its samples by
// frequency once, when it is made, and each later evaluation relies on that order to find two
// neighbouring samples and blend them. Both give their ports no mode and answer derivatives with
// an empty optional. The sampling function cuts the wavelengths into chunks, evaluates them in
// parallel and gathers the results in list order into one spectrum.
std::vector<circuit::Port> plain_ports(const std::vector<std::string>& names) {
  std::vector<circuit::Port> ports;
  ports.reserve(names.size());
  for (const std::string& name : names) ports.push_back(circuit::Port{name, std::nullopt});
  return ports;
}

}  // namespace

core::Result<Fixed> Fixed::make(std::string kind, const std::vector<std::string>& names,
                                SMatrix s) {
  // Only the count is checked here. Empty, dotted or repeated port names are refused later, when
  // the component is added to a netlist.
  if (s.n != names.size()) {
    return error::Error{error::InvalidValue{
        "S-matrix", "has " + numbers::integer(std::uint64_t{s.n}) + " ports, but " +
                        numbers::integer(std::uint64_t{names.size()}) + " names"}};
  }
  Fixed f;
  f.kind_ = std::move(kind);
  f.ports_ = plain_ports(names);
  f.s_ = std::move(s);
  return f;
}

Fixed Fixed::terminator() {
  Fixed f;
  f.kind_ = "terminator";
  f.ports_ = plain_ports({"o1"});
  f.s_ = SMatrix::zeros(1);
  return f;
}

std::string Fixed::debug() const {
  namespace d = circuit::debug;
  return d::record("Fixed",
                   {{"kind", d::text(kind_)}, {"ports", d::list(ports_)}, {"s", d::text(s_)}});
}

std::string Measured::debug() const {
  namespace d = circuit::debug;
  return d::record("Measured", {{"kind", d::text(std::string("measured"))},
                                {"ports", d::list(ports_)},
                                {"frequencies", d::list(frequencies_)},
                                {"matrices", d::list(matrices_)},
                                {"band", d::text(band_)},
                                {"source", d::text(source_)}});
}

core::Result<SMatrix> Fixed::s_matrix(double /*wavelength_um*/,
                                      const std::vector<double>& /*values*/) const {
  return s_;
}

circuit::Provenance Fixed::provenance() const {
  return circuit::Provenance{.fidelity = circuit::Fidelity::kAnalytic,
                             .source = "a fixed S-matrix",
                             .error = 0.0,
                             .validity = std::nullopt};
}

core::Result<std::optional<std::vector<SMatrix>>> Fixed::derivatives(
    double /*wavelength_um*/, const std::vector<double>& /*values*/) const {
  // An empty optional inside a successful result says that there are no derivatives to give, which
  // a caller must tell apart from an error.
  return std::optional<std::vector<SMatrix>>{};
}

core::Result<Measured> Measured::make(const Spectrum& spectrum, std::string source) {
  const std::vector<double>& wl = spectrum.wavelength_um;
  std::vector<std::size_t> order(wl.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Decreasing wavelength, that is increasing frequency, in the IEEE total order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // The total order places NaN as well, so the sort keeps a valid ordering for any input. With a
    // plain comparison a NaN would break the sort's precondition.
    return std::strong_order(wl[a], wl[b]) > 0;
  });
  Measured m;
  for (std::size_t k : order) m.frequencies_.push_back(1.0 / wl[k]);
  // Equal wavelengths give equal frequencies, and a comparison with NaN is false, so both are
  // refused. For example 1.5, 1.6, 1.5 sorts to 1.6, 1.5, 1.5, whose last two frequencies are
  // equal. Strict increase also keeps the divisor in s_matrix from being zero.
  bool increasing = m.frequencies_.size() >= 2;
  for (std::size_t k = 1; increasing && k < m.frequencies_.size(); ++k) {
    increasing = m.frequencies_[k] > m.frequencies_[k - 1];
  }
  if (!increasing) {
    return error::Error{
        error::InvalidValue{"measured spectrum", "needs at least two wavelengths, all different"}};
  }
  m.ports_ = plain_ports(spectrum.ports);
  // The same permutation as for the frequencies, so that matrices_[k] belongs to frequencies_[k].
  // The spectrum must hold one matrix per wavelength.
  for (std::size_t k : order) m.matrices_.push_back(spectrum.matrices[k]);
  // The order runs from longest to shortest wavelength, so its back is the lower end of the band.
  m.band_ = {wl[order.back()], wl[order.front()]};
  m.source_ = std::move(source);
  return m;
}

core::Result<SMatrix> Measured::s_matrix(double wavelength_um,
                                         const std::vector<double>& /*values*/) const {
  const auto [shortest, longest] = band_;
  const double tol = 1e-12 * longest;
  // NaN makes both comparisons false and would pass as inside the band, so it needs its own test.
  if (shortest - tol > wavelength_um || wavelength_um > longest + tol ||
      std::isnan(wavelength_um)) {
    return error::Error{
        error::InvalidValue{"measured spectrum", "covers " + numbers::plain(shortest) + " to " +
                                                     numbers::plain(longest) + " um, not " +
                                                     numbers::plain(wavelength_um) + " um"}};
  }
  const std::size_t count = frequencies_.size();
  // A wavelength let in by the tolerance can lie just outside the samples; the clamp moves it to
  // the end sample, so nothing is extrapolated.
  const double f = std::clamp(1.0 / wavelength_um, frequencies_.front(), frequencies_.back());
  const std::size_t g = static_cast<std::size_t>(
      std::upper_bound(frequencies_.begin(), frequencies_.end(), f) - frequencies_.begin());
  // k is the upper end of the interval around f. At the highest frequency upper_bound returns
  // count, and the minimum brings k back to the last sample: with three samples g = 3, k = 2 and t
  // = 1, which gives the last matrix.
  const std::size_t k = g == 0 ? 1 : std::min(g, count - 1);
  // The weight is linear in frequency, not in wavelength. With samples at 2.0 and 1.0 um the
  // frequencies are 0.5 and 1.0; at 1.6 um f = 0.625 and t = 0.25, where a weight in wavelength
  // would be 0.4.
  const double t = (f - frequencies_[k - 1]) / (frequencies_[k] - frequencies_[k - 1]);
  const SMatrix& a = matrices_[k - 1];
  const SMatrix& b = matrices_[k];
  SMatrix result = SMatrix::zeros(ports_.size());
  for (std::size_t e = 0; e < result.values.size(); ++e) {
    const std::complex<double> va = a.values[e];
    const std::complex<double> vb = b.values[e];
    result.values[e] = {(1.0 - t) * va.real() + t * vb.real(),
                        (1.0 - t) * va.imag() + t * vb.imag()};
  }
  return result;
}

circuit::Provenance Measured::provenance() const {
  return circuit::Provenance{.fidelity = circuit::Fidelity::kMeasured,
                             .source = source_ + " (" +
                                       numbers::integer(std::uint64_t{frequencies_.size()}) +
                                       " wavelengths, linear in frequency between them)",
                             .error = std::nullopt,
                             .validity = band_};
}

core::Result<std::optional<std::vector<SMatrix>>> Measured::derivatives(
    double /*wavelength_um*/, const std::vector<double>& /*values*/) const {
  return std::optional<std::vector<SMatrix>>{};
}

core::Result<Spectrum> of_component(const circuit::Component& component,
                                    const std::vector<double>& wavelength_um,
                                    const std::vector<double>& values) {
  // Consecutive wavelengths go to one task, so that a component may share work between them (a
  // compiled circuit keeps its pivot order). The chunks depend on the number of wavelengths only,
  // never on the number of threads; short lists still spread one wavelength per task.
  const std::size_t n = wavelength_um.size();
  // Fewer than 128 wavelengths give chunks of 1, 640 give chunks of 10, and from 1024 on the chunk
  // stays at 16.
  const std::size_t chunk = std::clamp<std::size_t>(n / 64, 1, 16);
  // The slots exist before the tasks start and each task fills only its own range, so the writes
  // need no lock.
  std::vector<std::optional<core::Result<SMatrix>>> results(n);
  parallel::for_chunks(n, chunk, [&](std::size_t begin, std::size_t end) {
    std::vector<core::Result<SMatrix>> part = component.s_matrices(
        std::span<const double>(wavelength_um).subspan(begin, end - begin), values);
    QL_ASSERT(part.size() == end - begin, "a component answers one result per wavelength");
    for (std::size_t k = begin; k < end; ++k) results[k].emplace(std::move(part[k - begin]));
  });
  std::vector<SMatrix> matrices;
  matrices.reserve(results.size());
  for (std::optional<core::Result<SMatrix>>& r : results) {
    // By now every chunk has been evaluated. Scanning in list order makes the reported error
    // independent of which task finished first.
    if (!r->ok()) return std::move(*r).error();
    matrices.push_back(std::move(*r).value());
  }
  std::vector<std::string> names;
  for (const circuit::Port& p : component.ports()) names.push_back(p.name);
  return Spectrum::make(std::move(names), wavelength_um, std::move(matrices));
}

}  // namespace compact::model
