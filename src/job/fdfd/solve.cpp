// One wavelength of an fdfd task: effective indices, the 2-D problem, its ports and S-matrix.
#include "job/fdfd/internal/solve.h"

#include <cmath>
#include <limits>
#include <utility>

#include "core/assert.h"
#include "core/memory.h"
#include "core/numbers.h"
#include "material/dataset.h"
#include "mode/slab.h"

namespace job::fdfd {
namespace {

// How far under and over the task's layer the slab's cladding samples are taken (µm).
constexpr double kSampleOffset_um = 1e-6;

error::Error invalid(std::string_view what, std::string reason) {
  return error::Error{error::InvalidValue{what, std::move(reason)}};
}

// The permittivity of the material at (x, y, z) at λ, inside the material's validity range.
core::Result<Complex> permittivity_at(const stack::Structure& structure, double x, double y,
                                      double z, double wavelength_um) {
  const material::Dataset& dataset = structure.material_at(x, y, z);
  return dataset.permittivity_checked(wavelength_um);
}

}  // namespace

ColumnKey column_key(const stack::Structure& structure, double x_um, double y_um) {
  const std::size_t layers = structure.stack().layers.size();
  QL_ASSERT(layers <= 64, "a column key holds one bit for each of at most 64 layers");
  ColumnKey key = 0;
  for (std::size_t i = 0; i < layers; ++i) {
    for (const geometry::Shape& shape : structure.shapes(i)) {
      if (shape.contains(x_um, y_um)) {
        key |= ColumnKey{1} << i;
        break;
      }
    }
  }
  return key;
}

double principal_index(Complex eps) {
  if (eps.imag() == 0) return eps.real() >= 0 ? std::sqrt(eps.real()) : 0.0;
  const double root = std::sqrt(std::abs(eps));
  const double half = std::atan2(eps.imag(), eps.real()) / 2;
  const double n = root * std::cos(half);
  return root * std::sin(half) < 0 ? -n : n;
}

core::Result<double> column_index(const Plan& plan, double x_um, double y_um,
                                  double wavelength_um) {
  const double zb = plan.layer_z_um[0];
  const double zt = plan.layer_z_um[1];
  const stack::Structure& s = plan.structure;
  QL_ASSIGN_OR_RETURN(const Complex below,
                      permittivity_at(s, x_um, y_um, zb - kSampleOffset_um, wavelength_um));
  QL_ASSIGN_OR_RETURN(const Complex core,
                      permittivity_at(s, x_um, y_um, (zb + zt) / 2, wavelength_um));
  QL_ASSIGN_OR_RETURN(const Complex above,
                      permittivity_at(s, x_um, y_um, zt + kSampleOffset_um, wavelength_um));
  const double n_below = principal_index(below);
  const double n_core = principal_index(core);
  const double n_above = principal_index(above);
  // fmax ignores a NaN one of the two.
  if (!(n_core > std::fmax(n_below, n_above))) return n_core;
  QL_ASSIGN_OR_RETURN(const mode::slab::Slab slab,
                      mode::slab::check(n_below, n_core, n_above, zt - zb));
  QL_ASSIGN_OR_RETURN(const std::vector<mode::slab::SlabMode> modes,
                      mode::slab::modes(slab, plan.polarization, wavelength_um));
  return modes.empty() ? n_core : modes.front().effective_index;
}

std::optional<double> IndexCache::find(ColumnKey key) const {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) return indices_[i];
  }
  return std::nullopt;
}

void IndexCache::add(ColumnKey key, double index) {
  keys_.push_back(key);
  indices_.push_back(index);
}

