// One wavelength of an fdfd task: the window's permittivity by the effective-index method, the
// 2-D problem built and factorised, its port modes and its S-matrix.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/error.h"
#include "core/result.h"
#include "fdfd/ports.h"
#include "fdfd/problem.h"
#include "job/fdfd/plan.h"

namespace job::fdfd {

using Complex = std::complex<double>;

// The bytes one unknown of a factorised problem is taken to need: the estimate that sizes the
// parallel batches of a sweep and that a first factorisation is held against the memory this
// process can get. fdfd_s_parameters of a straight guide on 160,000 and 640,000 cells raised peak
// RSS by 2.8 kB a cell at both sizes, so this leaves room for the factors' n log n growth.
inline constexpr std::uint64_t kBytesPerUnknown = 5000;

// The layers of the stack that have a shape at a point, one bit per layer in stack order (layer 0
// the lowest bit). Points with equal keys have the same material at every height.
using ColumnKey = std::uint64_t;

// The key of the column through (x, y).
ColumnKey column_key(const stack::Structure& structure, double x_um, double y_um);

// The effective index of the column through (x, y) at λ: the three samples under, in and over the
// task's layer reduced to a slab whose fundamental mode's index it is; the layer's own index when
// the layer doesn't guide (no higher index than its neighbours, or no mode). Errors: the
// OutsideValidity of a sampled material, the slab's InvalidValue "slab".
core::Result<double> column_index(const Plan& plan, double x_um, double y_um, double wavelength_um);

// The real part of the square root of ε whose imaginary part is not negative.
double principal_index(Complex permittivity);

// Keys met so far with their effective indices, in the order first met. One cache serves one
// problem's sampling, which calls it from one thread at a time.
class IndexCache {
 public:
  // The index of `key`, or none.
  std::optional<double> find(ColumnKey key) const;
  void add(ColumnKey key, double index);
  std::size_t size() const { return keys_.size(); }

 private:
  std::vector<ColumnKey> keys_;
  std::vector<double> indices_;
};

// The cache of every key met at a cell centre, rows outer and columns inner; the first failure.
core::Result<IndexCache> centre_indices(const Plan& plan, double wavelength_um);

// The problem's permittivity n_eff² at a sample point. A key no centre showed (a shape narrower
// than a cell) has its own column solved on first use, so no sample takes another column's index;
// the first failure of such a solve is kept in `failure` and the sample returns NaN, which stops
// the problem's build before it factorises.
struct SamplePermittivity {
  const Plan* plan;
  double wavelength_um;
  std::shared_ptr<IndexCache> cache;
  std::shared_ptr<std::optional<error::Error>> failure;

  double operator()(double x_um, double y_um) const;
};

// Refuses, before a first factorisation, a grid whose estimated need (kBytesPerUnknown a cell)
// exceeds `obtainable_bytes` (memory::obtainable_bytes, infinite when unknown): InvalidValue
// "fdfd grid" naming both.
core::Result<void> check_memory(const ::fdfd::Grid2d& grid, double obtainable_bytes);

// One wavelength solved: the factorised problem (the template of later wavelengths), the port
// modes in task order and the S-matrix (row = receiving port).
struct WavelengthSolve {
  ::fdfd::Problem problem;
  std::vector<::fdfd::ports::Port> ports;
  std::vector<std::vector<Complex>> s;
};

// Solves one wavelength λ (positive and finite: the caller checks it). Without a template the
// direct solver is resolved for this problem and its memory need is checked first; with one, the
// template's grid, boundaries and analysed solver are reused. With `stop`, the factorisation asks
// it as it goes and fails with backend::stopped_error() once it answers true.
core::Result<WavelengthSolve> s_matrix_2d(const Plan& plan, double wavelength_um,
                                          const ::fdfd::Problem* template_problem = nullptr,
                                          std::optional<backend::StopCheck> stop = std::nullopt);

// Re β / k0 of each port's mode, in order.
std::vector<double> effective_indices(std::span<const ::fdfd::ports::Port> ports);

}  // namespace job::fdfd
