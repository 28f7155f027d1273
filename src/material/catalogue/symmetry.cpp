// The point-group tables of the d and r tensors and the tensor builder over them.
#include "material/catalogue/symmetry.h"

#include <fmt/format.h>

#include "core/assert.h"

namespace material::catalogue {

std::string_view convention_text(TensorKind kind) {
  return kind == TensorKind::D
             ? "d = χ⁽²⁾/2 in pm/V, Voigt notation (jk = 11, 22, 33, 23, 13, 12 → l = 1 … 6)"
             : "Δ(1/n²)_i = Σ_k r_ik E_k in pm/V, Voigt notation (i = 1 … 6 for 11, 22, 33, 23, "
               "13, "
               "12)";
}

namespace symmetry {
namespace {

// Compact cells of the tables below: 0 zero, I independent, or a repeat of (row, col) with a sign.
struct Cell {
  char tag;  // '0', 'I' or 'S'
  std::uint8_t row = 0;
  std::uint8_t col = 0;
  std::int8_t sign = 0;
};
constexpr Cell O{'0'};
constexpr Cell I{'I'};
constexpr Cell S(std::uint8_t row, std::uint8_t col, std::int8_t sign) {
  return {'S', row, col, sign};
}

template <std::size_t Rows, std::size_t Cols>
ElementTable make_table(const Cell (&cells)[Rows][Cols]) {
  ElementTable table(Rows);
  for (std::size_t i = 0; i < Rows; ++i) {
    for (const Cell& c : cells[i]) {
      if (c.tag == '0') table[i].push_back({SymmetryElement::Zero{}});
      if (c.tag == 'I') table[i].push_back({SymmetryElement::Independent{}});
      if (c.tag == 'S') table[i].push_back({SymmetryElement::Same{c.row, c.col, c.sign}});
    }
  }
  return table;
}

// Point group 3m (lithium niobate).
constexpr Cell k3mD[3][6] = {
    {O, O, O, O, I, S(2, 2, -1)},
    {S(2, 2, -1), I, O, S(1, 5, +1), O, O},
    {I, S(3, 1, +1), I, O, O, O},
};
constexpr Cell k3mR[6][3] = {
    {O, S(2, 2, -1), I}, {O, I, S(1, 3, +1)}, {O, O, I},
    {O, S(5, 1, +1), O}, {I, O, O},           {S(2, 2, -1), O, O},
};
// Point group 6mm (wurtzite).
constexpr Cell k6mmD[3][6] = {
    {O, O, O, O, I, O},
    {O, O, O, S(1, 5, +1), O, O},
    {I, S(3, 1, +1), I, O, O, O},
};
constexpr Cell k6mmR[6][3] = {
    {O, O, I}, {O, O, S(1, 3, +1)}, {O, O, I}, {O, S(5, 1, +1), O}, {I, O, O}, {O, O, O},
};
// Point group -43m (zincblende).
constexpr Cell k43mD[3][6] = {
    {O, O, O, I, O, O},
    {O, O, O, O, S(1, 4, +1), O},
    {O, O, O, O, O, S(1, 4, +1)},
};
constexpr Cell k43mR[6][3] = {
    {O, O, O}, {O, O, O}, {O, O, O}, {I, O, O}, {O, S(4, 1, +1), O}, {O, O, S(4, 1, +1)},
};
// Centrosymmetric groups: everything vanishes.
constexpr Cell kZeroD[3][6] = {{O, O, O, O, O, O}, {O, O, O, O, O, O}, {O, O, O, O, O, O}};
constexpr Cell kZeroR[6][3] = {{O, O, O}, {O, O, O}, {O, O, O}, {O, O, O}, {O, O, O}, {O, O, O}};

}  // namespace

std::string SymmetryElement::debug() const {
  if (std::holds_alternative<Zero>(value)) return "Zero";
  if (std::holds_alternative<Independent>(value)) return "Independent";
  const Same& same = std::get<Same>(value);
  return fmt::format("Same {{ row: {}, col: {}, sign: {} }}", same.row, same.col, same.sign);
}

std::optional<ElementTable> build_elements(TensorKind kind, std::string_view point_group) {
  const bool d = kind == TensorKind::D;
  if (point_group == "∞∞m" || point_group == "m-3m") {
    return d ? make_table(kZeroD) : make_table(kZeroR);
  }
  if (point_group == "-43m") return d ? make_table(k43mD) : make_table(k43mR);
  if (point_group == "6mm") return d ? make_table(k6mmD) : make_table(k6mmR);
  if (point_group == "3m") return d ? make_table(k3mD) : make_table(k3mR);
  return std::nullopt;
}

std::vector<std::vector<TensorEntry>> tensor_of(TensorKind kind, std::string_view point_group,
                                                std::span<const Measurement> measurements) {
  const std::optional<ElementTable> table = build_elements(kind, point_group);
  QL_ASSERT(table.has_value(), "a point group the catalogue knows");
  for (const Measurement& m : measurements) {
    // As unsigned numbers a 0 index wraps around and falls outside the table too.
    const std::size_t r = static_cast<std::size_t>(m.row) - 1;
    const std::size_t c = static_cast<std::size_t>(m.col) - 1;
    QL_ASSERT(r < table->size() && c < (*table)[r].size(),
              fmt::format("a measurement names a position inside the {} table, not ({}, {})",
                          point_group, m.row, m.col));
    const SymmetryElement& element = (*table)[r][c];
    QL_ASSERT(std::holds_alternative<SymmetryElement::Independent>(element.value),
              fmt::format("{}: element {}{} isn't independent: {} != Independent", point_group,
                          m.row, m.col, element.debug()));
  }
  std::vector<std::vector<TensorEntry>> rows;
  rows.reserve(table->size());
  for (std::size_t i = 0; i < table->size(); ++i) {
    std::vector<TensorEntry> row;
    row.reserve((*table)[i].size());
    for (std::size_t j = 0; j < (*table)[i].size(); ++j) {
      const SymmetryElement& element = (*table)[i][j];
      if (const auto* same = std::get_if<SymmetryElement::Same>(&element.value)) {
        row.push_back({TensorEntry::Same{same->row, same->col, same->sign}});
      } else if (std::holds_alternative<SymmetryElement::Zero>(element.value)) {
        row.push_back({TensorEntry::Zero{}});
      } else {
        TensorEntry entry{TensorEntry::Unmeasured{}};
        for (const Measurement& m : measurements) {
          if (m.row == i + 1 && m.col == j + 1) {
            entry.value = TensorEntry::Measured{m.value, m.error};
            break;
          }
        }
        row.push_back(std::move(entry));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace symmetry
}  // namespace material::catalogue