core::Result<IndexCache> centre_indices(const Plan& plan, double wavelength_um) {
  const ::fdfd::Grid2d& g = plan.grid;
  IndexCache cache;
  for (std::uint64_t iy = 0; iy < g.ny; ++iy) {
    const double y = g.y0 + (static_cast<double>(iy) + 0.5) * g.dy;
    for (std::uint64_t ix = 0; ix < g.nx; ++ix) {
      const double x = g.x0 + (static_cast<double>(ix) + 0.5) * g.dx;
      const ColumnKey key = column_key(plan.structure, x, y);
      if (cache.find(key)) continue;
      QL_ASSIGN_OR_RETURN(const double index, column_index(plan, x, y, wavelength_um));
      cache.add(key, index);
    }
  }
  return cache;
}

double SamplePermittivity::operator()(double x_um, double y_um) const {
  const ColumnKey key = column_key(plan->structure, x_um, y_um);
  if (const std::optional<double> index = cache->find(key)) return *index * *index;
  if (failure->has_value()) return std::numeric_limits<double>::quiet_NaN();
  core::Result<double> index = column_index(*plan, x_um, y_um, wavelength_um);
  if (!index.ok()) {
    *failure = std::move(index).error();
    return std::numeric_limits<double>::quiet_NaN();
  }
  cache->add(key, index.value());
  return index.value() * index.value();
}

core::Result<void> check_memory(const ::fdfd::Grid2d& grid, double obtainable_bytes) {
  // In doubles: nx·ny·5000 can pass 2^64 for grids no check has refused yet.
  const double need = static_cast<double>(grid.nx) * static_cast<double>(grid.ny) *
                      static_cast<double>(kBytesPerUnknown);
  if (need <= obtainable_bytes) {
    memory::note_need("the fdfd factorisation of " + numbers::integer(grid.nx) + " x " +
                          numbers::integer(grid.ny) + " cells",
                      need, obtainable_bytes);
    return {};
  }
  return invalid("fdfd grid", numbers::integer(grid.nx) + " x " + numbers::integer(grid.ny) +
                                  " cells need about " + memory::gigabytes(need) +
                                  " GB to factorise, " +
                                  memory::more_than_obtainable(obtainable_bytes) +
                                  ": take a larger step_nm or a smaller window");
}

core::Result<WavelengthSolve> s_matrix_2d(const Plan& plan, double wavelength_um,
                                          const ::fdfd::Problem* template_problem,
                                          std::optional<backend::StopCheck> stop) {
  if (template_problem == nullptr) QL_TRY(check_memory(plan.grid, memory::obtainable_bytes()));
  QL_ASSIGN_OR_RETURN(IndexCache centres, centre_indices(plan, wavelength_um));
  const SamplePermittivity sample{.plan = &plan,
                                  .wavelength_um = wavelength_um,
                                  .cache = std::make_shared<IndexCache>(std::move(centres)),
                                  .failure = std::make_shared<std::optional<error::Error>>()};
  core::Result<::fdfd::Problem> built =
      template_problem != nullptr
          ? ::fdfd::Problem::with_backend(*template_problem, wavelength_um, sample, stop)
          : ::fdfd::Problem::with_backend_choice(plan.grid, plan.field_polarization(),
                                                 wavelength_um, sample, plan.boundaries,
                                                 plan.solver, stop);
  // A column that failed while sampling is the cause of whatever the build made of its NaN.
  if (sample.failure->has_value()) return std::move(**sample.failure);
  if (!built.ok()) return std::move(built).error();
  ::fdfd::Problem problem = std::move(built).value();
  QL_ASSIGN_OR_RETURN(std::vector<::fdfd::ports::Port> ports,
                      collect_ports(problem, plan.boundaries, plan.task.port));
  QL_ASSIGN_OR_RETURN(std::vector<std::vector<Complex>> s, ::fdfd::ports::s_matrix(problem, ports));
  return WavelengthSolve{
      .problem = std::move(problem), .ports = std::move(ports), .s = std::move(s)};
}

std::vector<double> effective_indices(std::span<const ::fdfd::ports::Port> ports) {
  std::vector<double> out;
  out.reserve(ports.size());
  for (const ::fdfd::ports::Port& port : ports) out.push_back(port.mode.beta.real() / port.mode.k0);
  return out;
}

}  // namespace job::fdfd
