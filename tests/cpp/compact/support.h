// Helpers of the compact tests: error matching and small records.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "compact/touchstone.h"
#include "core/result.h"

namespace compact_test {

// The failure's variant, what and reason, or a note that it succeeded.
template <class T>
std::string describe_failure(const core::Result<T>& result) {
  if (result.ok()) return "success";
  const error::Error& e = result.error();
  if (const auto* v = e.get_if<error::InvalidValue>()) {
    return "InvalidValue|" + std::string(v->what) + "|" + v->reason;
  }
  if (const auto* v = e.get_if<error::Parse>()) return "Parse|" + v->what + "|" + v->reason;
  if (const auto* v = e.get_if<error::Io>()) return "Io|" + v->path + "|" + v->reason;
  return e.debug();
}

inline std::string invalid(const std::string& what, const std::string& reason) {
  return "InvalidValue|" + what + "|" + reason;
}
inline std::string parse_error(const std::string& what, const std::string& reason) {
  return "Parse|" + what + "|" + reason;
}

// The list of one matrix of rows.
inline compact::touchstone::Matrices matrix(
    std::initializer_list<std::initializer_list<compact::touchstone::Complex>> rows) {
  compact::touchstone::Matrices m;
  m.count = 1;
  m.rows = rows.size();
  m.cols = rows.size() == 0 ? 0 : rows.begin()->size();
  for (const auto& row : rows) m.values.insert(m.values.end(), row.begin(), row.end());
  return m;
}

// A matrix's values as a list, for comparisons.
inline std::vector<compact::touchstone::Complex> list(
    std::span<const compact::touchstone::Complex> values) {
  return {values.begin(), values.end()};
}

}  // namespace compact_test
