// The structure check of the matrices handed to direct solvers, and the solvers' shared texts.
#include "backend/solver.h"

#include <cstdint>

#include "core/numbers.h"

namespace backend {
namespace {

std::string count(std::size_t value) { return numbers::integer(static_cast<std::uint64_t>(value)); }

error::Error invalid(std::string reason) {
  return error::Error{error::InvalidValue{kWhat, std::move(reason)}};
}

}  // namespace

Descriptor Descriptor::make(std::string_view name, std::string_view version,
                            std::string_view licence) {
  return Descriptor{.name = std::string(name),
                    .version = std::string(version),
                    .licence = std::string(licence),
                    .threads = ThreadUseUnstated{},
                    .capabilities = {.general = true}};
}

core::Result<SystemMatrix> check_csc(std::size_t n, std::span<const std::size_t> col_ptr,
                                     std::span<const std::size_t> row_idx,
                                     std::span<const Complex> values, MatrixKind kind) {
  if (col_ptr.size() != n + 1 || col_ptr[0] != 0 || values.size() != row_idx.size() ||
      col_ptr[n] != row_idx.size()) {
    return invalid("a matrix of " + count(n) + " columns needs " + count(n + 1) +
                   " column starts from 0 to its " + count(values.size()) + " entries");
  }
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t begin = col_ptr[j];
    const std::size_t end = col_ptr[j + 1];
    if (end < begin || end > row_idx.size()) {
      return invalid("column " + count(j) + "'s entries run from " + count(begin) + " to " +
                     count(end));
    }
    for (std::size_t k = begin; k < end; ++k) {
      if (row_idx[k] >= n || (k > begin && row_idx[k] <= row_idx[k - 1])) {
        return invalid("column " + count(j) + "'s rows must be below " + count(n) +
                       ", ascending and distinct");
      }
    }
  }
  return SystemMatrix{
      .matrix = {n, n, col_ptr, row_idx, values}, .positions = std::nullopt, .kind = kind};
}

namespace {
constexpr std::string_view kStoppedReason = "the factorisation was stopped";
}  // namespace

error::Error stopped_error() { return invalid(std::string(kStoppedReason)); }

bool is_stopped(const error::Error& error) {
  const auto* invalid_value = error.get_if<error::InvalidValue>();
  return invalid_value != nullptr && invalid_value->what == kWhat &&
         invalid_value->reason == kStoppedReason;
}

error::Error right_hand_side_error(std::size_t length, std::size_t n) {
  return invalid("a right-hand side of " + count(length) + " for a matrix of " + count(n) +
                 " unknowns");
}

}  // namespace backend
