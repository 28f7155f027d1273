// The library LU over SuperLU (COLAMD order from SuiteSparse): the one adapter that talks to it.
#include "sparse/library_lu.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "core/memory.h"
#include "core/numbers.h"
#include "core/parallel.h"
#include "sparse/internal/blas.h"
#include "sparse/internal/solve_plan.h"

extern "C" {
#include <slu_ddefs.h>
#include <slu_zdefs.h>
#include <suitesparse/colamd.h>
}

namespace sparse {

namespace {

error::Error lu_error(std::string reason) {
  return error::InvalidValue{kLibraryLuWhat, std::move(reason)};
}

error::Error out_of_memory(std::string reason) {
  return error::OutOfMemory{kLibraryLuWhat, std::move(reason)};
}

// The end of a failure to allocate: what this process can still get, at the failure.
std::string can_get_more() {
  return "; this process can get " + memory::gigabytes(memory::obtainable_now()) + " GB more";
}

// The end of a refusal before the library is called: what this process can still map, and the
// part of it kept for the rest of the process.
std::string short_of(double left) {
  return "; this process can map " + memory::gigabytes(left) + " GB more and keeps " +
         memory::gigabytes(memory::kArenaBytes) + " GB of that for its other threads";
}

std::string count(std::size_t value) { return numbers::integer(std::uint64_t{value}); }

// Holds `bytes` of address space for allocations of the library that end the process when they
// fail, when the space left, less what other calls hold, has them and an arena more; nothing
// otherwise. Held for the length of the library's call, so that calls checking at once can't each
// count the same space as theirs.
memory::AddressSpaceHold hold_for(double bytes) {
  return memory::hold_address_space([bytes](double left) -> std::optional<double> {
    if (bytes + memory::kArenaBytes > left) return std::nullopt;
    return bytes;
  });
}

// SuperLU's statistics record, freed on every path.
struct Stat {
  SuperLUStat_t stat;
  Stat() { StatInit(&stat); }
  ~Stat() { StatFree(&stat); }
  Stat(const Stat&) = delete;
  Stat& operator=(const Stat&) = delete;
};

// The first column, in increasing order, that a maximum matching of columns to rows of the pattern
// leaves unmatched, or n when the pattern has a perfect matching. Depth-first augmenting paths with
// a cheap look-ahead (each column's scan for a free row resumes where it stopped last time).
int first_unmatched_column(int n, const std::vector<int>& col_ptr,
                           const std::vector<int>& row_idx) {
  const auto size = static_cast<std::size_t>(n);
  std::vector<int> column_of_row(size, -1), cheap(col_ptr.begin(), col_ptr.end() - 1);
  std::vector<int> position(size), seen(size, -1), stack, via;
  for (int j0 = 0; j0 < n; ++j0) {
    stack.assign(1, j0);
    via.clear();
    position[std::size_t(j0)] = col_ptr[std::size_t(j0)];
    bool augmented = false;
    while (!stack.empty() && !augmented) {
      const auto j = std::size_t(stack.back());
      while (cheap[j] < col_ptr[j + 1]) {
        const auto i = std::size_t(row_idx[std::size_t(cheap[j]++)]);
        if (column_of_row[i] < 0) {
          column_of_row[i] = int(j);
          for (std::size_t level = via.size(); level-- > 0;) {
            column_of_row[std::size_t(via[level])] = stack[level];
          }
          augmented = true;
          break;
        }
      }
      if (augmented) break;
      bool descended = false;
      while (position[j] < col_ptr[j + 1]) {
        const auto i = std::size_t(row_idx[std::size_t(position[j]++)]);
        if (seen[i] == j0) continue;
        seen[i] = j0;
        const int next = column_of_row[i];
        position[std::size_t(next)] = col_ptr[std::size_t(next)];
        stack.push_back(next);
        via.push_back(int(i));
        descended = true;
        break;
      }
      if (!descended) {
        stack.pop_back();
        if (!via.empty()) via.pop_back();
      }
    }
    if (!augmented) return j0;
  }
  return n;
}

// What the numeric LU allocates from the system (its memory model without a work array), in bytes,
// for n unknowns, an initial guess of `annz` entries and values of `value_bytes` each. Only the
// factor arrays fail gracefully: they are halved, or grown by less, when an allocation fails.
// Every other allocation ends the process when it fails, so all of them must be there to be had
// before the factorisation begins.
struct LuBytes {
  double factors_per_entry = 0;  // the four factor arrays, per entry of the guess
  double fixed = 0;              // the column pointers and the work arrays
};

LuBytes lu_bytes(int n, std::size_t value_bytes) {
  const double fill = sp_ienv(6);
  const double panel = sp_ienv(1);
  const double columns = n;
  const double maxsuper = std::max(sp_ienv(3), sp_ienv(7));
  const double rowblk = sp_ienv(4);
  const auto value = static_cast<double>(value_bytes);
  const double index = sizeof(int);
  LuBytes bytes;
  // L's values and U's values (fill × the guess each), L's row indices (fill / 4 × the guess, at
  // least the guess) and U's row indices (fill × the guess).
  bytes.factors_per_entry = value * 2 * fill + index * (std::max(1.0, fill / 4) + fill);
  // Five column-pointer arrays; the integer work arrays of the panels (markers, segments, row
  // structures and pruning); the dense work columns of a panel and the supernode update; the
  // inverse column order and the relaxed-supernode ends.
  bytes.fixed = index * 5 * (columns + 1) +
                index * ((2 * panel + 3 + NO_MARKER) * columns + columns) +
                value * (columns * panel + std::max(columns, (maxsuper + rowblk) * panel)) +
                index * 2 * columns;
  return bytes;
}

// Gives back what the numeric LU held when it returned early for want of memory: the column
// pointers and the factor arrays, which it leaves in `glu`. (Its work arrays are local to it and
// stay behind.) When it stopped before it had any factor arrays, `glu` holds none.
void release_after_failure(GlobalLU_t& glu) {
  if (glu.lusup != nullptr) {
    for (void* array : {glu.lusup, glu.ucol, static_cast<void*>(glu.lsub),
                        static_cast<void*>(glu.usub), static_cast<void*>(glu.xsup),
                        static_cast<void*>(glu.supno), static_cast<void*>(glu.xlsub),
                        static_cast<void*>(glu.xlusup), static_cast<void*>(glu.xusub)}) {
      superlu_free(array);
    }
  }
  if (glu.expanders != nullptr) superlu_free(glu.expanders);
}

}  // namespace

struct LuSymbolic::Impl {
  int n = 0;
  std::vector<int> row_idx;  // the analysed pattern, kept to check factorised matrices against
  std::vector<int> col_ptr;
  std::vector<int> perm_c;     // column j of A goes to position perm_c[j]
  std::vector<int> etree;      // column elimination tree of the permuted matrix
  std::vector<int> col_begin;  // the permuted matrix's columns, in the layout SuperLU reads
  std::vector<int> col_end;
  // The first column left unmatched by a maximum matching, or n: SuperLU must never see a
  // structurally singular pattern, for which it writes out of bounds.
  int unmatched_column = 0;
};

LuSymbolic::LuSymbolic(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LuSymbolic::~LuSymbolic() = default;
std::size_t LuSymbolic::n() const { return static_cast<std::size_t>(impl_->n); }
std::vector<std::size_t> LuSymbolic::column_order() const {
  std::vector<std::size_t> order(n());
  for (int j = 0; j < impl_->n; ++j) order[static_cast<std::size_t>(impl_->perm_c[j])] = j;
  return order;
}

core::Result<std::shared_ptr<const LuSymbolic>> colamd_order(const CscView& a) {
  QL_TRY(check_pattern(a));
  if (a.nrows != a.ncols) {
    return lu_error("the matrix is " + count(a.nrows) + " × " + count(a.ncols) + ", not square");
  }
  if (a.ncols > INT_MAX / 2 || a.entries() > INT_MAX / 2) {
    return lu_error("the matrix is too large for 32-bit indices (" + count(a.ncols) + " columns, " +
                    count(a.entries()) + " entries)");
  }
  try {
    auto impl = std::make_unique<LuSymbolic::Impl>();
    const int n = static_cast<int>(a.ncols);
    impl->n = n;
    impl->col_ptr.assign(a.col_ptr.begin(), a.col_ptr.end());
    impl->row_idx.assign(a.row_idx.begin(), a.row_idx.end());
    impl->unmatched_column = first_unmatched_column(n, impl->col_ptr, impl->row_idx);
    if (n == 0)
      return std::shared_ptr<const LuSymbolic>(std::make_shared<LuSymbolic>(std::move(impl)));

    // COLAMD destroys its input, so it works on a copy of the pattern.
    const auto entries = static_cast<SuiteSparse_long>(a.entries());
    const std::size_t alen = colamd_l_recommended(entries, n, n);
    if (alen == 0) return lu_error("COLAMD can't size its workspace");
    std::vector<SuiteSparse_long> work(alen), p(a.col_ptr.begin(), a.col_ptr.end());
    std::copy(a.row_idx.begin(), a.row_idx.end(), work.begin());
    double knobs[COLAMD_KNOBS];
    colamd_l_set_defaults(knobs);
    knobs[COLAMD_DENSE_ROW] = 0.5;
    knobs[COLAMD_DENSE_COL] = 0.5;
    knobs[COLAMD_AGGRESSIVE] = 1;
    SuiteSparse_long stats[COLAMD_STATS];
    if (!colamd_l(n, n, static_cast<SuiteSparse_long>(alen), work.data(), p.data(), knobs, stats)) {
      return lu_error("COLAMD failed with status " +
                      numbers::integer(std::int64_t{stats[COLAMD_STATUS]}));
    }
    impl->perm_c.assign(static_cast<std::size_t>(n), 0);
    for (int k = 0; k < n; ++k) impl->perm_c[static_cast<std::size_t>(p[k])] = k;

    // SuperLU computes the column elimination tree and post-orders the column order along it.
    // Its arrays for that, some ten integers per column, end the process when they can't be had.
    const double tree_bytes = 16.0 * sizeof(int) * n;
    const memory::AddressSpaceHold hold = hold_for(tree_bytes);
    if (!hold.held()) {
      return out_of_memory("its column order of " + count(a.ncols) + " unknowns needs " +
                           memory::gigabytes(tree_bytes) + " GB" + short_of(hold.left_bytes()));
    }
    std::vector<doublecomplex> no_values(a.entries());
    SuperMatrix matrix;
    zCreate_CompCol_Matrix(&matrix, n, n, static_cast<int>(a.entries()), no_values.data(),
                           impl->row_idx.data(), impl->col_ptr.data(), SLU_NC, SLU_Z, SLU_GE);
    superlu_options_t options;
    set_default_options(&options);
    options.Fact = DOFACT;
    impl->etree.assign(static_cast<std::size_t>(n), 0);
    SuperMatrix permuted;
    sp_preorder(&options, &matrix, impl->perm_c.data(), impl->etree.data(), &permuted);
    Destroy_CompCol_Permuted(&permuted);
    Destroy_SuperMatrix_Store(&matrix);

    impl->col_begin.assign(static_cast<std::size_t>(n), 0);
    impl->col_end.assign(static_cast<std::size_t>(n), 0);
    for (int j = 0; j < n; ++j) {
      impl->col_begin[static_cast<std::size_t>(impl->perm_c[j])] = impl->col_ptr[j];
      impl->col_end[static_cast<std::size_t>(impl->perm_c[j])] = impl->col_ptr[j + 1];
    }
    return std::shared_ptr<const LuSymbolic>(std::make_shared<LuSymbolic>(std::move(impl)));
  } catch (const std::bad_alloc&) {
    return out_of_memory("its column order of " + count(a.ncols) +
                         " unknowns couldn't get the memory it needed" + can_get_more());
  }
}

struct LuFactors::Impl {
  std::shared_ptr<const LuSymbolic> symbolic;
  std::vector<int> perm_r;
  SuperMatrix l{};
  SuperMatrix u{};
  bool has_factors = false;
  bool real = false;  // double factors (dgstrf) rather than complex ones (zgstrf)
  std::unique_ptr<detail::RealSolvePlan> plan;  // with real factors
  // With complex factors, the plan of one-column solves, made by the first of them: factors
  // that only ever solve blocks (through the library) never pay for it.
  mutable std::once_flag complex_plan_once;
  mutable std::unique_ptr<detail::ComplexSolvePlan> complex_plan;
  // Work space of one solve with a plan, lent to one solve at a time; a solve that finds it lent
  // out makes its own.
  mutable std::mutex scratch_mutex;
  mutable std::vector<Complex> scratch;

  // The plan's solve of each column of the block, in place.
  template <class Plan>
  void solve_with(const Plan& plan, std::span<Complex> block) const;

  ~Impl() {
    if (has_factors) {
      Destroy_SuperNode_Matrix(&l);
      Destroy_CompCol_Matrix(&u);
    }
  }
};

LuFactors::LuFactors(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LuFactors::~LuFactors() = default;
LuFactors::LuFactors(LuFactors&&) noexcept = default;
LuFactors& LuFactors::operator=(LuFactors&&) noexcept = default;
std::size_t LuFactors::n() const { return impl_->symbolic->n(); }
std::size_t LuFactors::factor_entries() const {
  if (!impl_->has_factors) return 0;
  const auto* l = static_cast<const SCformat*>(impl_->l.Store);
  const auto* u = static_cast<const NCformat*>(impl_->u.Store);
  return static_cast<std::size_t>(l->nnz) + static_cast<std::size_t>(u->nnz);
}
bool LuFactors::is_real() const { return impl_->real; }

bool has_real_values(const CscView& a) {
  for (const Complex& value : a.values) {
    if (value.imag() != 0.0) return false;
  }
  return true;
}

namespace {

enum class Arithmetic { kComplex, kReal };

core::Result<LuFactors> factorize(std::shared_ptr<const LuSymbolic> symbolic, const CscView& a,
                                  Arithmetic arithmetic) {
  QL_ASSERT(symbolic != nullptr, "a factorisation is given a symbolic analysis");
  const LuSymbolic::Impl& s = symbolic->impl();
  const auto n = static_cast<std::size_t>(s.n);
  bool same = a.nrows == n && a.ncols == n && a.col_ptr.size() == n + 1 &&
              a.row_idx.size() == s.row_idx.size() && a.values.size() == a.row_idx.size();
  for (std::size_t j = 0; same && j <= n; ++j) same = a.col_ptr[j] == std::size_t(s.col_ptr[j]);
  for (std::size_t k = 0; same && k < a.row_idx.size(); ++k) {
    same = a.row_idx[k] == std::size_t(s.row_idx[k]);
  }
  if (!same) return lu_error("the matrix's pattern is not the analysed one");
  const bool real = arithmetic == Arithmetic::kReal;
  if (real && !has_real_values(a)) {
    return lu_error("a real factorisation was given a value with an imaginary part");
  }
  // The library's dense routines run on this thread inside the factorisation: where they are
  // OpenBLAS's, the address space of their work buffer is checked now, before it is mapped.
  BlasBuffers blas;
  if (lu_library_maps_blas_buffers()) {
    QL_ASSIGN_OR_RETURN(blas, reserve_blas_buffers(kLibraryLuWhat));
  }

  auto impl = std::make_unique<LuFactors::Impl>();
  impl->symbolic = symbolic;
  impl->real = real;
  impl->perm_r.assign(n, 0);
  if (n == 0) return LuFactors(std::move(impl));
  if (s.unmatched_column < s.n) {
    return lu_error("the matrix is structurally singular: column " +
                    numbers::integer(s.unmatched_column) + " can't be matched to a row");
  }
  // The real parts, in the positions of the analysed structure.
  std::vector<double> real_values;
  if (real) {
    try {
      real_values.resize(a.entries());
    } catch (const std::bad_alloc&) {
      return out_of_memory("a real copy of the " + count(a.entries()) + " values couldn't be had" +
                           can_get_more());
    }
    for (std::size_t k = 0; k < a.entries(); ++k) real_values[k] = a.values[k].real();
  }
  // The library sizes its first factor arrays from the entry count it is given (and reads it for
  // nothing else), at `fill` (30) values for each, and grows them by half whenever one is full.
  // The operators solved here fill far less: the supernodes of L took 7.6 to 14.3 values an entry
  // (3-D fdtd mode planes of 6,916 unknowns to vector_modes at 321,602) and U 4.8 to 10, so the
  // first arrays are sized at kFirstFill values an entry, above all of those; mapped at 30, some
  // two thirds of them were never touched. Fewer are given when that much would leave too little
  // address space for the allocations after them, which end the process when they fail.
  // The start is held until the factorisation returns: another that begins meanwhile sizes its
  // own by what is left besides.
  constexpr double kFirstFill = 16;
  const LuBytes bytes = lu_bytes(s.n, real ? sizeof(double) : sizeof(Complex));
  const double fill = sp_ienv(6);
  double guess = std::min(std::ceil(static_cast<double>(a.entries()) * kFirstFill / fill),
                          std::floor(INT_MAX / fill) - 1);
  memory::AddressSpaceHold hold =
      memory::hold_address_space([&](double left_bytes) -> std::optional<double> {
        const double left = left_bytes - memory::kArenaBytes;
        if (bytes.fixed + guess * bytes.factors_per_entry > left) {
          guess = std::floor((left - bytes.fixed) / bytes.factors_per_entry);
          if (guess < s.n) return std::nullopt;
        }
        return bytes.fixed + guess * bytes.factors_per_entry;
      });
  if (!hold.held()) {
    const double need = bytes.fixed + s.n * bytes.factors_per_entry;
    return out_of_memory("it needs " + memory::gigabytes(need) + " GB to begin on " + count(n) +
                         " unknowns" + short_of(hold.left_bytes()));
  }
  // SuperLU reads the values and the analysed structure without writing them.
  NCPformat store{
      .nnz = static_cast<int>(guess),
      .nzval = real ? static_cast<void*>(real_values.data())
                    : static_cast<void*>(const_cast<Complex*>(a.values.data())),
      .rowind = const_cast<int*>(s.row_idx.data()),
      .colbeg = const_cast<int*>(s.col_begin.data()),
      .colend = const_cast<int*>(s.col_end.data()),
  };
  SuperMatrix permuted{.Stype = SLU_NCP,
                       .Dtype = real ? SLU_D : SLU_Z,
                       .Mtype = SLU_GE,
                       .nrow = s.n,
                       .ncol = s.n,
                       .Store = &store};
  superlu_options_t options;
  set_default_options(&options);
  options.Fact = DOFACT;
  options.DiagPivotThresh = 1.0;
  GlobalLU_t glu{};
  Stat stat;
  int info = 0;
  // The library's own supernode relaxation (10 columns) and panel width (20). Measured on the
  // strip-waveguide operators of 200² and 400² cells (relaxation 1 to 100, panels 4 to 100), no
  // pair factorised or solved faster beyond the noise of a few per cent, and wider relaxed
  // supernodes only add fill (relaxation 80: 12.6 M entries at 200² instead of 8.2 M). Values
  // above the larger of the two defaults would also overrun the library's statistics, which size
  // their panel histogram by them.
  const detail::DenseCall call(DenseCaller::kLuLibrary);
  (real ? dgstrf : zgstrf)(&options, &permuted, sp_ienv(2), sp_ienv(1),
                           const_cast<int*>(s.etree.data()), nullptr, 0,
                           const_cast<int*>(s.perm_c.data()), impl->perm_r.data(), &impl->l,
                           &impl->u, &glu, &stat.stat, &info);
  if (impl->l.Store == nullptr) {
    // The library returns before it makes the factors only when an allocation failed; its info
    // then counts the bytes it held in an int, which overflows past 2 GB, so they are counted
    // here from the sizes it left behind.
    const double value_bytes = real ? sizeof(double) : sizeof(Complex);
    const double held = bytes.fixed + value_bytes * (double(glu.nzlumax) + double(glu.nzumax)) +
                        double(sizeof(int)) * (double(glu.nzlmax) + double(glu.nzumax));
    // What is left is read while the factors are still mapped, and without this call's own hold,
    // which they have taken up: that is what they couldn't grow into.
    hold = memory::AddressSpaceHold();
    const std::string left = can_get_more();
    release_after_failure(glu);
    return out_of_memory("it couldn't get more memory for the factors of " + count(n) +
                         " unknowns after taking " + memory::gigabytes(held) + " GB" + left);
  }
  impl->has_factors = true;
  if (info < 0) return lu_error("argument " + numbers::integer(-info) + " was refused");
  if (info > 0) {
    return lu_error("the matrix is singular: pivot " + numbers::integer(info - 1) +
                    " is exactly zero");
  }
  if (real) {
    try {
      impl->plan = std::make_unique<detail::RealSolvePlan>(
          *static_cast<const SCformat*>(impl->l.Store),
          *static_cast<const NCformat*>(impl->u.Store), s.n);
    } catch (const std::bad_alloc&) {
      // Without the plan the solves go through the library, which needs only a column or two.
      impl->plan.reset();
    }
  }
  return LuFactors(std::move(impl));
}

}  // namespace

memory::Work library_lu_work() {
  return lu_library_maps_blas_buffers() ? memory::Work::kDenseAlgebraOnCaller
                                        : memory::Work::kPlain;
}

core::Result<LuFactors> lu_factorize(std::shared_ptr<const LuSymbolic> symbolic, const CscView& a) {
  return factorize(std::move(symbolic), a, Arithmetic::kComplex);
}

core::Result<LuFactors> lu_factorize_real(std::shared_ptr<const LuSymbolic> symbolic,
                                          const CscView& a) {
  return factorize(std::move(symbolic), a, Arithmetic::kReal);
}

template <class Plan>
void LuFactors::Impl::solve_with(const Plan& plan, std::span<Complex> block) const {
  const LuSymbolic::Impl& s = symbolic->impl();
  const auto n = std::size_t(s.n);
  std::vector<Complex> lent;
  {
    const std::unique_lock lock(scratch_mutex, std::try_to_lock);
    if (lock.owns_lock()) lent.swap(scratch);
  }
  // The work column, then the products below the supernodes.
  lent.resize(n + plan.below_rows());
  Complex* work = lent.data();
  Complex* below = lent.data() + n;
  constexpr std::size_t kRows = 16384;
  for (std::size_t c = 0; c < block.size() / n; ++c) {
    Complex* column = block.data() + c * n;
    parallel::for_chunks(n, kRows, [&](std::size_t begin, std::size_t end) {
      for (std::size_t r = begin; r < end; ++r) work[std::size_t(perm_r[r])] = column[r];
    });
    plan.solve(work, below);
    parallel::for_chunks(n, kRows, [&](std::size_t begin, std::size_t end) {
      for (std::size_t r = begin; r < end; ++r) column[r] = work[std::size_t(s.perm_c[r])];
    });
  }
  {
    const std::unique_lock lock(scratch_mutex, std::try_to_lock);
    if (lock.owns_lock() && scratch.empty()) lent.swap(scratch);
  }
}

core::Result<void> LuFactors::solve_in_place(std::span<Complex> block,
                                             LuTranspose transpose) const {
  const std::size_t n = this->n();
  if (n == 0 ? !block.empty() : block.size() % n != 0) {
    return lu_error("a right-hand side block of " + count(block.size()) +
                    " values for a matrix of " + count(n) + " unknowns");
  }
  if (block.empty()) return {};
  const LuSymbolic::Impl& s = impl_->symbolic->impl();
  const trans_t trans = transpose == LuTranspose::kYes ? TRANS : NOTRANS;
  const std::size_t columns = block.size() / n;
  // One column with complex factors is solved with the plan's one-column kernels, where the
  // library's solve would call the dense library per supernode for a single column; the plan is
  // made by the first such solve, and when it can't be had the library solves.
  bool complex_plan = !impl_->real && transpose == LuTranspose::kNo && columns == 1;
  if (complex_plan) {
    try {
      std::call_once(impl_->complex_plan_once, [&] {
        impl_->complex_plan = std::make_unique<detail::ComplexSolvePlan>(
            *static_cast<const SCformat*>(impl_->l.Store),
            *static_cast<const NCformat*>(impl_->u.Store), s.n);
      });
    } catch (const std::bad_alloc&) {
      complex_plan = false;
    }
  }
  const bool real_plan = impl_->real && transpose == LuTranspose::kNo && impl_->plan != nullptr;
  const bool through_library = !real_plan && !complex_plan;
  // The library's solves have OpenBLAS (where it serves them) map its work buffer for their dense
  // kernels, and allocate a work block of the right-hand sides and one column, both ending the
  // process when they fail.
  BlasBuffers blas;
  memory::AddressSpaceHold hold;
  if (through_library) {
    if (lu_library_maps_blas_buffers()) {
      QL_ASSIGN_OR_RETURN(blas, reserve_blas_buffers(kLibraryLuWhat));
    }
    const double work_bytes = (impl_->real ? 2.0 * sizeof(double) : double(sizeof(Complex))) *
                              double(n) * double(columns + 1);
    hold = hold_for(work_bytes);
    if (!hold.held()) {
      return out_of_memory("its solve of " + count(columns) + " right-hand side" +
                           (columns == 1 ? "" : "s") + " needs " + memory::gigabytes(work_bytes) +
                           " GB of work space" + short_of(hold.left_bytes()));
    }
  }
  Stat stat;
  int info = 0;
  SuperMatrix b;
  if (real_plan) {
    // Real factors and a complex right-hand side: each factor entry scales both parts, in the
    // library's row and column orders.
    impl_->solve_with(*impl_->plan, block);
  } else if (impl_->real) {
    // Transposed solves, and all solves of factors whose plan couldn't be had, go through the
    // library: each complex column as two real columns, its real and imaginary parts, in one call.
    std::vector<double> parts;
    try {
      parts.resize(2 * block.size() + detail::kBlasSlack);
    } catch (const std::bad_alloc&) {
      return out_of_memory("its solve couldn't get " +
                           memory::gigabytes(16.0 * static_cast<double>(block.size())) +
                           " GB for the real and imaginary parts" + can_get_more());
    }
    for (std::size_t c = 0; c < columns; ++c) {
      const Complex* column = block.data() + c * n;
      double* re = parts.data() + 2 * c * n;
      double* im = re + n;
      for (std::size_t r = 0; r < n; ++r) {
        re[r] = column[r].real();
        im[r] = column[r].imag();
      }
    }
    dCreate_Dense_Matrix(&b, s.n, static_cast<int>(2 * columns), parts.data(), s.n, SLU_DN, SLU_D,
                         SLU_GE);
    const detail::DenseCall call(DenseCaller::kLuLibrary);
    dgstrs(trans, const_cast<SuperMatrix*>(&impl_->l), const_cast<SuperMatrix*>(&impl_->u),
           const_cast<int*>(s.perm_c.data()), const_cast<int*>(impl_->perm_r.data()), &b,
           &stat.stat, &info);
    Destroy_SuperMatrix_Store(&b);
    for (std::size_t c = 0; c < columns; ++c) {
      Complex* column = block.data() + c * n;
      const double* re = parts.data() + 2 * c * n;
      const double* im = re + n;
      for (std::size_t r = 0; r < n; ++r) column[r] = Complex(re[r], im[r]);
    }
  } else if (complex_plan) {
    impl_->solve_with(*impl_->complex_plan, block);
  } else {
    zCreate_Dense_Matrix(&b, s.n, static_cast<int>(columns),
                         reinterpret_cast<doublecomplex*>(block.data()), s.n, SLU_DN, SLU_Z,
                         SLU_GE);
    const detail::DenseCall call(DenseCaller::kLuLibrary);
    zgstrs(trans, const_cast<SuperMatrix*>(&impl_->l), const_cast<SuperMatrix*>(&impl_->u),
           const_cast<int*>(s.perm_c.data()), const_cast<int*>(impl_->perm_r.data()), &b,
           &stat.stat, &info);
    Destroy_SuperMatrix_Store(&b);
  }
  if (info != 0) return lu_error("the solve refused argument " + numbers::integer(-info));
  return {};
}

core::Result<std::vector<Complex>> LuFactors::solve(std::span<const Complex> b,
                                                    LuTranspose transpose) const {
  if (b.size() != n()) {
    return lu_error("a right-hand side of " + count(b.size()) + " for a matrix of " + count(n()) +
                    " unknowns");
  }
  std::vector<Complex> x(b.begin(), b.end());
  QL_TRY(solve_in_place(x, transpose));
  return x;
}

}  // namespace sparse

namespace sparse {

std::string_view library_lu_version() {
  static const std::string version = numbers::integer(SUPERLU_MAJOR_VERSION) + "." +
                                     numbers::integer(SUPERLU_MINOR_VERSION) + "." +
                                     numbers::integer(SUPERLU_PATCH_VERSION);
  return version;
}

}  // namespace sparse
