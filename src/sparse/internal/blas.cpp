// Holding OpenBLAS to one thread, and the dense kernels over CBLAS and LAPACKE.
#include "sparse/internal/blas.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/numbers.h"

// LAPACKE's complex types are the standard ones; they must be set before any BLAS header.
#include <complex>
#define lapack_complex_float std::complex<float>
#define lapack_complex_double std::complex<double>
#include <lapacke.h>
// clang-format off
#include <cblas.h>
// clang-format on

extern "C" void openblas_set_num_threads(int num_threads);
extern "C" int openblas_get_num_threads(void);
// Ends OpenBLAS's own worker threads, each of which holds a work buffer for its life; the buffers
// go back to the table. Held to one thread, OpenBLAS never starts them again.
extern "C" int blas_thread_shutdown_(void);
// OpenBLAS's own work-buffer table (exported by the library): a buffer is taken from the table,
// or mapped and added to it when every buffer in it is taken, and given back by the free.
extern "C" void* blas_memory_alloc(int procpos);
extern "C" void blas_memory_free(void* buffer);

namespace sparse {

namespace {

// The work buffers that OpenBLAS's own worker threads gave back when they were ended.
std::size_t given_back = 0;

}  // namespace

void hold_blas_to_one_thread() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Measured with OpenBLAS 0.3.21 on 8 cores: its 7 workers hold 0.9 GB of address space in
    // work buffers that no caller could use; ended, the buffers serve the callers' threads.
    given_back = static_cast<std::size_t>(std::max(openblas_get_num_threads() - 1, 0));
    openblas_set_num_threads(1);
    blas_thread_shutdown_();
  });
}

namespace {

// The buffers known to be in OpenBLAS's table, and the threads promised one.
struct BufferTable {
  std::mutex mutex;
  std::size_t mapped = 0;
  std::size_t promised = 0;
  bool counted = false;  // whether `mapped` counts the buffers given back by OpenBLAS's workers
};

BufferTable& buffer_table() {
  static BufferTable table;
  return table;
}

// Promises held by this thread.
thread_local std::size_t promises_here = 0;

}  // namespace

BlasBuffers::~BlasBuffers() {
  if (threads_ == 0) return;
  --promises_here;
  BufferTable& table = buffer_table();
  const std::lock_guard lock(table.mutex);
  table.promised -= threads_;
}

core::Result<BlasBuffers> reserve_blas_buffers(std::size_t threads, std::string_view what) {
  hold_blas_to_one_thread();
  if (promises_here > 0 || threads == 0) return BlasBuffers();
  BufferTable& table = buffer_table();
  const std::lock_guard lock(table.mutex);
  if (!table.counted) {
    // The buffers given back are in the table already, so each is taken without a new mapping
    // (measured with OpenBLAS 0.3.21: no address space is mapped for them); under a limit that is
    // checked, and the count stops at the first that mapped.
    std::vector<void*> held;
    for (std::size_t i = 0; i < given_back; ++i) {
      const std::optional<double> before = memory::mapped_bytes();
      held.push_back(blas_memory_alloc(0));
      const std::optional<double> after = memory::mapped_bytes();
      if (!before || !after || *after - *before > memory::kBlasBufferBytes / 2) break;
    }
    for (void* buffer : held) blas_memory_free(buffer);
    table.mapped = held.size();
    table.counted = true;
  }
  const std::size_t wanted = table.promised + threads;
  if (wanted > table.mapped) {
    const double missing = static_cast<double>(wanted - table.mapped) * memory::kBlasBufferBytes;
    const double left = memory::address_space_left();
    if (missing + memory::kArenaBytes > left) {
      return error::Error{error::OutOfMemory{
          what, "the dense linear-algebra library needs " + memory::gigabytes(missing) +
                    " GB of address space for the work buffers of " +
                    numbers::integer(std::uint64_t{wanted - table.mapped}) + " more thread" +
                    (wanted - table.mapped == 1 ? "" : "s") + ", and this process can map " +
                    memory::gigabytes(left) + " GB more"}};
    }
    // Holding `wanted` buffers at once leaves at least that many in the table afterwards: those
    // free in it are taken first, the rest are mapped.
    std::vector<void*> held;
    try {
      held.reserve(wanted);
    } catch (const std::bad_alloc&) {
      return error::Error{error::OutOfMemory{what, "no memory is left for a list of " +
                                                       numbers::integer(std::uint64_t{wanted}) +
                                                       " pointers"}};
    }
    for (std::size_t i = 0; i < wanted; ++i) held.push_back(blas_memory_alloc(0));
    for (void* buffer : held) blas_memory_free(buffer);
    table.mapped = wanted;
  }
  table.promised = wanted;
  ++promises_here;
  return BlasBuffers(threads);
}

}  // namespace sparse

