// Adding transforms, accumulating them on the pool and reading their values.
#include "fdtd/monitors/transform.h"

#include <fmt/format.h>

#include <cmath>
#include <numbers>
#include <utility>

#include "core/numbers.h"
#include "core/parallel.h"
#include "fdtd/simulation.h"

namespace fdtd::monitors {
namespace {

// Accumulators per task: whole x-rows, about this many.
constexpr std::uint64_t kValuesPerChunk = 4096;

error::Error refuse(std::string reason) {
  return error::Error{error::InvalidValue{"fdtd", std::move(reason)}};
}

std::string triple(const std::array<std::uint64_t, 3>& c) {
  return fmt::format("({}, {}, {})", numbers::integer(c[0]), numbers::integer(c[1]),
                     numbers::integer(c[2]));
}

// acc[i] += (f[i] + i·s[i])·w over one row; the accumulators as interleaved re, im pairs.
void accumulate_row(std::uint64_t n, double* __restrict acc, const double* __restrict f,
                    const double* __restrict s, std::complex<double> w) {
  const double wr = w.real();
  const double wi = w.imag();
  if (s == nullptr) {
    for (std::uint64_t i = 0; i < n; ++i) {
      acc[2 * i] += f[i] * wr;
      acc[2 * i + 1] += f[i] * wi;
    }
    return;
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    acc[2 * i] += f[i] * wr - s[i] * wi;
    acc[2 * i + 1] += f[i] * wi + s[i] * wr;
  }
}

std::vector<std::complex<double>> step_factors(std::span<const double> frequencies, double t,
                                               double dt) {
  std::vector<std::complex<double>> factors(frequencies.size());
  for (std::size_t m = 0; m < frequencies.size(); ++m) {
    const double theta = (frequencies[m] * 2 * std::numbers::pi) * t;
    factors[m] = dt * std::complex<double>(std::cos(theta), std::sin(theta));
  }
  return factors;
}

// Adds one step to a box. rows(r) gives the field row and the Bloch copy's row (or none) of row r
// of one frequency's slab (r = z offset·Dy + y offset), Dx values each.
template <class Rows>
void accumulate_box(TransformBox& box, std::span<const double> frequencies, double t, double dt,
                    const Rows& rows) {
  const std::uint64_t dx = box.x.extent();
  const std::uint64_t plane_rows = box.y.extent() * box.z.extent();
  if (dx == 0 || plane_rows == 0) return;
  const std::vector<std::complex<double>> factors = step_factors(frequencies, t, dt);
  const std::uint64_t rows_per_chunk = dx > kValuesPerChunk ? 1 : (kValuesPerChunk + dx - 1) / dx;
  auto* acc = reinterpret_cast<double*>(box.values.data());
  parallel::for_chunks(
      box.values.size() / dx, rows_per_chunk, [&](std::size_t first, std::size_t last) {
        for (std::uint64_t q = first; q < last; ++q) {
          const auto [field, copy] = rows(q % plane_rows);
          accumulate_row(dx, acc + 2 * q * dx, field, copy, factors[q / plane_rows]);
        }
      });
}

}  // namespace

TransformBox zero_box(Field field, Axis component, IndexRange x, IndexRange y, IndexRange z,
                      std::size_t nf) {
  TransformBox box{.values = {}, .x = x, .y = y, .z = z, .field = field, .component = component};
  box.values.assign(nf * x.extent() * y.extent() * z.extent(), 0.0);
  return box;
}

core::Result<void> check_frequencies(std::span<const double> frequencies, double dt) {
  if (frequencies.empty()) return refuse("a monitor needs at least one frequency");
  for (const double f : frequencies) {
    const std::string text = display(Frequency{f});
    if ((f * 2 * std::numbers::pi) * dt >= std::numbers::pi) {
      return refuse(fmt::format("{} is beyond the time step's Nyquist frequency", text));
    }
    if (!std::isfinite(f)) {
      return refuse(fmt::format("a monitor's frequencies must be finite, got {}", text));
    }
  }
  return {};
}

core::Result<std::size_t> add_transform(Simulation& simulation,
                                        const std::array<std::uint64_t, 3>& lo,
                                        const std::array<std::uint64_t, 3>& hi,
                                        std::span<const double> frequencies) {
  QL_TRY(check_frequencies(frequencies, simulation.dt));
  const Grid3d& g = simulation.grid;
  if (hi[0] >= g.nx || hi[1] >= g.ny || hi[2] >= g.nz) {
    using numbers::integer;
    return refuse(fmt::format("{} is outside the {} x {} x {} grid", triple(hi), integer(g.nx),
                              integer(g.ny), integer(g.nz)));
  }
  if (lo[0] > hi[0] || lo[1] > hi[1] || lo[2] > hi[2]) {
    return refuse(fmt::format("a transform's box must run from low to high indices, got {} to {}",
                              triple(lo), triple(hi)));
  }
  Transform transform{.frequencies = {frequencies.begin(), frequencies.end()}, .boxes = {}};
  const IndexRange x{lo[0], hi[0] + 1};
  const IndexRange y{lo[1], hi[1] + 1};
  const IndexRange z{lo[2], hi[2] + 1};
  for (const Field field : {Field::E, Field::H}) {
    for (const Axis axis : {Axis::X, Axis::Y, Axis::Z}) {
      transform.boxes.push_back(zero_box(field, axis, x, y, z, frequencies.size()));
    }
  }
  simulation.transforms.push_back(std::move(transform));
  return simulation.transforms.size() - 1;
}

void accumulate(std::span<Transform> transforms, const Grid3d& grid, const FieldValues& fields,
                const FieldValues* bloch, double t_e, double t_h, double dt) {
  for (Transform& transform : transforms) {
    for (TransformBox& box : transform.boxes) {
      const bool e = box.field == Field::E;
      const int c = static_cast<int>(box.component);
      const double* field = e ? fields.e[c] : fields.h[c];
      const double* copy = bloch == nullptr ? nullptr : (e ? bloch->e[c] : bloch->h[c]);
      const std::uint64_t dy = box.y.extent();
      const auto rows = [&](std::uint64_t r) {
        const std::uint64_t cell =
            box.x.lo + grid.nx * (box.y.lo + r % dy + grid.ny * (box.z.lo + r / dy));
        return std::pair{field + cell, copy == nullptr ? nullptr : copy + cell};
      };
      accumulate_box(box, transform.frequencies, e ? t_e : t_h, dt, rows);
    }
  }
}

void accumulate_plane(std::span<Transform> transforms, std::span<const double>& samples, double t_e,
                      double t_h, double dt) {
  for (Transform& transform : transforms) {
    for (TransformBox& box : transform.boxes) {
      const std::uint64_t dx = box.x.extent();
      const std::uint64_t count = dx * box.y.extent() * box.z.extent();
      QL_ASSERT(samples.size() >= count, "the blocked step's record holds the values of every box");
      const double* slice = samples.data();
      samples = samples.subspan(count);
      const auto rows = [&](std::uint64_t r) {
        return std::pair{slice + r * dx, static_cast<const double*>(nullptr)};
      };
      accumulate_box(box, transform.frequencies, box.field == Field::E ? t_e : t_h, dt, rows);
    }
  }
}

std::optional<std::complex<double>> transform_value(const Transform& transform, Field field,
                                                    Axis component,
                                                    const std::array<std::uint64_t, 3>& cell,
                                                    std::size_t m) {
  QL_ASSERT(m < transform.frequencies.size(),
            fmt::format("no frequency {}", numbers::integer(std::uint64_t{m})));
  for (const TransformBox& box : transform.boxes) {
    if (box.field != field || box.component != component) continue;
    if (!box.contains(cell[0], cell[1], cell[2])) continue;
    return box.values[box.index(m, cell[0], cell[1], cell[2])];
  }
  return std::nullopt;
}

}  // namespace fdtd::monitors
