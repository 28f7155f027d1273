// Point-group tables and tensor building, including the fatal defects of the catalogue's data.
#include "material/catalogue/symmetry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "core/assert.h"
#include "material/catalogue/internal/builders.h"

namespace {

using material::catalogue::Measurement;
using material::catalogue::TensorEntry;
using material::catalogue::TensorKind;
using material::catalogue::symmetry::build_elements;
using material::catalogue::symmetry::SymmetryElement;
using material::catalogue::symmetry::tensor_of;

using Positions = std::set<std::pair<int, int>>;

// Checks the symmetry tables of point groups and the tensors built on them. build_elements gives a
// grid whose cells are zero, independent or a signed repeat of an independent cell, and the first
// test compares those grids with known positions. tensor_of then fills such a grid with
// measurements, and the later tests flatten the result through render so that a whole tensor is
// compared as one string. Measurements or groups that don't fit the tables must raise
// core::InvariantFailure, and the last test covers the helpers that wrap tensor building in
// ready-made entries.
TEST(SymmetryTest, IndependentPositionsOfEachGroup) {
  struct Case {
    std::string group;
    TensorKind kind;
    Positions independent;
  };
  // Positions are 1-based (row, column). D grids are 3 by 6 and R grids 6 by 3, so a group's R
  // positions are its D positions swapped: (1, 5) for D in 6mm becomes (5, 1) for R.
  const Case cases[] = {
      {"3m", TensorKind::D, {{1, 5}, {2, 2}, {3, 1}, {3, 3}}},
      {"3m", TensorKind::R, {{1, 3}, {2, 2}, {3, 3}, {5, 1}}},
      {"6mm", TensorKind::D, {{1, 5}, {3, 1}, {3, 3}}},
      {"6mm", TensorKind::R, {{1, 3}, {3, 3}, {5, 1}}},
      {"-43m", TensorKind::D, {{1, 4}}},
      {"-43m", TensorKind::R, {{4, 1}}},
      {"∞∞m", TensorKind::D, {}},
      {"∞∞m", TensorKind::R, {}},
      {"m-3m", TensorKind::D, {}},
      {"m-3m", TensorKind::R, {}},
  };
  for (const Case& c : cases) {
    const auto table = build_elements(c.kind, c.group);
    // ASSERT rather than EXPECT, because the optional is dereferenced next; the size checks below
    // guard the indexing in the same way.
    ASSERT_TRUE(table.has_value()) << c.group;
    const std::size_t rows = c.kind == TensorKind::D ? 3 : 6;
    const std::size_t cols = c.kind == TensorKind::D ? 6 : 3;
    ASSERT_EQ(table->size(), rows) << c.group;
    Positions independent;
    for (std::size_t i = 0; i < rows; ++i) {
      ASSERT_EQ((*table)[i].size(), cols) << c.group;
      for (std::size_t j = 0; j < cols; ++j) {
        const auto& value = (*table)[i][j].value;
        if (std::holds_alternative<SymmetryElement::Independent>(value)) {
          independent.insert({int(i + 1), int(j + 1)});
        }
        // Every repeat refers to an independent position of the same table, with a unit sign.
        if (const auto* same = std::get_if<SymmetryElement::Same>(&value)) {
          // The target must itself be independent, so a repeat can't point at a zero or at another
          // repeat. Its row and col are 1-based, hence the - 1: a repeat of (2, 2) is looked up at
          // [1][1].
          ASSERT_TRUE(std::holds_alternative<SymmetryElement::Independent>(
              (*table)[same->row - 1][same->col - 1].value))
              << c.group << " " << i + 1 << j + 1;
          EXPECT_TRUE(same->sign == 1 || same->sign == -1);
        }
      }
    }
    EXPECT_EQ(independent, c.independent) << c.group;
  }
  // Group names match exactly: other letter case, a missing minus sign, an empty name and a
  // trailing space each give an empty optional.
  for (const char* unknown : {"M-3M", "43m", "", "6mm "}) {
    EXPECT_FALSE(build_elements(TensorKind::D, unknown).has_value()) << unknown;
  }
  // Spot checks of repeats and signs in the trigonal table.
  const auto d3m = *build_elements(TensorKind::D, "3m");
  // The indices here are 0-based while the text is 1-based, so [1][0] is element (2, 1), the
  // negative of element (2, 2).
  EXPECT_EQ(d3m[1][0].debug(), "Same { row: 2, col: 2, sign: -1 }");
  EXPECT_EQ(d3m[1][3].debug(), "Same { row: 1, col: 5, sign: 1 }");
  EXPECT_EQ(d3m[0][0].debug(), "Zero");
  EXPECT_EQ(d3m[0][4].debug(), "Independent");
}

// A text form of built rows for whole-table comparisons: 0, M(value±error), U, S(r,c,±).
std::string render(const std::vector<std::vector<TensorEntry>>& rows) {
  std::string out;
  for (const auto& row : rows) {
    for (const TensorEntry& e : row) {
      // A variant holds one alternative at a time, so just one of these four tests appends text
      // for an entry.
      if (std::holds_alternative<TensorEntry::Zero>(e.value)) out += "0 ";
      if (std::holds_alternative<TensorEntry::Unmeasured>(e.value)) out += "U ";
      if (const auto* m = std::get_if<TensorEntry::Measured>(&e.value)) {
        // std::to_string prints six decimals, so 0.11 appears as 0.110000 in the expected strings.
        // The ± part is left out when the measurement has no error.
        out += "M(" + std::to_string(m->value) + (m->error ? "±" + std::to_string(*m->error) : "") +
               ") ";
      }
      if (const auto* s = std::get_if<TensorEntry::Same>(&e.value)) {
        out += "S(" + std::to_string(s->row) + "," + std::to_string(s->col) + "," +
               (s->sign > 0 ? "+" : "-") + ") ";
      }
    }
    // The separator also follows the last row, which is why the expected strings end in "/ ".
    out += "/ ";
  }
  return out;
}

TEST(SymmetryTest, TensorOfPlacesMeasurements) {
  // Fields are row, column, value and error, and the order needn't follow the rows. Element (1, 3)
  // prints as M and (2, 3) as its repeat; (5, 1) is independent but has no measurement, so it
  // prints U, while (4, 2) still refers to it.
  const Measurement measured[] = {{3, 3, 1.16, 0.13}, {1, 3, 0.11, 0.02}, {3, 3, 9.0, 1.0}};
  // The second measurement of (3, 3) is ignored.
  EXPECT_EQ(render(tensor_of(TensorKind::R, "6mm", measured)),
            "0 0 M(0.110000±0.020000) / 0 0 S(1,3,+) / 0 0 M(1.160000±0.130000) / 0 S(5,1,+) 0 / "
            "U 0 0 / 0 0 0 / ");
  // Only elements that symmetry forces to vanish become 0: in -43m the independent (4, 1) stays U,
  // and its repeats keep pointing at it.
  const auto zero = material::catalogue::entries::zero_tensor(TensorKind::R, "-43m", "n");
  EXPECT_EQ(render(zero.entries), "0 0 0 / 0 0 0 / 0 0 0 / U 0 0 / 0 S(4,1,+) 0 / 0 0 S(4,1,+) / ");
}

TEST(SymmetryTest, DefectsOfTheFixedDataFailInvariants) {
  // Runs f and returns the text of the invariant failure. "no failure" contains none of the
  // fragments searched for below, so a call that doesn't throw fails its expectation; other
  // exception types pass through and fail the test.
  auto message = [](auto&& f) -> std::string {
    try {
      f();
    } catch (const core::InvariantFailure& e) {
      return e.what();
    }
    return "no failure";
  };
  // In 6mm, (3, 2) repeats (3, 1), so a value given for it has no place of its own and is refused,
  // even though the position lies inside the grid.
  const Measurement d32{3, 2, 1.0, std::nullopt};
  EXPECT_NE(message([&] { (void)tensor_of(TensorKind::D, "6mm", std::span(&d32, 1)); })
                .find("6mm: element 32 isn't independent: Same { row: 3, col: 1, sign: 1 } != "
                      "Independent"),
            std::string::npos);
  // A D grid takes rows 1 to 3 and columns 1 to 6; these are one row too far, a row below the
  // 1-based start and one column too far.
  for (Measurement outside :
       {Measurement{4, 1, 1.0, {}}, Measurement{0, 1, 1.0, {}}, Measurement{1, 7, 1.0, {}}}) {
    EXPECT_NE(message([&] {
                (void)tensor_of(TensorKind::D, "6mm", std::span(&outside, 1));
              }).find("inside the 6mm table"),
              std::string::npos);
  }
  // An unknown group is a failed invariant here, whereas build_elements reports one as an empty
  // optional.
  EXPECT_NE(message([] {
              (void)tensor_of(TensorKind::D, "4mm", {});
            }).find("a point group the catalogue knows"),
            std::string::npos);
}

TEST(SymmetryTest, SharedTensorBuilders) {
  namespace entries = material::catalogue::entries;
  EXPECT_EQ(material::catalogue::convention_text(TensorKind::D),
            "d = χ⁽²⁾/2 in pm/V, Voigt notation (jk = 11, 22, 33, 23, 13, 12 → l = 1 … 6)");
  EXPECT_EQ(material::catalogue::convention_text(TensorKind::R),
            "Δ(1/n²)_i = Σ_k r_ik E_k in pm/V, Voigt notation (i = 1 … 6 for 11, 22, 33, 23, 13, "
            "12)");

  // The order is fixed, D first and then R, and the checks below index the pair by it.
  const auto pair = entries::centrosymmetric_tensors("m-3m", "note");
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(pair[0].kind, TensorKind::D);
  EXPECT_EQ(pair[1].kind, TensorKind::R);
  for (const auto& t : pair) {
    EXPECT_EQ(t.conditions, "zero by symmetry");
    EXPECT_EQ(t.point_group, "m-3m");
    EXPECT_EQ(t.note, "note");
    EXPECT_EQ(t.convention, material::catalogue::convention_text(t.kind));
    // The three optionals are tested for presence, so this holds only when none of them is set.
    EXPECT_FALSE(t.wavelength_um || t.source || t.clamping);
  }
  EXPECT_EQ(render(pair[0].entries), "0 0 0 0 0 0 / 0 0 0 0 0 0 / 0 0 0 0 0 0 / ");

  const auto r = entries::electro_optic("bulk, unclamped, 633 nm", 0.633,
                                        material::catalogue::Clamping::Unclamped, -1.5, 0.1,
                                        entries::text_pair("key", "Table 2"), "n");
  // The value lands on (4, 1), the one independent R element of -43m. The + on the repeats is
  // relative to that element, so (5, 2) and (6, 3) also stand for -1.5.
  EXPECT_EQ(render(r.entries),
            "0 0 0 / 0 0 0 / 0 0 0 / M(-1.500000±0.100000) 0 0 / 0 S(4,1,+) 0 / 0 0 S(4,1,+) / ");
  EXPECT_EQ(r.wavelength_um, 0.633);
  EXPECT_EQ(r.point_group, "-43m");
  EXPECT_EQ(r.clamping, material::catalogue::Clamping::Unclamped);
  EXPECT_EQ(r.source->detail, "Table 2");

  const auto zb = entries::zincblende_symmetry("");
  EXPECT_EQ(zb.point_group, "-43m");
  EXPECT_EQ(zb.space_group, "F-43m (No. 216)");
  EXPECT_FALSE(zb.centrosymmetric);
  const auto am = entries::amorphous_symmetry("glass");
  EXPECT_EQ(am.point_group, "∞∞m");
  // This agrees with the first test, where ∞∞m has no independent element in either grid.
  EXPECT_TRUE(am.centrosymmetric);
  EXPECT_FALSE(am.space_group || am.optic_axis);
}

}  // namespace
