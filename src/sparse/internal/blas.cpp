// The dense linear-algebra libraries: which they are, how the module and the sparse LU library
// call them, and the dense kernels of the fronts over CBLAS and LAPACKE.
//
// Which libraries. The module calls OpenBLAS's CBLAS for the fronts' products and triangular
// solves, and LAPACKE over the system's LAPACK for the pivot blocks' LU and the projected
// eigenproblems; the sparse LU library calls the system's BLAS (libblas.so.3) by itself. On Debian
// and Ubuntu each of these files can be one of several builds, chosen by the alternatives system
// or by LD_LIBRARY_PATH: OpenBLAS built for pthreads, for OpenMP or serial, BLIS, or the reference
// BLAS. OpenBLAS stays the module's own choice for its kernels: single-threaded, its complex
// products ran twice as fast as BLIS's here. Once per process, as it loads, the module learns
// which file serves each caller (the file that holds the routine the caller's calls reach, from
// dladdr of the routine as the caller's own lookup finds it) and what that file is, through the
// libraries' public interfaces alone: OpenBLAS's openblas_get_parallel() (0 for its serial build)
// and openblas_get_config(), BLIS's bli_info_get_version_str().
//
// What the module relies on:
// - OpenBLAS's threaded builds and BLIS may be entered by several threads at once. OpenBLAS's
//   serial build, whose work-buffer table takes no lock, may not, nor may a library that is
//   neither (the reference BLAS among them): each is entered by one of the module's calls at a
//   time. Other users of the same library in the process are theirs to keep apart.
// - The pool runs the module's dense work in parallel, so each call must run on its own thread
//   alone. OpenBLAS's pthreads build runs a call on openblas_get_num_threads() threads, one count
//   for the process: DenseLibraryHold sets it to one while the module's dense work runs and puts
//   it back after. The OpenMP build runs a call on as many threads as the calling thread's own
//   OpenMP count (omp_get_max_threads()) says: each of the module's calls sets its thread's count
//   to one and puts it back. BLIS runs the level-2 routines that the sparse LU library's
//   factorisation calls on the calling thread.
// - OpenBLAS takes a work buffer (memory::kBlasBufferBytes of address space) for each thread
//   inside it at once and keeps it; the promises below, and the memory estimates, count them. The
//   pthreads build's own threads each map one when they first run, some time after the load: the
//   estimates count those as taken from the load on (memory::note_library_threads).
// Nothing that a library made is ended, unmapped or re-initialised, no library setting but the
// held thread counts is touched, and no library binds to the module's code.
#include "sparse/internal/blas.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/assert.h"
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
// The sparse LU library: one of its routines, to find the file that holds it.
extern "C" int sp_ienv(int ispec);

namespace sparse {

namespace {

// One dense library, as found in the process.
struct Library {
  std::string file;
  std::string build;
  std::size_t slot = 0;        // its place in Libraries::all: the order locks are taken in
  const void* base = nullptr;  // where the file that holds its code is loaded: its identity
  bool reentrant = false;
  bool openblas = false;  // which takes a work buffer for each thread inside it
  // The pthreads build's thread count, one for the process; the OpenMP build runs a call on as
  // many threads as the calling thread's OpenMP count says, which is the thread's own.
  int (*get_threads)() = nullptr;
  void (*set_threads)(int) = nullptr;
  int (*omp_get_max_threads)() = nullptr;
  void (*omp_set_num_threads)(int) = nullptr;
  // OpenBLAS's complex triangular solve, Fortran interface: a call of one unknown has the library
  // take a work buffer from its table, mapping one when none is free, and give it back.
  using Trsv = void (*)(const char*, const char*, const char*, const int*, const void*, const int*,
                        void*, const int*, std::size_t, std::size_t, std::size_t);
  Trsv trsv = nullptr;

