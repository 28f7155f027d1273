// The level-2 kernels that the library LU's factorisation calls (triangular solve and
// matrix-vector product, real and complex), served by this module instead of OpenBLAS.
//
// OpenBLAS takes a 128 MiB work buffer from its table on every such call, and maps a new one for
// every thread inside it at once: factorisations running side by side on the pool then map a
// buffer each, for kernels that need none. The module exports the four routines under their
// Fortran names, so that the LU library, loaded as one of the module's own dependencies, binds to
// these. Whether it did is seen once, by a factorisation of a small dense block (see
// `lu_factorisation_maps_blas_buffers`); where the LU library was bound to OpenBLAS's routines
// before the module was loaded, they serve as before and their buffers are promised as before.
//
// Each routine keeps the reference BLAS's semantics: every argument form, negative strides, the
// quick returns, and an invalid argument reported through `xerbla_`. The forms the factorisation
// calls (untransposed, unit strides) work on up to eight columns at a time, as OpenBLAS's kernels
// do, and so don't skip a zero value of x as the reference's loops do.
#include "sparse/internal/level2.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/complex_products.h"
#include "core/cpu.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

extern "C" void xerbla_(const char* name, const int* info, std::size_t name_length);

namespace sparse::detail {

namespace {

using Complex = std::complex<double>;

thread_local std::size_t calls_here = 0;

char upper(const char* c) { return (*c >= 'a' && *c <= 'z') ? char(*c - 'a' + 'A') : *c; }

void report(const char* name, int info) { xerbla_(name, &info, 6); }

// The first element of a vector of `n` values `inc` apart: the last in memory when `inc` < 0.
std::ptrdiff_t start(int n, int inc) { return inc < 0 ? std::ptrdiff_t(1 - n) * inc : 0; }

template <typename T>
T conj_if(T v, bool conj) {
  if constexpr (std::is_same_v<T, Complex>) {
    return conj ? std::conj(v) : v;
  } else {
    (void)conj;
    return v;
  }
}

// y[i] += t·a[i] for i < rows, unit strides.
template <typename T>
void add_scaled(const T* __restrict a, T t, T* __restrict y, std::size_t rows) {
  if constexpr (std::is_same_v<T, Complex>) {
    core::products::add_products(a, t, y, rows);
  } else {
    for (std::size_t i = 0; i < rows; ++i) y[i] += t * a[i];
  }
}

#if defined(__x86_64__)
// The rows from `first` on of the updates below, left over from their wide registers.
template <int K>
void add_tail(const Complex* a0, std::size_t ld, const Complex* t, Complex* y, std::size_t first,
              std::size_t rows) {
  for (int j = 0; first < rows && j < K; ++j) {
    core::products::add(a0 + first + std::size_t(j) * ld, t[j], y + first, rows - first);
  }
}

// y[i] += Σ_{j<K} a_j[i]·t[j] with fused multiply-adds, two complex values a register: the real
// parts of the factors multiply each column as it is, the imaginary parts the column with its two
// halves swapped, in two sums that one addsub then combines into
// (Σ a_re t_re − Σ a_im t_im, Σ a_im t_re + Σ a_re t_im).
template <int K>
[[gnu::target("avx2,fma")]] void add_scaled_fma(const Complex* __restrict a0, std::size_t ld,
                                                const Complex* t, Complex* __restrict y,
                                                std::size_t rows) {
  const double* column[K];
  __m256d re[K], im[K];
  for (int j = 0; j < K; ++j) {
    column[j] = reinterpret_cast<const double*>(a0 + std::size_t(j) * ld);
    re[j] = _mm256_set1_pd(t[j].real());
    im[j] = _mm256_set1_pd(t[j].imag());
  }
  auto* yd = reinterpret_cast<double*>(y);
  std::size_t i = 0;
  for (; i + 2 <= rows; i += 2) {
    __m256d sum_re = _mm256_setzero_pd(), sum_im = _mm256_setzero_pd();
    for (int j = 0; j < K; ++j) {
      const __m256d v = _mm256_loadu_pd(column[j] + 2 * i);
      sum_re = _mm256_fmadd_pd(v, re[j], sum_re);
      sum_im = _mm256_fmadd_pd(_mm256_permute_pd(v, 0b0101), im[j], sum_im);
    }
    _mm256_storeu_pd(yd + 2 * i,
                     _mm256_add_pd(_mm256_loadu_pd(yd + 2 * i), _mm256_addsub_pd(sum_re, sum_im)));
  }
  add_tail<K>(a0, ld, t, y, i, rows);
}

// The same, four complex values a register: the sums combine with a fused multiply-add by one,
// (sum_re · 1 ∓ sum_im) alternating, as AVX-512 has no addsub.
template <int K>
[[gnu::target("avx512f")]] void add_scaled_avx512(const Complex* __restrict a0, std::size_t ld,
                                                  const Complex* t, Complex* __restrict y,
                                                  std::size_t rows) {
  const double* column[K];
  __m512d re[K], im[K];
  for (int j = 0; j < K; ++j) {
    column[j] = reinterpret_cast<const double*>(a0 + std::size_t(j) * ld);
    re[j] = _mm512_set1_pd(t[j].real());
    im[j] = _mm512_set1_pd(t[j].imag());
  }
  const __m512d one = _mm512_set1_pd(1.0);
  auto* yd = reinterpret_cast<double*>(y);
  std::size_t i = 0;
  for (; i + 4 <= rows; i += 4) {
    __m512d sum_re = _mm512_setzero_pd(), sum_im = _mm512_setzero_pd();
    for (int j = 0; j < K; ++j) {
      const __m512d v = _mm512_loadu_pd(column[j] + 2 * i);
      sum_re = _mm512_fmadd_pd(v, re[j], sum_re);
      sum_im = _mm512_fmadd_pd(_mm512_shuffle_pd(v, v, 0b01010101), im[j], sum_im);
    }
    _mm512_storeu_pd(yd + 2 * i, _mm512_add_pd(_mm512_loadu_pd(yd + 2 * i),
                                               _mm512_fmaddsub_pd(sum_re, one, sum_im)));
  }
  add_tail<K>(a0, ld, t, y, i, rows);
}

// The widest of the two above that the processor runs; false when it runs neither.
template <int K>
bool add_scaled_wide(const Complex* a0, std::size_t ld, const Complex* t, Complex* y,
                     std::size_t rows) {
  if (rows < core::products::kShortest) return false;
  if (cpu::has_avx512f()) {
    add_scaled_avx512<K>(a0, ld, t, y, rows);
    return true;
  }
  if (cpu::has_avx2_fma()) {
    add_scaled_fma<K>(a0, ld, t, y, rows);
    return true;
  }
  return false;
}
#endif

// y[i] += a0[i]·t[0] + a1[i]·t[1] + a2[i]·t[2] + a3[i]·t[3] for i < rows, the four columns `ld`
// apart: y is read and written once for four columns.
template <typename T>
void add_scaled4(const T* __restrict a0, std::size_t ld, const T* t, T* __restrict y,
                 std::size_t rows) {
  if constexpr (std::is_same_v<T, Complex>) {
    core::products::add_products4(a0, ld, t, y, rows);
  } else {
    const T* __restrict a1 = a0 + ld;
    const T* __restrict a2 = a1 + ld;
    const T* __restrict a3 = a2 + ld;
    for (std::size_t i = 0; i < rows; ++i) {
      y[i] += ((a0[i] * t[0] + a1[i] * t[1]) + a2[i] * t[2]) + a3[i] * t[3];
    }
  }
}

// y += Σ_j a_j·t_j over `columns` columns of `rows` values, `ld` apart: eight at a time where
// the processor has fused multiply-adds (y then read and written once for eight), else four.
template <typename T>
void add_columns(const T* a, std::size_t ld, const T* t, std::size_t columns, T* y,
                 std::size_t rows) {
  std::size_t j = 0;
#if defined(__x86_64__)
  if constexpr (std::is_same_v<T, Complex>) {
    // Eight columns a pass, then the rest in one.
    using Wide = bool (*)(const Complex*, std::size_t, const Complex*, Complex*, std::size_t);
    static constexpr Wide kWidths[] = {nullptr,
                                       add_scaled_wide<1>,
                                       add_scaled_wide<2>,
                                       add_scaled_wide<3>,
                                       add_scaled_wide<4>,
                                       add_scaled_wide<5>,
                                       add_scaled_wide<6>,
                                       add_scaled_wide<7>,
                                       add_scaled_wide<8>};
    while (j < columns) {
      const std::size_t width = std::min<std::size_t>(8, columns - j);
      if (!kWidths[width](a + j * ld, ld, t + j, y, rows)) break;
      j += width;
    }
  }
#endif
  for (; j + 4 <= columns; j += 4) add_scaled4(a + j * ld, ld, t + j, y, rows);
  for (; j < columns; ++j) add_scaled(a + j * ld, t[j], y, rows);
}

// x := L⁻¹ x for the lower triangle of the n × n block, unit strides: four columns at a time,
// their 4 × 4 triangle solved in place and the rows below updated in one pass.
template <typename T>
void lower_solve(bool unit, std::size_t n, const T* a, std::size_t ld, T* x) {
  for (std::size_t j = 0; j < n; j += 4) {
    const std::size_t width = std::min<std::size_t>(4, n - j);
    T negated[4];
    for (std::size_t k = j; k < j + width; ++k) {
      if (!unit) x[k] /= a[k + k * ld];
      for (std::size_t i = k + 1; i < j + width; ++i) x[i] -= x[k] * a[i + k * ld];
      negated[k - j] = -x[k];
    }
    const std::size_t below = j + width;
    add_columns(a + below + j * ld, ld, negated, width, x + below, n - below);
  }
}

// x := U⁻¹ x for the upper triangle of the n × n block, unit strides: four columns at a time from
// the last, the rows above updated in one pass.
template <typename T>
void upper_solve(bool unit, std::size_t n, const T* a, std::size_t ld, T* x) {
  for (std::size_t end = n; end > 0;) {
    const std::size_t width = std::min<std::size_t>(4, end);
    const std::size_t j = end - width;
    T negated[4];
    for (std::size_t k = end; k-- > j;) {
      if (!unit) x[k] /= a[k + k * ld];
      for (std::size_t i = j; i < k; ++i) x[i] -= x[k] * a[i + k * ld];
      negated[k - j] = -x[k];
    }
    add_columns(a + j * ld, ld, negated, width, x, j);
    end = j;
  }
}

// x := op(A)⁻¹ x, A the n × n triangle `lower` or upper, unit diagonal or not, op transposing
// (and conjugating) or not.
template <typename T>
void trsv(bool lower, bool transposed, bool conj, bool unit, int n, const T* a, int lda, T* x,
          int incx) {
  const auto ld = static_cast<std::ptrdiff_t>(lda);
  const auto at = [&](std::ptrdiff_t i, std::ptrdiff_t j) { return conj_if(a[i + j * ld], conj); };
  if (incx == 1 && !transposed) {
    // The form of the factorisation's supernode updates.
    if (lower) {
      lower_solve(unit, std::size_t(n), a, std::size_t(lda), x);
    } else {
      upper_solve(unit, std::size_t(n), a, std::size_t(lda), x);
    }
    return;
  }
  const std::ptrdiff_t kx = start(n, incx);
  const auto xi = [&](std::ptrdiff_t i) -> T& { return x[kx + i * incx]; };
  if (!transposed) {
    if (lower) {
      for (std::ptrdiff_t j = 0; j < n; ++j) {
        if (xi(j) == T(0)) continue;
        if (!unit) xi(j) /= at(j, j);
        const T t = xi(j);
        for (std::ptrdiff_t i = j + 1; i < n; ++i) xi(i) -= t * at(i, j);
      }
    } else {
      for (std::ptrdiff_t j = n - 1; j >= 0; --j) {
        if (xi(j) == T(0)) continue;
        if (!unit) xi(j) /= at(j, j);
        const T t = xi(j);
        for (std::ptrdiff_t i = 0; i < j; ++i) xi(i) -= t * at(i, j);
      }
    }
  } else if (lower) {
    // op(A) is upper: the last unknown first, each a dot product with its column of A.
    for (std::ptrdiff_t j = n - 1; j >= 0; --j) {
      T t = xi(j);
      for (std::ptrdiff_t i = n - 1; i > j; --i) t -= at(i, j) * xi(i);
      if (!unit) t /= at(j, j);
      xi(j) = t;
    }
  } else {
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      T t = xi(j);
      for (std::ptrdiff_t i = 0; i < j; ++i) t -= at(i, j) * xi(i);
      if (!unit) t /= at(j, j);
      xi(j) = t;
    }
  }
}

// y := alpha·op(A)·x + beta·y, A m × n.
template <typename T>
void gemv(bool transposed, bool conj, int m, int n, T alpha, const T* a, int lda, const T* x,
          int incx, T beta, T* y, int incy) {
  const auto ld = static_cast<std::ptrdiff_t>(lda);
  const int lenx = transposed ? m : n;
  const int leny = transposed ? n : m;
  const std::ptrdiff_t kx = start(lenx, incx);
  const std::ptrdiff_t ky = start(leny, incy);
  const auto yi = [&](std::ptrdiff_t i) -> T& { return y[ky + i * incy]; };
  const auto xi = [&](std::ptrdiff_t i) { return x[kx + i * incx]; };
  if (beta != T(1)) {
    for (std::ptrdiff_t i = 0; i < leny; ++i) yi(i) = beta == T(0) ? T(0) : beta * yi(i);
  }
  if (alpha == T(0)) return;
  if (!transposed && incy == 1) {
    // Several columns to a pass over y, with alpha taken into their factors.
    constexpr std::ptrdiff_t kBlock = 8;
    for (std::ptrdiff_t j = 0; j < n; j += kBlock) {
      const std::ptrdiff_t width = std::min(kBlock, std::ptrdiff_t(n) - j);
      T t[kBlock];
      for (std::ptrdiff_t k = 0; k < width; ++k) t[k] = alpha * xi(j + k);
      add_columns(a + j * ld, std::size_t(lda), t, std::size_t(width), y, std::size_t(m));
    }
  } else if (!transposed) {
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      const T t = alpha * xi(j);
      const T* column = a + j * ld;
      for (std::ptrdiff_t i = 0; i < m; ++i) yi(i) += t * column[i];
    }
  } else {
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      T t(0);
      const T* column = a + j * ld;
      for (std::ptrdiff_t i = 0; i < m; ++i) t += conj_if(column[i], conj) * xi(i);
      yi(j) += alpha * t;
    }
  }
}