namespace sparse::detail {

namespace {

const Complex kMinusOne(-1.0, 0.0);
const Complex kOne(1.0, 0.0);

blasint as_int(std::size_t value) { return static_cast<blasint>(value); }

}  // namespace

void gemm_minus(std::size_t m, std::size_t n, std::size_t k, const Complex* a, std::size_t lda,
                const Complex* b, std::size_t ldb, bool b_transposed, Complex* c, std::size_t ldc) {
  if (m == 0 || n == 0 || k == 0) return;
  cblas_zgemm(CblasColMajor, CblasNoTrans, b_transposed ? CblasTrans : CblasNoTrans, as_int(m),
              as_int(n), as_int(k), &kMinusOne, a, as_int(lda), b, as_int(ldb), &kOne, c,
              as_int(ldc));
}

void solve_unit_lower(std::size_t k, std::size_t n, const Complex* l, std::size_t ldl, Complex* b,
                      std::size_t ldb) {
  if (k == 0 || n == 0) return;
  cblas_ztrsm(CblasColMajor, CblasLeft, CblasLower, CblasNoTrans, CblasUnit, as_int(k), as_int(n),
              &kOne, l, as_int(ldl), b, as_int(ldb));
}

void solve_upper_right(std::size_t m, std::size_t k, const Complex* u, std::size_t ldu, Complex* b,
                       std::size_t ldb) {
  if (m == 0 || k == 0) return;
  cblas_ztrsm(CblasColMajor, CblasRight, CblasUpper, CblasNoTrans, CblasNonUnit, as_int(m),
              as_int(k), &kOne, u, as_int(ldu), b, as_int(ldb));
}

void solve_unit_lower_transpose_right(std::size_t m, std::size_t k, const Complex* l,
                                      std::size_t ldl, Complex* b, std::size_t ldb) {
  if (m == 0 || k == 0) return;
  cblas_ztrsm(CblasColMajor, CblasRight, CblasLower, CblasTrans, CblasUnit, as_int(m), as_int(k),
              &kOne, l, as_int(ldl), b, as_int(ldb));
}

int lu_in_place(std::size_t m, std::size_t n, Complex* a, std::size_t lda, int* pivots) {
  if (m == 0 || n == 0) return 0;
  const int info =
      LAPACKE_zgetrf_work(LAPACK_COL_MAJOR, as_int(m), as_int(n), a, as_int(lda), pivots);
  for (std::size_t i = 0; i < n; ++i) --pivots[i];
  return info;
}

void triangular_solve(bool lower, bool transposed, bool unit, std::size_t k, const Complex* t,
                      std::size_t ldt, Complex* x) {
  if (k == 0) return;
  cblas_ztrsv(CblasColMajor, lower ? CblasLower : CblasUpper,
              transposed ? CblasTrans : CblasNoTrans, unit ? CblasUnit : CblasNonUnit, as_int(k), t,
              as_int(ldt), x, 1);
}

void triangular_solve_block(bool lower, bool transposed, bool unit, std::size_t k, std::size_t n,
                            const Complex* t, std::size_t ldt, Complex* x, std::size_t ldx) {
  if (k == 0 || n == 0) return;
  cblas_ztrsm(CblasColMajor, CblasLeft, lower ? CblasLower : CblasUpper,
              transposed ? CblasTrans : CblasNoTrans, unit ? CblasUnit : CblasNonUnit, as_int(k),
              as_int(n), &kOne, t, as_int(ldt), x, as_int(ldx));
}

void gemm_minus_left(bool a_transposed, std::size_t m, std::size_t n, std::size_t k,
                     const Complex* a, std::size_t lda, const Complex* b, std::size_t ldb,
                     Complex* c, std::size_t ldc) {
  if (m == 0 || n == 0 || k == 0) return;
  cblas_zgemm(CblasColMajor, a_transposed ? CblasTrans : CblasNoTrans, CblasNoTrans, as_int(m),
              as_int(n), as_int(k), &kMinusOne, a, as_int(lda), b, as_int(ldb), &kOne, c,
              as_int(ldc));
}

void gemv_minus(bool transposed, std::size_t m, std::size_t n, const Complex* a, std::size_t lda,
                const Complex* x, Complex* y) {
  if (m == 0 || n == 0) return;
  cblas_zgemv(CblasColMajor, transposed ? CblasTrans : CblasNoTrans, as_int(m), as_int(n),
              &kMinusOne, a, as_int(lda), x, 1, &kOne, y, 1);
}

}  // namespace sparse::detail
