// Datasets: checked construction, the wavelength checks and the chunked index maps.
#include "material/dataset.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/numbers.h"
#include "core/parallel.h"

namespace material {
namespace {

// Wavelengths per task of the parallel maps: large enough that a task outweighs its scheduling,
// small enough to spread a million wavelengths over every worker.
constexpr std::size_t kChunk = 16384;

// The first and last knot of a tabulated formula, if it is one.
std::optional<std::pair<double, double>> table_span(const Formula& formula) {
  const Spline* spline = nullptr;
  if (const auto* table = std::get_if<Formula::Table>(&formula.kind())) spline = &table->n;
  if (const auto* measured = std::get_if<Formula::MeasuredK>(&formula.kind())) {
    spline = &measured->kappa;
  }
  if (spline == nullptr) return std::nullopt;
  return std::pair{spline->knots.front(), spline->knots.back()};
}

bool usable(const Dataset& d, double lambda) {
  return lambda > 0 && std::isfinite(lambda) && !(d.shortest_um > lambda) &&
         !(lambda > d.longest_um);
}

error::Error outside(const Dataset& d, double lambda) {
  return error::OutsideValidity{d.name, lambda, d.shortest_um, d.longest_um};
}

// The error of a wavelength that `usable` refused.
error::Error refusal(const Dataset& d, double lambda) {
  if (!(lambda > 0) || !std::isfinite(lambda)) {
    return error::InvalidValue{"wavelength", fmt::format("must be positive and finite, got {} um",
                                                         numbers::plain(lambda))};
  }
  return outside(d, lambda);
}

// Runs kernel(begin, end) over [0, n) in fixed chunks once every wavelength of a chunk has passed
// the checks. Each chunk finds its own first refused wavelength, so the smallest of them is the
// first refused wavelength overall, whatever the number of threads; chunks that start after a
// known refusal skip their kernel.
template <class Kernel>
core::Result<void> checked_map(const Dataset& d, std::span<const double> wavelengths,
                               Kernel&& kernel) {
  const std::size_t n = wavelengths.size();
  std::atomic<std::size_t> first_refused{n};
  parallel::for_chunks(n, kChunk, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (!usable(d, wavelengths[i])) {
        std::size_t known = first_refused.load(std::memory_order_relaxed);
        while (i < known && !first_refused.compare_exchange_weak(known, i)) {
        }
        return;
      }
    }
    if (begin < first_refused.load(std::memory_order_relaxed)) kernel(begin, end);
  });
  const std::size_t refused = first_refused.load();
  if (refused < n) return refusal(d, wavelengths[refused]);
  return {};
}

}  // namespace

std::string_view axis_debug_name(Axis axis) {
  switch (axis) {
    case Axis::Isotropic:
      return "Isotropic";
    case Axis::Ordinary:
      return "Ordinary";
    case Axis::Extraordinary:
      return "Extraordinary";
  }
  QL_ASSERT(false, "an axis is isotropic, ordinary or extraordinary");
  return {};
}

std::string display_um(double value_um) { return numbers::plain(value_um) + " um"; }

core::Result<Dataset> Dataset::make(std::string name, Formula formula, double shortest_um,
                                    double longest_um, Source source) {
  if (shortest_um > longest_um) {
    return error::Error{error::InvalidValue{
        "material", fmt::format("{}: the range {} to {} is empty", name, display_um(shortest_um),
                                display_um(longest_um))}};
  }
  if (const auto knots = table_span(formula)) {
    if (knots->first > shortest_um || longest_um > knots->second) {
      return error::Error{error::InvalidValue{
          "material", fmt::format("{}: the table covers {} to {} um, not {} to {}", name,
                                  numbers::plain(knots->first), numbers::plain(knots->second),
                                  display_um(shortest_um), display_um(longest_um))}};
    }
  }
  return Dataset{std::move(source), std::move(name), std::move(formula), shortest_um, longest_um};
}

core::Result<Dataset> Dataset::from_parts(std::string_view name, Formula formula,
                                          double shortest_um, double longest_um, Source source) {
  return make(std::string(name), std::move(formula), shortest_um, longest_um, std::move(source));
}

core::Result<std::complex<double>> Dataset::permittivity_checked(double wavelength_um) const {
  if (shortest_um > wavelength_um || wavelength_um > longest_um) {
    return outside(*this, wavelength_um);
  }
  return formula.permittivity(wavelength_um);
}

core::Result<void> Dataset::index_into(std::span<const double> wavelengths_um,
                                       std::span<std::complex<double>> out) const {
  QL_ASSERT(out.size() >= wavelengths_um.size(),
            "the output of an index map holds a value for every wavelength");
  return checked_map(*this, wavelengths_um, [&](std::size_t begin, std::size_t end) {
    formula.index_into(wavelengths_um.subspan(begin, end - begin), out.data() + begin);
  });
}

core::Result<void> Dataset::group_index_into(std::span<const double> wavelengths_um,
                                             std::span<double> out) const {
  QL_ASSERT(out.size() >= wavelengths_um.size(),
            "the output of an index map holds a value for every wavelength");
  return checked_map(*this, wavelengths_um, [&](std::size_t begin, std::size_t end) {
    formula.group_index_into(wavelengths_um.subspan(begin, end - begin), out.data() + begin);
  });
}

core::Result<std::vector<std::complex<double>>> Dataset::index(
    std::span<const double> wavelengths_um) const {
  std::vector<std::complex<double>> out(wavelengths_um.size());
  QL_TRY(index_into(wavelengths_um, out));
  return out;
}

core::Result<std::vector<double>> Dataset::group_index(
    std::span<const double> wavelengths_um) const {
  std::vector<double> out(wavelengths_um.size());
  QL_TRY(group_index_into(wavelengths_um, out));
  return out;
}

Dataset Dataset::clone() const {
  return Dataset{source, name, formula.clone(), shortest_um, longest_um};
}

}  // namespace material