  std::mutex one_at_a_time;
  // The holds in progress, and the thread count that the first of them found.
  std::mutex hold_mutex;
  std::atomic<int> holders{0};
  int held_from = 1;
};

// At most one library per routine looked up: ten routines.
inline constexpr std::size_t kMostLibraries = 10;

struct Libraries {
  std::vector<std::unique_ptr<Library>> all;
  std::array<std::vector<Library*>, 3> by_caller;
  std::vector<Library*> threaded;  // the threaded OpenBLAS builds, to hold
};

template <class F>
F symbol(void* handle, const char* name) {
  return reinterpret_cast<F>(::dlsym(handle, name));
}

// The library that holds the code at `address`, added to `found` when it is new.
Library* library_at(const void* address, Libraries& found) {
  Dl_info info{};
  if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
    return nullptr;
  }
  auto library = std::make_unique<Library>();
  library->file = info.dli_fname;
  library->base = info.dli_fbase;
  // The file's own handle, taken without loading anything: its symbols and its dependencies'.
  void* handle = ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (handle != nullptr) {
    Dl_info holder{};
    if (const auto parallel = symbol<int (*)()>(handle, "openblas_get_parallel")) {
      if (::dladdr(reinterpret_cast<const void*>(parallel), &holder) != 0) {
        library->base = holder.dli_fbase;
      }
      const int kind = parallel();
      const auto config = symbol<char* (*)()>(handle, "openblas_get_config");
      library->build = std::string(config != nullptr ? config() : "OpenBLAS") +
                       (kind == 0   ? ", serial build"
                        : kind == 2 ? ", OpenMP build"
                                    : ", pthreads build");
      library->reentrant = kind != 0;
      library->openblas = true;
      library->trsv = symbol<Library::Trsv>(handle, "ztrsv_");
      if (kind == 1) {
        library->get_threads = symbol<int (*)()>(handle, "openblas_get_num_threads");
        library->set_threads = symbol<void (*)(int)>(handle, "openblas_set_num_threads");
      }
      if (kind == 2) {
        library->omp_get_max_threads = symbol<int (*)()>(handle, "omp_get_max_threads");
        library->omp_set_num_threads = symbol<void (*)(int)>(handle, "omp_set_num_threads");
      }
    } else if (const auto version = symbol<const char* (*)()>(handle, "bli_info_get_version_str")) {
      if (::dladdr(reinterpret_cast<const void*>(version), &holder) != 0) {
        library->base = holder.dli_fbase;
      }
      library->build = std::string("BLIS ") + version();
      library->reentrant = true;
    } else {
      library->build = "a library not known to be reentrant";
    }
    ::dlclose(handle);
  } else {
    library->build = "a library not known to be reentrant";
  }
  for (const auto& known : found.all) {
    if (known->base == library->base) return known.get();
  }
  QL_ASSERT(found.all.size() < kMostLibraries, "no more libraries than routines looked up");
  library->slot = found.all.size();
  found.all.push_back(std::move(library));
  Library* added = found.all.back().get();
  if (added->get_threads != nullptr && added->set_threads != nullptr) {
    found.threaded.push_back(added);
  }
  return added;
}

// The libraries that the calls of `names` made by the library holding `caller` reach. A library
// loaded with the module, as one of its dependencies (the sparse LU library, LAPACKE), resolves
// its calls as the module's own code does: in the process's global scope, then among the module
// and its dependencies, breadth first, where libopenblas.so.0, which the module needs itself,
// comes before the libblas.so.3 and liblapack.so.3 that those libraries name. dlsym with
// RTLD_DEFAULT from the module's code searches that same order; a lookup through the caller's own
// handle would search its dependencies alone, and find the file it names rather than the one its
// calls reach. A caller loaded before the module, by another library, resolves in that library's
// order instead, which no public interface shows.
void libraries_reached(const void* caller, std::initializer_list<const char*> names,
                       Libraries& found, std::vector<Library*>& into) {
  Dl_info info{};
  if (::dladdr(caller, &info) == 0 || info.dli_fname == nullptr) return;
  for (const char* name : names) {
    Library* library = library_at(::dlsym(RTLD_DEFAULT, name), found);
    if (library != nullptr && std::find(into.begin(), into.end(), library) == into.end()) {
      into.push_back(library);
    }
  }
}

const Libraries& libraries() {
  static const Libraries* const found = [] {
    auto* libraries = new Libraries;
    auto& kernels = libraries->by_caller[std::size_t(DenseCaller::kKernels)];
    for (const void* routine :
         {reinterpret_cast<const void*>(&cblas_zgemm), reinterpret_cast<const void*>(&cblas_ztrsm),
          reinterpret_cast<const void*>(&cblas_zgemv)}) {
      Library* library = library_at(routine, *libraries);
      if (library != nullptr &&
          std::find(kernels.begin(), kernels.end(), library) == kernels.end()) {
        kernels.push_back(library);
      }
    }
    libraries_reached(reinterpret_cast<const void*>(&LAPACKE_zgetrf_work),
                      {"zgetrf_", "zgeev_", "zgemm_"}, *libraries,
                      libraries->by_caller[std::size_t(DenseCaller::kLapack)]);
    libraries_reached(reinterpret_cast<const void*>(&sp_ienv),
                      {"ztrsv_", "zgemv_", "dtrsv_", "dgemv_"}, *libraries,
                      libraries->by_caller[std::size_t(DenseCaller::kLuLibrary)]);
    // Locks are taken in the order of `all`.
    for (auto& list : libraries->by_caller) {
      std::sort(list.begin(), list.end(),
                [](const Library* a, const Library* b) { return a->slot < b->slot; });
    }
    // The pthreads build starts a thread of its own for each of its count but one as it loads,
    // and each maps its buffer when it first runs: counted as taken from now on.
    std::size_t own_threads = 0;
    std::string file;
    for (const Library* library : libraries->threaded) {
      own_threads += static_cast<std::size_t>(std::max(library->get_threads() - 1, 0));
      if (file.empty()) {
        // As /proc/self/maps names it: the file the links lead to.
        if (char* real = ::realpath(library->file.c_str(), nullptr)) {
          file = real;
          std::free(real);
        }
      }
    }
    memory::note_library_threads(own_threads, file);
    return libraries;
  }();
  return *found;
}

// Found as the module (or a program that links it) is loaded, before any estimate is made: what
// the library's own threads will map is then counted from the start.
[[maybe_unused]] const bool found_at_load = (libraries(), true);

void hold(Library& library) {
  int holders = library.holders.load(std::memory_order_acquire);
  while (holders > 0) {
    if (library.holders.compare_exchange_weak(holders, holders + 1, std::memory_order_acq_rel)) {
      return;
    }
  }
  const std::lock_guard lock(library.hold_mutex);
  if (library.holders.load(std::memory_order_acquire) == 0) {
    library.held_from = library.get_threads();
    if (library.held_from != 1) library.set_threads(1);
  }
  library.holders.fetch_add(1, std::memory_order_acq_rel);
}

void release(Library& library) {
  int holders = library.holders.load(std::memory_order_acquire);
  while (holders > 1) {
    if (library.holders.compare_exchange_weak(holders, holders - 1, std::memory_order_acq_rel)) {
      return;
    }
  }
  const std::lock_guard lock(library.hold_mutex);
  if (library.holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // Put back only what the hold set: a count that someone changed meanwhile is theirs.
  if (library.held_from != 1 && library.get_threads() == 1) library.set_threads(library.held_from);
}

// How deep this thread is inside calls of each library, and, for an OpenMP build, the thread's
// OpenMP count before the outermost.
thread_local std::array<int, kMostLibraries> entered_here{};
thread_local std::array<int, kMostLibraries> openmp_count_here{};

}  // namespace

DenseLibraryHold::DenseLibraryHold() {
  for (Library* library : libraries().threaded) hold(*library);
}

DenseLibraryHold::~DenseLibraryHold() {
  const auto& threaded = libraries().threaded;
  for (auto it = threaded.rbegin(); it != threaded.rend(); ++it) release(**it);
}

bool lu_library_maps_blas_buffers() {
  for (const Library* library : libraries().by_caller[std::size_t(DenseCaller::kLuLibrary)]) {
    if (library->openblas) return true;
  }
  return false;
}

namespace detail {

std::string dense_library_description() {
  const Libraries& found = libraries();
  static constexpr std::array<std::string_view, 3> kCallers{
      "the module's kernels", "the module's LAPACK calls", "the sparse LU library"};
  std::string text;
  for (std::size_t c = 0; c < kCallers.size(); ++c) {
    for (const Library* library : found.by_caller[c]) {
      text += std::string(kCallers[c]) + ": " + library->file + " (" + library->build + ")\n";
    }
  }
  return text;
}

DenseCall::DenseCall(DenseCaller caller) : caller_(caller) {
  for (Library* library : libraries().by_caller[std::size_t(caller)]) {
    const std::size_t i = library->slot;
    if (entered_here[i]++ != 0) continue;
    if (!library->reentrant) library->one_at_a_time.lock();
    // An OpenMP build: this thread's own count, one for the call, as it was after.
    if (library->omp_get_max_threads != nullptr && library->omp_set_num_threads != nullptr) {
      openmp_count_here[i] = library->omp_get_max_threads();
      if (openmp_count_here[i] != 1) library->omp_set_num_threads(1);
    }
  }
}

DenseCall::~DenseCall() {
  const auto& list = libraries().by_caller[std::size_t(caller_)];
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    Library* library = *it;
    const std::size_t i = library->slot;
    if (--entered_here[i] != 0) continue;
    if (library->omp_set_num_threads != nullptr && openmp_count_here[i] != 1) {
      library->omp_set_num_threads(openmp_count_here[i]);
    }
    if (!library->reentrant) library->one_at_a_time.unlock();
  }
}

}  // namespace detail

