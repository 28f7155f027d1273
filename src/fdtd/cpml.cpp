// CPML grading, slabs and the kernel state of both fields.
#include "fdtd/cpml.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace fdtd {

CpmlPart CpmlState::for_field(const Grid3d& grid, Field field, NeighbourTables neighbours,
                              AxisTables inv_steps) {
  return CpmlPart{.neighbours = std::move(neighbours),
                  .inv_steps = std::move(inv_steps),
                  .row = std::vector<double>(grid.nx, 0.0),
                  .field = field};
}

CpmlGrade cpml_grade(const AxisProfile& p, double t) {
  const auto low = static_cast<double>(p.low);
  const auto high = static_cast<double>(p.high);
  const auto n = static_cast<double>(p.n);
  double w = 0;
  double thickness = 0;
  if (p.low > 0 && t < low) {
    w = (low - t) / low;
    thickness = p.d * low;
  } else if (p.high > 0 && t > n - high) {
    w = (t - (n - high)) / high;
    thickness = p.d * high;
  } else {
    return {.sigma = 0, .kappa = 1};
  }
  const double g = std::pow(std::clamp(w, 0.0, 1.0), p.cpml.order);
  const double sigma_max =
      p.cpml.sigma ? *p.cpml.sigma
                   : -(p.cpml.order + 1) * std::log(p.cpml.reflection) / (2 * thickness);
  return {.sigma = sigma_max * g, .kappa = 1 + (p.cpml.kappa - 1) * g};
}

std::pair<double, double> cpml_coefficients(const AxisProfile& p, double offset,
                                            std::uint64_t index) {
  const auto [sigma, kappa] = cpml_grade(p, static_cast<double>(index) + offset);
  const double alpha = p.cpml.alpha;
  const double b = std::exp(-(sigma / kappa + alpha) * p.dt);
  double c = 0;
  if (sigma > 0 && kappa * kappa * alpha + kappa * sigma > 0) {
    c = sigma * (b - 1) / (kappa * (sigma + kappa * alpha));
  }
  return {b, c};
}

CpmlProfiles cpml_profiles(const Grid3d& grid, const Boundaries& boundaries, double dt) {
  CpmlProfiles out;
  for (int a = 0; a < 3; ++a) {
    out.inv_kappa_e[a].assign(grid.n(a), 1.0);
    out.inv_kappa_h[a].assign(grid.n(a), 1.0);
  }
  const std::size_t cells = static_cast<std::size_t>(grid.nx * grid.ny * grid.nz);
  for (int a = 0; a < 3; ++a) {
    const auto* closed = std::get_if<Closed>(&boundaries.axis(a));
    if (closed == nullptr) continue;
    const AxisProfile profile{.low = closed->low,
                              .high = closed->high,
                              .n = grid.n(a),
                              .d = grid.d(a),
                              .cpml = boundaries.cpml,
                              .dt = dt};
    for (std::uint64_t j = 0; j < profile.n; ++j) {
      out.inv_kappa_e[a][j] = 1 / cpml_grade(profile, static_cast<double>(j)).kappa;
      out.inv_kappa_h[a][j] = 1 / cpml_grade(profile, static_cast<double>(j) + 0.5).kappa;
    }
    const std::pair<std::uint64_t, std::uint64_t> ends[2] = {
        {0, closed->low}, {profile.n - closed->high, closed->high}};
    for (const auto& [start, count] : ends) {
      if (count == 0) continue;
      for (const Field field : {Field::E, Field::H}) {
        const double offset = field == Field::E ? 0.0 : 0.5;
        std::vector<double> b(count);
        std::vector<double> c(count);
        for (std::uint64_t l = 0; l < count; ++l) {
          std::tie(b[l], c[l]) = cpml_coefficients(profile, offset, start + l);
        }
        const std::size_t box = cells / grid.n(a) * count;
        for (const int component : {(a + 1) % 3, (a + 2) % 3}) {
          out.slabs.push_back(CpmlSlab{.b = b,
                                       .c = c,
                                       .psi = std::vector<double>(box, 0.0),
                                       .start = start,
                                       .count = count,
                                       .field = field,
                                       .component = static_cast<std::uint8_t>(component),
                                       .axis = static_cast<Axis>(a)});
        }
      }
    }
  }
  return out;
}

NeighbourTables neighbour_offsets(const Grid3d& grid, const Boundaries& boundaries, Field field) {
  NeighbourTables tables;
  for (int a = 0; a < 3; ++a) {
    const std::uint64_t n = grid.n(a);
    const auto stride = static_cast<std::int64_t>(grid.stride(a));
    const bool periodic = std::holds_alternative<Periodic>(boundaries.axis(a));
    const auto last = static_cast<std::int64_t>(n - 1);
    auto& table = tables[a];
    table.resize(n);
    for (std::uint64_t p = 0; p < n; ++p) {
      if (field == Field::H) {
        if (p + 1 < n) {
          table[p] = stride;
        } else if (periodic) {
          table[p] = -last * stride;
        }
      } else {
        if (p > 0) {
          table[p] = -stride;
        } else if (periodic) {
          table[p] = last * stride;
        }
      }
    }
  }
  return tables;
}

AxisTables inverse_steps(const Grid3d& grid, const AxisTables& profiles) {
  AxisTables steps;
  for (int a = 0; a < 3; ++a) {
    const double d = grid.d(a);
    steps[a].reserve(profiles[a].size());
    for (const double v : profiles[a]) steps[a].push_back(v / d);
  }
  return steps;
}

}  // namespace fdtd