// The argument checks of the reference routines: the position of the first bad argument, or 0.
int trsv_check(char uplo, char trans, char diag, int n, int lda, int incx) {
  if (uplo != 'U' && uplo != 'L') return 1;
  if (trans != 'N' && trans != 'T' && trans != 'C') return 2;
  if (diag != 'U' && diag != 'N') return 3;
  if (n < 0) return 4;
  if (lda < (n > 1 ? n : 1)) return 6;
  if (incx == 0) return 8;
  return 0;
}

int gemv_check(char trans, int m, int n, int lda, int incx, int incy) {
  if (trans != 'N' && trans != 'T' && trans != 'C') return 1;
  if (m < 0) return 2;
  if (n < 0) return 3;
  if (lda < (m > 1 ? m : 1)) return 6;
  if (incx == 0) return 8;
  if (incy == 0) return 11;
  return 0;
}

template <typename T>
void trsv_entry(const char* name, const char* uplo_arg, const char* trans_arg, const char* diag_arg,
                const int* n, const T* a, const int* lda, T* x, const int* incx) {
  ++calls_here;
  const char uplo = upper(uplo_arg), trans = upper(trans_arg), diag = upper(diag_arg);
  if (const int info = trsv_check(uplo, trans, diag, *n, *lda, *incx)) return report(name, info);
  if (*n == 0) return;
  trsv(uplo == 'L', trans != 'N', trans == 'C', diag == 'U', *n, a, *lda, x, *incx);
}