namespace {

// The buffers that promises have accounted for, and how many threads hold a promise.
struct BufferTable {
  std::mutex mutex;
  std::size_t accounted = 0;
  std::size_t callers = 0;
};

BufferTable& buffer_table() {
  static BufferTable table;
  return table;
}

// Tells the memory estimates how many accounted buffers no promise takes; with the table locked.
void publish_spare(const BufferTable& table) {
  memory::set_spare_blas_buffers(table.accounted > table.callers ? table.accounted - table.callers
                                                                 : 0);
}

// Promises held by this thread.
thread_local std::size_t promises_here = 0;

}  // namespace

BlasBuffers::~BlasBuffers() {
  if (!holds_) return;
  BufferTable& table = buffer_table();
  const std::lock_guard lock(table.mutex);
  if (--promises_here == 0) --table.callers;
  publish_spare(table);
}

namespace {

// Has the sparse LU library's OpenBLAS map a work buffer for this thread now, unless one in its
// table is free, rather than in the midst of a factorisation, when the factors may have taken
// the address space it needs: OpenBLAS retries a mapping that fails for ever.
void map_buffer_here() {
  for (const Library* library : libraries().by_caller[std::size_t(DenseCaller::kLuLibrary)]) {
    if (library->trsv == nullptr) continue;
    const detail::DenseCall call(DenseCaller::kLuLibrary);
    const int one = 1;
    const std::complex<double> diagonal(1.0, 0.0);
    std::complex<double> x(1.0, 0.0);
    library->trsv("L", "N", "N", &one, &diagonal, &one, &x, &one, 1, 1, 1);
  }
}

}  // namespace

