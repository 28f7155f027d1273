// The sparse LU of the sparse linear-algebra library: a COLAMD symbolic analysis shared by any
// number of numeric factorisations of matrices with the analysed pattern, and their solves.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/memory.h"
#include "core/result.h"
#include "sparse/csc.h"
#include "sparse/dense_library.h"

namespace sparse {

// The `what` of every failure of the library LU; the reason is the library's own description of
// the failure, which callers quote inside their own messages.
inline constexpr std::string_view kLibraryLuWhat = "sparse LU";

// The library's symbolic LU structure of one square pattern: the COLAMD column order (dense-row
// and dense-column thresholds 0.5, aggressive absorption) post-ordered along the column
// elimination tree, and that tree. Immutable; shared by the factorisations made on it.
class LuSymbolic {
 public:
  struct Impl;
  explicit LuSymbolic(std::unique_ptr<Impl> impl);
  ~LuSymbolic();
  LuSymbolic(const LuSymbolic&) = delete;
  LuSymbolic& operator=(const LuSymbolic&) = delete;

  std::size_t n() const;
  // column_order()[k] is the column of the matrix eliminated k-th.
  std::vector<std::size_t> column_order() const;
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The symbolic LU analysis of the pattern of `a` (its values are not read and may be absent). Fails
// with an `InvalidValue` of `kMatrixWhat` when `a` is malformed, and of `kLibraryLuWhat` when it is
// not square, too large for the library's 32-bit indices, or the library fails.
core::Result<std::shared_ptr<const LuSymbolic>> colamd_order(const CscView& a);

// Whether a solve uses the matrix or its transpose (never the conjugate transpose).
enum class LuTranspose { kNo, kYes };

// The library's numeric LU (partial pivoting) of one matrix. Immutable after creation: any number
// of solves may run on it at once, from any threads.
class LuFactors {
 public:
  struct Impl;
  explicit LuFactors(std::unique_ptr<Impl> impl);
  ~LuFactors();
  LuFactors(LuFactors&&) noexcept;
  LuFactors& operator=(LuFactors&&) noexcept;

  std::size_t n() const;
  // Number of entries of L and U as the library stores them (its supernodes of L hold the
  // diagonal blocks of U).
  std::size_t factor_entries() const;
  // Whether the factors are real (made by `lu_factorize_real`); a complex right-hand side is then
  // solved as its real and imaginary parts.
  bool is_real() const;

  // Solves A x = b (or Aᵀ x = b). Fails with an `InvalidValue` of `kLibraryLuWhat` when b's length
  // is not n.
  core::Result<std::vector<Complex>> solve(std::span<const Complex> b,
                                           LuTranspose transpose = LuTranspose::kNo) const;
  core::Result<std::vector<Complex>> solve_transposed(std::span<const Complex> b) const {
    return solve(b, LuTranspose::kYes);
  }
  // Solves in place for the column-major n × (block.size() / n) block of right-hand sides; fails
  // when the block's size is not a multiple of n.
  core::Result<void> solve_in_place(std::span<Complex> block, LuTranspose transpose) const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Factorises `a`, whose pattern must be exactly the analysed one. Fails with an `InvalidValue` of
// `kLibraryLuWhat` when the pattern differs, when a pivot is exactly zero (the matrix is singular)
// or when the library runs out of memory.
core::Result<LuFactors> lu_factorize(std::shared_ptr<const LuSymbolic> symbolic, const CscView& a);

// The same factorisation in real arithmetic, for a matrix whose values all have a zero imaginary
// part: half the memory and a quarter of the flops of the complex one, with the same pivots. Fails
// as `lu_factorize` does, and with an `InvalidValue` of `kLibraryLuWhat` when a value is not real.
core::Result<LuFactors> lu_factorize_real(std::shared_ptr<const LuSymbolic> symbolic,
                                          const CscView& a);

// What a search that factorises with the library LU on its caller's thread, and calls no other
// dense routine, has the dense library map: a buffer for its caller where the library's dense
// calls go to OpenBLAS (lu_library_maps_blas_buffers), else nothing.
memory::Work library_lu_work();

// Whether every value of `a` has a zero imaginary part.
bool has_real_values(const CscView& a);

}  // namespace sparse

namespace sparse {

// The library's own name, version text and licence word, as the direct solver over it describes
// itself.
inline constexpr std::string_view kLibraryLuName = "superlu";
std::string_view library_lu_version();
inline constexpr std::string_view kLibraryLuLicence = "BSD-3-Clause";

}  // namespace sparse