template <typename T>
void gemv_entry(const char* name, const char* trans_arg, const int* m, const int* n, const T* alpha,
                const T* a, const int* lda, const T* x, const int* incx, const T* beta, T* y,
                const int* incy) {
  ++calls_here;
  const char trans = upper(trans_arg);
  if (const int info = gemv_check(trans, *m, *n, *lda, *incx, *incy)) return report(name, info);
  if (*m == 0 || *n == 0 || (*alpha == T(0) && *beta == T(1))) return;
  gemv(trans != 'N', trans == 'C', *m, *n, *alpha, a, *lda, x, *incx, *beta, y, *incy);
}

}  // namespace

std::size_t own_level2_calls_here() { return calls_here; }

namespace {

// The LU library's relocation slots of the two routines, and where it was loaded from.
struct Slots {
  std::string path;
  const void* trsv = nullptr;
  const void* gemv = nullptr;
};

// A dynamic section's address: absolute once the loader has relocated it, else from the base.
const char* dynamic_address(const dl_phdr_info& info, ElfW(Addr) value) {
  return reinterpret_cast<const char*>(value < info.dlpi_addr ? info.dlpi_addr + value : value);
}

int find_slots(dl_phdr_info* info, std::size_t, void* data) {
  auto& slots = *static_cast<Slots*>(data);
  const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
  if (name.find("libsuperlu") == std::string_view::npos) return 0;
  const ElfW(Dyn)* dynamic = nullptr;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type == PT_DYNAMIC) {
      dynamic = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
    }
  }
  if (dynamic == nullptr) return 0;
  const ElfW(Sym)* symbols = nullptr;
  const char* strings = nullptr;
  const ElfW(Rela)* relocations = nullptr;
  std::size_t relocation_bytes = 0;
  bool with_addends = false;  // the table's entries are ElfW(Rela), as read below
  for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
    if (d->d_tag == DT_PLTREL) with_addends = d->d_un.d_val == DT_RELA;
    if (d->d_tag == DT_SYMTAB)
      symbols = reinterpret_cast<const ElfW(Sym)*>(dynamic_address(*info, d->d_un.d_ptr));
    if (d->d_tag == DT_STRTAB) strings = dynamic_address(*info, d->d_un.d_ptr);
    if (d->d_tag == DT_JMPREL)
      relocations = reinterpret_cast<const ElfW(Rela)*>(dynamic_address(*info, d->d_un.d_ptr));
    if (d->d_tag == DT_PLTRELSZ) relocation_bytes = d->d_un.d_val;
  }
  if (symbols == nullptr || strings == nullptr || relocations == nullptr || !with_addends) return 0;
  slots.path = name;
  for (std::size_t k = 0; k < relocation_bytes / sizeof(ElfW(Rela)); ++k) {
    const ElfW(Rela)& r = relocations[k];
    const char* symbol = strings + symbols[ELF64_R_SYM(r.r_info)].st_name;
    const void* bound = *reinterpret_cast<const void* const*>(info->dlpi_addr + r.r_offset);
    if (std::strcmp(symbol, "ztrsv_") == 0) slots.trsv = bound;
    if (std::strcmp(symbol, "zgemv_") == 0) slots.gemv = bound;
  }
  return 1;
}

}  // namespace