core::Result<BlasBuffers> reserve_blas_buffers(std::string_view what) {
  BufferTable& table = buffer_table();
  bool first_here = false;
  {
    const std::lock_guard lock(table.mutex);
    const std::size_t wanted = table.callers + (promises_here == 0 ? 1 : 0);
    if (wanted > table.accounted) {
      const double bytes = static_cast<double>(wanted - table.accounted) * memory::kBlasBufferBytes;
      const double left = memory::address_space_left();
      if (bytes + memory::kArenaBytes > left) {
        return error::Error{error::OutOfMemory{
            what, "the dense linear-algebra library needs " + memory::gigabytes(bytes) +
                      " GB of address space for the work buffer of one more thread, and this "
                      "process can map " +
                      memory::gigabytes(left) + " GB more"}};
      }
      table.accounted = wanted;
    }
    first_here = promises_here++ == 0;
    if (first_here) ++table.callers;
    publish_spare(table);
  }
  if (first_here) map_buffer_here();
  return BlasBuffers(true);
}

BlasBufferCount blas_buffer_count() {
  BufferTable& table = buffer_table();
  const std::lock_guard lock(table.mutex);
  return {.accounted = table.accounted, .promised = table.callers};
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
  const DenseCall call(DenseCaller::kKernels);
  cblas_zgemm(CblasColMajor, CblasNoTrans, b_transposed ? CblasTrans : CblasNoTrans, as_int(m),
              as_int(n), as_int(k), &kMinusOne, a, as_int(lda), b, as_int(ldb), &kOne, c,
              as_int(ldc));
}

void solve_unit_lower(std::size_t k, std::size_t n, const Complex* l, std::size_t ldl, Complex* b,
                      std::size_t ldb) {
  if (k == 0 || n == 0) return;
  const DenseCall call(DenseCaller::kKernels);
  cblas_ztrsm(CblasColMajor, CblasLeft, CblasLower, CblasNoTrans, CblasUnit, as_int(k), as_int(n),
              &kOne, l, as_int(ldl), b, as_int(ldb));
}

