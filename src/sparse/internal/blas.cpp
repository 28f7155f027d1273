// Holding OpenBLAS to one thread, and the dense kernels over CBLAS and LAPACKE.
#include "sparse/internal/blas.h"

#include <sys/resource.h>
#include <unistd.h>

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
// OpenBLAS's own exit routine: it ends the library's worker threads, unmaps every work buffer in
// its table, and forgets the kernels it picked for this processor; the process's exit calls it no
// more once it has run. The kernels are picked again by the second.
extern "C" void gotoblas_quit(void);
extern "C" void gotoblas_dynamic_init(void);
// OpenBLAS's own work-buffer table (exported by the library): a buffer is taken from the table,
// or mapped and added to it when every buffer in it is taken, and given back by the free.
extern "C" void* blas_memory_alloc(int procpos);
extern "C" void blas_memory_free(void* buffer);

namespace sparse {

namespace {

// Waits until the address space has held still for 10 ms, at most 200 ms: OpenBLAS starts its
// threads when it is loaded, and each maps its buffer as it starts, a little later.
void wait_for_mapping_to_settle() {
  std::optional<double> last = memory::mapped_bytes();
  for (int i = 0; i < 20; ++i) {
    ::usleep(10000);
    const std::optional<double> now = memory::mapped_bytes();
    if (now == last) return;
    last = now;
  }
}

}  // namespace

void hold_blas_to_one_thread() {
  static std::once_flag once;
  std::call_once(once, [] {
    openblas_set_num_threads(1);
    // The workers OpenBLAS started on loading (one a core but one; the Python package has it
    // start none unless the user set its thread count) hold, measured with OpenBLAS 0.3.21 on 8
    // cores, 0.95 GB of address space in their buffers and stacks that no caller could use; and one
    // that can't map its buffer (under a limit set before the load) retries for ever, which the
    // process's exit then waits for. They are ended here, through the library's exit routine: its
    // own thread shutdown leaves the buffers mapped, and only the exit routine unmaps them, so that
    // it must not run again when the process exits (it would unmap the same ranges again, whatever
    // holds them by then). A soft limit below the hard one is raised to it meanwhile, so that a
    // worker retrying its buffer under the soft limit gets it, and can end.
    rlimit limit{};
    const bool raised = ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
                        limit.rlim_cur < limit.rlim_max;
    if (raised) {
      const rlimit hard{limit.rlim_max, limit.rlim_max};
      ::setrlimit(RLIMIT_AS, &hard);
    }
    wait_for_mapping_to_settle();
    // Ending a worker waits for it to end; one still retrying would never end, so the workers
    // stay where the limit leaves no room for a buffer.
    if (memory::address_space_left() >= memory::kBlasBufferBytes) {
      gotoblas_quit();
      gotoblas_dynamic_init();
    }
    if (raised) ::setrlimit(RLIMIT_AS, &limit);
  });
}

namespace {

// The buffers that promises had OpenBLAS map, and how many threads hold a promise.
struct BufferTable {
  std::mutex mutex;
  std::size_t mapped = 0;
  std::size_t callers = 0;
};

BufferTable& buffer_table() {
  static BufferTable table;
  return table;
}

// Tells the memory estimates how many mapped buffers no promise takes; with the table locked.
void publish_spare(const BufferTable& table) {
  memory::set_spare_blas_buffers(table.mapped > table.callers ? table.mapped - table.callers : 0);
}

// Promises held by this thread.
thread_local std::size_t promises_here = 0;

// Has OpenBLAS's table hold at least `wanted` buffers, `missing` of them not known to be there:
// buffers are taken, and held, until `missing` of them have been mapped anew, or `wanted` are
// held (those free in the table are taken first, the rest are mapped). A buffer that another
// thread has taken meanwhile is not free, so a buffer taken without a new mapping doesn't tell
// that the table holds more than is known. False when the list of buffers can't be had.
bool map_buffers(std::size_t wanted, std::size_t missing) {
  std::vector<void*> held;
  try {
    held.reserve(wanted);
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::size_t mapped_anew = 0;
  while (held.size() < wanted && mapped_anew < missing) {
    const std::optional<double> before = memory::mapped_bytes();
    held.push_back(blas_memory_alloc(0));
    const std::optional<double> after = memory::mapped_bytes();
    if (before && after && *after - *before > memory::kBlasBufferBytes / 2) ++mapped_anew;
  }
  for (void* buffer : held) blas_memory_free(buffer);
  return true;
}

}  // namespace

BlasBuffers::~BlasBuffers() {
  if (!holds_) return;
  BufferTable& table = buffer_table();
  const std::lock_guard lock(table.mutex);
  if (--promises_here == 0) --table.callers;
  publish_spare(table);
}

core::Result<BlasBuffers> reserve_blas_buffers(std::string_view what) {
  hold_blas_to_one_thread();
  BufferTable& table = buffer_table();
  const std::lock_guard lock(table.mutex);
  const std::size_t wanted = table.callers + (promises_here == 0 ? 1 : 0);
  if (wanted > table.mapped) {
    const std::size_t missing = wanted - table.mapped;
    const double bytes = static_cast<double>(missing) * memory::kBlasBufferBytes;
    const double left = memory::address_space_left();
    if (bytes + memory::kArenaBytes > left) {
      return error::Error{error::OutOfMemory{
          what, "the dense linear-algebra library needs " + memory::gigabytes(bytes) +
                    " GB of address space for the work buffer of one more thread, and this "
                    "process can map " +
                    memory::gigabytes(left) + " GB more"}};
    }
    if (!map_buffers(wanted, missing)) {
      return error::Error{error::OutOfMemory{what, "no memory is left for a list of " +
                                                       numbers::integer(std::uint64_t{wanted}) +
                                                       " pointers"}};
    }
    table.mapped = wanted;
  }
  if (promises_here++ == 0) ++table.callers;
  publish_spare(table);
  return BlasBuffers(true);
}

BlasBufferCount blas_buffer_count() {
  BufferTable& table = buffer_table();
  const std::lock_guard lock(table.mutex);
  return {.mapped = table.mapped, .promised = table.callers};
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