std::optional<bool> lu_level2_bound_to_openblas() {
  Slots slots;
  dl_iterate_phdr(find_slots, &slots);
  if (slots.trsv == nullptr || slots.gemv == nullptr) return std::nullopt;
  // What the library would find in its own dependencies, OpenBLAS's routines.
  void* library = ::dlopen(slots.path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (library == nullptr) return std::nullopt;
  const void* openblas_trsv = ::dlsym(library, "ztrsv_");
  const void* openblas_gemv = ::dlsym(library, "zgemv_");
  ::dlclose(library);
  if (openblas_trsv == nullptr || openblas_gemv == nullptr) return std::nullopt;
  // A slot not bound yet points into the library itself (its lazy-binding stub).
  Dl_info where{};
  if (::dladdr(slots.trsv, &where) == 0 || where.dli_fname == nullptr ||
      std::string_view(where.dli_fname).find("libsuperlu") != std::string_view::npos) {
    return std::nullopt;
  }
  return slots.trsv == openblas_trsv || slots.gemv == openblas_gemv;
}

}  // namespace sparse::detail

// The Fortran entry points. Trailing hidden string lengths, which some callers pass, are not read.
extern "C" {

[[gnu::visibility("default")]] void ztrsv_(const char* uplo, const char* trans, const char* diag,
                                           const int* n, const void* a, const int* lda, void* x,
                                           const int* incx) {
  using C = std::complex<double>;
  sparse::detail::trsv_entry<C>("ZTRSV ", uplo, trans, diag, n, static_cast<const C*>(a), lda,
                                static_cast<C*>(x), incx);
}

[[gnu::visibility("default")]] void dtrsv_(const char* uplo, const char* trans, const char* diag,
                                           const int* n, const double* a, const int* lda, double* x,
                                           const int* incx) {
  sparse::detail::trsv_entry<double>("DTRSV ", uplo, trans, diag, n, a, lda, x, incx);
}

[[gnu::visibility("default")]] void zgemv_(const char* trans, const int* m, const int* n,
                                           const void* alpha, const void* a, const int* lda,
                                           const void* x, const int* incx, const void* beta,
                                           void* y, const int* incy) {
  using C = std::complex<double>;
  sparse::detail::gemv_entry<C>("ZGEMV ", trans, m, n, static_cast<const C*>(alpha),
                                static_cast<const C*>(a), lda, static_cast<const C*>(x), incx,
                                static_cast<const C*>(beta), static_cast<C*>(y), incy);
}

[[gnu::visibility("default")]] void dgemv_(const char* trans, const int* m, const int* n,
                                           const double* alpha, const double* a, const int* lda,
                                           const double* x, const int* incx, const double* beta,
                                           double* y, const int* incy) {
  sparse::detail::gemv_entry<double>("DGEMV ", trans, m, n, alpha, a, lda, x, incx, beta, y, incy);
}

}  // extern "C"