void solve_upper_right(std::size_t m, std::size_t k, const Complex* u, std::size_t ldu, Complex* b,
                       std::size_t ldb) {
  if (m == 0 || k == 0) return;
  const DenseCall call(DenseCaller::kKernels);
  cblas_ztrsm(CblasColMajor, CblasRight, CblasUpper, CblasNoTrans, CblasNonUnit, as_int(m),
              as_int(k), &kOne, u, as_int(ldu), b, as_int(ldb));
}

void solve_unit_lower_transpose_right(std::size_t m, std::size_t k, const Complex* l,
                                      std::size_t ldl, Complex* b, std::size_t ldb) {
  if (m == 0 || k == 0) return;
  const DenseCall call(DenseCaller::kKernels);
  cblas_ztrsm(CblasColMajor, CblasRight, CblasLower, CblasTrans, CblasUnit, as_int(m), as_int(k),
              &kOne, l, as_int(ldl), b, as_int(ldb));
}

int lu_in_place(std::size_t m, std::size_t n, Complex* a, std::size_t lda, int* pivots) {
  if (m == 0 || n == 0) return 0;
  const DenseCall call(DenseCaller::kLapack);
  const int info =
      LAPACKE_zgetrf_work(LAPACK_COL_MAJOR, as_int(m), as_int(n), a, as_int(lda), pivots);
  for (std::size_t i = 0; i < n; ++i) --pivots[i];
  return info;
}

void triangular_solve(bool lower, bool transposed, bool unit, std::size_t k, const Complex* t,
                      std::size_t ldt, Complex* x) {
  if (k == 0) return;
  const DenseCall call(DenseCaller::kKernels);
  cblas_ztrsv(CblasColMajor, lower ? CblasLower : CblasUpper,
              transposed ? CblasTrans : CblasNoTrans, unit ? CblasUnit : CblasNonUnit, as_int(k), t,
              as_int(ldt), x, 1);
}

void triangular_solve_block(bool lower, bool transposed, bool unit, std::size_t k, std::size_t n,
                            const Complex* t, std::size_t ldt, Complex* x, std::size_t ldx) {
  if (k == 0 || n == 0) return;
  const DenseCall call(DenseCaller::kKernels);
  cblas_ztrsm(CblasColMajor, CblasLeft, lower ? CblasLower : CblasUpper,
              transposed ? CblasTrans : CblasNoTrans, unit ? CblasUnit : CblasNonUnit, as_int(k),
              as_int(n), &kOne, t, as_int(ldt), x, as_int(ldx));
}

void gemm_minus_left(bool a_transposed, std::size_t m, std::size_t n, std::size_t k,
                     const Complex* a, std::size_t lda, const Complex* b, std::size_t ldb,
                     Complex* c, std::size_t ldc) {
  if (m == 0 || n == 0 || k == 0) return;
  const DenseCall call(DenseCaller::kKernels);
  cblas_zgemm(CblasColMajor, a_transposed ? CblasTrans : CblasNoTrans, CblasNoTrans, as_int(m),
              as_int(n), as_int(k), &kMinusOne, a, as_int(lda), b, as_int(ldb), &kOne, c,
              as_int(ldc));
}

void gemv_minus(bool transposed, std::size_t m, std::size_t n, const Complex* a, std::size_t lda,
                const Complex* x, Complex* y) {
  if (m == 0 || n == 0) return;
  const DenseCall call(DenseCaller::kKernels);
  cblas_zgemv(CblasColMajor, transposed ? CblasTrans : CblasNoTrans, as_int(m), as_int(n),
              &kMinusOne, a, as_int(lda), x, 1, &kOne, y, 1);
}

}  // namespace sparse::detail

namespace sparse {

int dense_eigen(std::size_t r, detail::Complex* a, detail::Complex* values,
                detail::Complex* vectors) {
  if (r == 0) return 0;
  const detail::DenseCall call(DenseCaller::kLapack);
  const auto ri = detail::as_int(r);
  return LAPACKE_zgeev(LAPACK_COL_MAJOR, 'N', 'V', ri, a, ri, values, nullptr, 1, vectors, ri);
}

int dense_eigen_pencil(std::size_t r, detail::Complex* a, detail::Complex* b,
                       detail::Complex* values, detail::Complex* beta, detail::Complex* vectors) {
  if (r == 0) return 0;
  const detail::DenseCall call(DenseCaller::kLapack);
  const auto ri = detail::as_int(r);
  return LAPACKE_zggev(LAPACK_COL_MAJOR, 'N', 'V', ri, a, ri, b, ri, values, beta, nullptr, 1,
                       vectors, ri);
}

}  // namespace sparse
