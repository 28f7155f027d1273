// Mode fields at the cell centres from the nodal transverse H.
#include "mode/fields.h"

namespace mode::vector {
namespace {

bool same_nodes(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

std::vector<double> centres(const std::vector<double>& nodes) {
  std::vector<double> c;
  c.reserve(nodes.size() - 1);
  for (std::size_t i = 0; i + 1 < nodes.size(); ++i) c.push_back((nodes[i] + nodes[i + 1]) / 2.0);
  return c;
}

}  // namespace

core::Result<ModeFields> mode_fields(const VectorMode& mode, const CrossSection& cross_section) {
  if (!same_nodes(mode.x_nodes, cross_section.x_nodes) ||
      !same_nodes(mode.y_nodes, cross_section.y_nodes)) {
    return error::Error{error::InvalidValue{"fields", "the mode was found on another grid"}};
  }
  const Complex i_unit(0.0, 1.0);
  const Complex beta = std::sqrt(mode.eigenvalue);
  const double k0 = mode.k0;
  const std::size_t nx = cross_section.nx();
  const std::size_t ny = cross_section.ny();
  const std::size_t cx = nx - 1;
  const std::size_t cy = ny - 1;
  ModeFields f{.x_centres = centres(cross_section.x_nodes),
               .y_centres = centres(cross_section.y_nodes),
               .area = std::vector<double>(cx * cy),
               .e = std::vector<std::array<Complex, 3>>(cx * cy),
               .h = std::vector<std::array<Complex, 3>>(cx * cy)};
  const auto& xn = cross_section.x_nodes;
  const auto& yn = cross_section.y_nodes;

  // First pass: H at the centres, Hz from ∇·H = 0 and Ez from Ampère's law.
  for (std::size_t ix = 0; ix < cx; ++ix) {
    const double dx = xn[ix + 1] - xn[ix];
    for (std::size_t iy = 0; iy < cy; ++iy) {
      const double dy = yn[iy + 1] - yn[iy];
      const std::size_t n00 = ny * ix + iy;
      const std::size_t n01 = n00 + 1;
      const std::size_t n10 = n00 + ny;
      const std::size_t n11 = n10 + 1;
      struct Averages {
        Complex centre, ddx, ddy;
      };
      const auto averages = [&](const std::vector<Complex>& g) {
        return Averages{(g[n00] + g[n01] + g[n10] + g[n11]) / 4.0,
                        ((g[n10] + g[n11]) - (g[n00] + g[n01])) / 2.0 / dx,
                        ((g[n01] + g[n11]) - (g[n00] + g[n10])) / 2.0 / dy};
      };
      const Averages hx = averages(mode.hx);
      const Averages hy = averages(mode.hy);
      const std::size_t cell = cy * ix + iy;
      const Complex zz = cross_section.cells[cell].zz;
      f.h[cell] = {hx.centre, hy.centre, (hx.ddx + hy.ddy) * (i_unit / beta)};
      f.e[cell][2] = (hy.ddx - hx.ddy) * (i_unit / (k0 * zz));
      f.area[cell] = dx * dy;
    }
  }
  // Second pass: Ex and Ey from Faraday's law with the differences of Ez between centres.
  for (std::size_t ix = 0; ix < cx; ++ix) {
    const std::size_t px = ix > 0 ? ix - 1 : 0;
    const std::size_t qx = std::min(ix + 1, cx - 1);
    for (std::size_t iy = 0; iy < cy; ++iy) {
      const std::size_t py = iy > 0 ? iy - 1 : 0;
      const std::size_t qy = std::min(iy + 1, cy - 1);
      const std::size_t cell = cy * ix + iy;
      Complex dez_dx(0.0);
      if (qx != px) {
        dez_dx =
            (f.e[cy * qx + iy][2] - f.e[cy * px + iy][2]) / (f.x_centres[qx] - f.x_centres[px]);
      }
      Complex dez_dy(0.0);
      if (qy != py) {
        dez_dy =
            (f.e[cy * ix + qy][2] - f.e[cy * ix + py][2]) / (f.y_centres[qy] - f.y_centres[py]);
      }
      const Complex hx = f.h[cell][0];
      const Complex hy = f.h[cell][1];
      f.e[cell][0] = (k0 * hy - i_unit * dez_dx) / beta;
      f.e[cell][1] = (-k0 * hx - i_unit * dez_dy) / beta;
    }
  }
  return f;
}

core::Result<ModeRecord> fields_map_step(const VectorMode& mode,
                                         const CrossSection& cross_section) {
  QL_ASSIGN_OR_RETURN(const ModeFields f, mode_fields(mode, cross_section));
  const std::size_t cx = f.x_centres.size();
  const std::size_t cy = f.y_centres.size();
  ModeRecord record;
  record.effective_index = effective_index(mode);
  record.te_fraction = te_fraction(mode);
  std::array<std::vector<Complex>*, 3> e_out = {&record.ex, &record.ey, &record.ez};
  std::array<std::vector<Complex>*, 3> h_out = {&record.hx, &record.hy, &record.hz};
  for (std::size_t c = 0; c < 3; ++c) {
    e_out[c]->reserve(cx * cy);
    h_out[c]->reserve(cx * cy);
    for (std::size_t iy = 0; iy < cy; ++iy) {
      for (std::size_t ix = 0; ix < cx; ++ix) {
        e_out[c]->push_back(fields::e(f, ix, iy, c));
        h_out[c]->push_back(fields::h(f, ix, iy, c));
      }
    }
  }
  record.x_um = f.x_centres;
  record.y_um = f.y_centres;
  return record;
}

}  // namespace mode::vector

namespace mode::fields {
namespace {

std::size_t cell_index(const vector::ModeFields& fields, std::size_t ix, std::size_t iy,
                       std::size_t component) {
  QL_ASSERT(component < 3, "a field component is 0, 1 or 2");
  QL_ASSERT(ix < fields.x_centres.size() && iy < fields.y_centres.size(),
            "a field is read at a cell inside the window");
  return fields.y_centres.size() * ix + iy;
}

}  // namespace

std::complex<double> e(const vector::ModeFields& fields, std::size_t ix, std::size_t iy,
                       std::size_t component) {
  return fields.e[cell_index(fields, ix, iy, component)][component];
}

std::complex<double> h(const vector::ModeFields& fields, std::size_t ix, std::size_t iy,
                       std::size_t component) {
  return fields.h[cell_index(fields, ix, iy, component)][component];
}

}  // namespace mode::fields
