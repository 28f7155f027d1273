// Small task tables for the record tests: the required fields of each task kind, and edits.
//
// A list holding one array is written Array{Value(Array{...})}: gcc reads Array{Array{...}} as a
// list of one element and clang as a copy of the inner array.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "job/value.h"

namespace job::testing {

inline Table structure_table() {
  return Table{{"kind", "structure"}, {"stack", "soi_220"},   {"wavelength_um", 1.55},
               {"layer", "core"},     {"x_um", Array{0, 10}}, {"y_um", Array{-2, 2}},
               {"step_nm", 20}};
}

inline Table modes_table() {
  return Table{{"kind", "modes"},
               {"stack", "soi_220"},
               {"wavelength_um", 1.55},
               {"layer", "core"},
               {"step_nm", 20}};
}

inline Table fdfd_table() {
  return Table{{"kind", "fdfd"},  {"stack", "soi_220"},   {"wavelength_um", 1.55},
               {"layer", "core"}, {"x_um", Array{0, 10}}, {"y_um", Array{-2, 2}},
               {"step_nm", 20}};
}

inline Table fdtd_table() {
  return Table{{"kind", "fdtd"},  {"stack", "soi_220"},   {"wavelength_um", 1.55},
               {"layer", "core"}, {"x_um", Array{0, 10}}, {"y_um", Array{-2, 2}},
               {"step_nm", 20}};
}

// `table` with `key` set to `value`.
inline Table with(Table table, std::string key, Value value) {
  table.set(std::move(key), std::move(value));
  return table;
}

// `table` without `key`.
inline Table without(Table table, std::string_view key) {
  table.erase(key);
  return table;
}

}  // namespace job::testing
