// Checks of the vector solver's cross-sections, the clamped cell lookup and graded node lists.
#include "mode/cross_section.h"

#include <algorithm>
#include <cmath>

#include "core/numbers.h"

namespace mode::vector {
namespace {

error::Error cross_section_error(std::string reason) {
  return error::InvalidValue{"cross-section", std::move(reason)};
}

std::string count_text(std::size_t n) { return numbers::integer(static_cast<std::uint64_t>(n)); }

core::Result<void> check_nodes(const std::vector<double>& nodes, const char* axis) {
  if (nodes.size() < 3) {
    return cross_section_error(std::string("needs at least 3 nodes along ") + axis + ", got " +
                               count_text(nodes.size()));
  }
  const std::string unordered =
      std::string("the ") + axis + " nodes must be finite and strictly increasing";
  for (const double x : nodes) {
    if (!std::isfinite(x)) return cross_section_error(unordered);
  }
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    if (!(nodes[i] > nodes[i - 1])) return cross_section_error(unordered);
  }
  return {};
}

bool finite(Complex z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

bool off_diagonal(const Cell& c) { return std::abs(c.xy) > 0.0 || std::abs(c.yx) > 0.0; }

// Beyond this many nodes a grid is taken for a mistake in its step, not a request.
constexpr double kMostNodes = 1.0e6;

error::Error grid_error(std::string reason) {
  return error::InvalidValue{"grid", std::move(reason)};
}

}  // namespace

core::Result<CrossSection> check_cross_section(std::vector<double> x_nodes,
                                               std::vector<double> y_nodes,
                                               std::vector<Cell> cells) {
  QL_TRY(check_nodes(x_nodes, "x"));
  QL_TRY(check_nodes(y_nodes, "y"));
  const std::size_t needed = (x_nodes.size() - 1) * (y_nodes.size() - 1);
  if (cells.size() != needed) {
    return cross_section_error("needs " + count_text(needed) + " cells, got " +
                               count_text(cells.size()));
  }
  for (const Cell& c : cells) {
    if (!finite(c.xx) || !finite(c.xy) || !finite(c.yx) || !finite(c.yy) || !finite(c.zz)) {
      return cross_section_error("every permittivity must be finite");
    }
  }
  return CrossSection{.x_nodes = std::move(x_nodes),
                      .y_nodes = std::move(y_nodes),
                      .cells = std::move(cells),
                      .pml = {},
                      .walls = {}};
}

core::Result<CrossSection> check_walls(CrossSection cross_section, Walls walls) {
  const std::size_t cx = cross_section.nx() - 1;
  const std::size_t cy = cross_section.ny() - 1;
  const auto column_off_diagonal = [&](std::size_t ix) {
    for (std::size_t iy = 0; iy < cy; ++iy) {
      if (off_diagonal(cross_section.cells[cy * ix + iy])) return true;
    }
    return false;
  };
  const auto row_off_diagonal = [&](std::size_t iy) {
    for (std::size_t ix = 0; ix < cx; ++ix) {
      if (off_diagonal(cross_section.cells[cy * ix + iy])) return true;
    }
    return false;
  };
  const struct {
    const char* name;
    Wall wall;
    bool off_diagonal;
  } sides[] = {{"west", walls.west, column_off_diagonal(0)},
               {"east", walls.east, column_off_diagonal(cx - 1)},
               {"south", walls.south, row_off_diagonal(0)},
               {"north", walls.north, row_off_diagonal(cy - 1)}};
  for (const auto& side : sides) {
    if (side.wall != Wall::kZero && side.off_diagonal) {
      return cross_section_error(std::string("a wall on the ") + side.name +
                                 " edge needs the cells beside it to have ε_xy = ε_yx = 0");
    }
  }
  cross_section.walls = walls;
  return cross_section;
}

core::Result<CrossSection> check_pml(CrossSection cross_section, Pml pml) {
  const auto fine = [](double v) { return std::isfinite(v) && !(v < 0.0); };
  if (!fine(pml.west) || !fine(pml.east) || !fine(pml.south) || !fine(pml.north) ||
      !fine(pml.strength)) {
    return error::Error{
        error::InvalidValue{"PML", "thicknesses and strength must be finite and not negative"}};
  }
  const auto& x = cross_section.x_nodes;
  const auto& y = cross_section.y_nodes;
  if (pml.west + pml.east >= x.back() - x.front() ||
      pml.south + pml.north >= y.back() - y.front()) {
    return error::Error{error::InvalidValue{"PML", "the layers are thicker than the window"}};
  }
  const Walls& w = cross_section.walls;
  const struct {
    const char* name;
    Wall wall;
    double thickness;
  } sides[] = {{"west", w.west, pml.west},
               {"east", w.east, pml.east},
               {"south", w.south, pml.south},
               {"north", w.north, pml.north}};
  for (const auto& side : sides) {
    if (side.wall != Wall::kZero && side.thickness > 0.0) {
      return error::Error{error::InvalidValue{
          "PML", std::string("the ") + side.name + " edge has a mirror wall; a PML needs it open"}};
    }
  }
  cross_section.pml = pml;
  return cross_section;
}

Cell cell_at(const CrossSection& cross_section, std::ptrdiff_t ix, std::ptrdiff_t iy) {
  const auto cx = static_cast<std::ptrdiff_t>(cross_section.nx()) - 1;
  const auto cy = static_cast<std::ptrdiff_t>(cross_section.ny()) - 1;
  QL_ASSERT(cx >= 1 && cy >= 1, "a cross-section has at least one cell along each axis");
  const std::ptrdiff_t i = std::clamp<std::ptrdiff_t>(ix, 0, cx - 1);
  const std::ptrdiff_t j = std::clamp<std::ptrdiff_t>(iy, 0, cy - 1);
  return cross_section.cells[static_cast<std::size_t>(cy * i + j)];
}

core::Result<std::vector<double>> graded_nodes(double a, double b, double box_low, double box_high,
                                               double h, double growth, double maximum,
                                               std::span<const double> fixed_points) {
  if (!(std::isfinite(a) && std::isfinite(b) && a < b)) {
    return grid_error("graded nodes need finite ends a < b, got " + numbers::plain(a) + " and " +
                      numbers::plain(b));
  }
  if (!(h > 0.0 && std::isfinite(h) && std::isfinite(growth) && growth >= 0.0)) {
    return grid_error(
        "graded nodes need a positive, finite spacing h and a finite growth of at least 0, got "
        "h = " +
        numbers::plain(h) + " and growth = " + numbers::plain(growth));
  }
  const bool any_nan =
      std::isnan(maximum) || std::isnan(box_low) || std::isnan(box_high) ||
      std::any_of(fixed_points.begin(), fixed_points.end(), [](double p) { return std::isnan(p); });
  if (any_nan) {
    return grid_error("graded nodes need a maximum, a box and fixed points that are numbers");
  }
  // Every interval is at least h long except the last of each run, so this bounds the count.
  if ((b - a) / h + 2.0 * static_cast<double>(fixed_points.size() + 3) > kMostNodes) {
    return grid_error("a step of " + numbers::plain(h) + " um across " + numbers::plain(b - a) +
                      " um makes more than 1000000 nodes");
  }

  std::vector<double> breakpoints;
  for (const double p : {box_low, box_high}) {
    if (p > a && p < b) breakpoints.push_back(p);
  }
  for (const double p : fixed_points) {
    if (p > a && p < b) breakpoints.push_back(p);
  }
  breakpoints.push_back(b);
  if (breakpoints.size() >= 2) {
    std::sort(breakpoints.begin(), breakpoints.end());
    std::vector<double> thinned;
    for (const double p : breakpoints) {
      if (thinned.empty() || !(p - thinned.back() < 1e-12)) thinned.push_back(p);
    }
    breakpoints = std::move(thinned);
  }

  const double hmax = std::fmax(maximum, h);
  const auto local_step = [&](double t) {
    double d = 0.0;
    if (t < box_low) {
      d = box_low - t;
    } else if (t > box_high) {
      d = t - box_high;
    }
    return std::fmin(h + growth * d, hmax);
  };
  std::vector<double> nodes = {a};
  std::vector<double> run;
  for (const double v : breakpoints) {
    double t = nodes.back();
    run.clear();
    while (v - 1e-12 > t) {
      const double next = std::fmin(t + local_step(t), v);
      if (!(next > t)) {
        return grid_error("a step of " + numbers::plain(h) + " um no longer moves past " +
                          numbers::plain(t) + " um");
      }
      run.push_back(next);
      t = next;
    }
    if (run.size() >= 2) {
      double& q = run[run.size() - 2];
      const double p = run.size() == 2 ? nodes.back() : run[run.size() - 3];
      // A last interval shorter than half a step is evened out with the one before it.
      if (local_step(q) * 0.5 > v - q) q = (p + v) / 2.0;
    }
    nodes.insert(nodes.end(), run.begin(), run.end());
  }
  return nodes;
}

}  // namespace mode::vector
