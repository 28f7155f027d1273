// The dense kernels a front may run on in place of the dense library: strided matrix views and
// the table of operations a kernel provider implements.
#pragma once

#include <complex>
#include <cstddef>
#include <type_traits>
#include <vector>

namespace sparse::multifrontal {

// A rows × cols matrix over borrowed storage: element (i, j) is data[i·row_stride + j·col_stride].
// The fronts hand out column-major views (row stride 1); a provider must honour any strides.
template <class T>
struct BasicMatrixView {
  T* data = nullptr;
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::size_t row_stride = 1;
  std::size_t col_stride = 0;

  T& operator()(std::size_t i, std::size_t j) const {
    return data[i * row_stride + j * col_stride];
  }

  operator BasicMatrixView<const T>() const
    requires(!std::is_const_v<T>)
  {
    return {data, rows, cols, row_stride, col_stride};
  }
};

using MatrixView = BasicMatrixView<std::complex<double>>;
using ConstMatrixView = BasicMatrixView<const std::complex<double>>;

// Dense kernels that replace the dense library inside the fronts. No operation conjugates. Each
// receives the front's `parallel` flag: when false it must run on the calling thread; when true it
// may use the worker pool. Fronts of different supernodes call a provider concurrently, each call
// on its own matrices, so an implementation keeps no mutable state shared between calls. No
// operation throws.
class DenseKernels {
 public:
  virtual ~DenseKernels() = default;

  // dst += alpha · lhs · rhs, or alpha · lhs · rhsᵀ when `rhs_transposed`. With `lower_only`, dst
  // is square and only its lower triangle, diagonal included, is updated.
  virtual void matmul(MatrixView dst, ConstMatrixView lhs, ConstMatrixView rhs, bool rhs_transposed,
                      bool lower_only, std::complex<double> alpha, bool parallel) const = 0;
  // rhs (k × c) := L⁻¹ · rhs, L the unit lower triangle of the k × k block.
  virtual void solve_unit_lower(ConstMatrixView block, MatrixView rhs, bool parallel) const = 0;
  // rhs (r × k) := rhs · U⁻¹, U the upper triangle of the k × k block, diagonal included.
  virtual void solve_upper_right(ConstMatrixView block, MatrixView rhs, bool parallel) const = 0;
  // rhs (r × k) := rhs · L⁻ᵀ, L the unit lower triangle of the k × k block.
  virtual void solve_unit_lower_transpose_right(ConstMatrixView block, MatrixView rhs,
                                                bool parallel) const = 0;
  // Factors the square block in place into L · U (L unit lower, U upper) with row exchanges and
  // returns π: row i of L · U is row π[i] of the block before.
  virtual std::vector<std::size_t> lu_partial_pivot(MatrixView block, bool parallel) const = 0;
};

}  // namespace sparse::multifrontal
