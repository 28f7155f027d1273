// S-matrix checks and spectra.
#include "compact/model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "compact/support.h"

namespace {

using compact::model::Rows;
using compact_test::describe_failure;
using compact_test::invalid;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(CheckSMatrixTest, RefusesShapeBeforeValues) {
  struct Case {
    Rows rows;
    std::string expected;
  };
  const Case cases[] = {
      {{{1, 2}, {3}}, invalid("S-matrix", "must be square: 2 rows, but a row of 1 values")},
      {{{1, kNaN}}, invalid("S-matrix", "must be square: 1 rows, but a row of 2 values")},
      {{{{kNaN, 0}}}, invalid("S-matrix", "every value must be finite, got NaN+0i")},
      {{{0, 1}, {{1, -kInf}, 0}}, invalid("S-matrix", "every value must be finite, got 1-infi")},
      {{{{-2, 0.5}}}, "success"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe_failure(compact::model::check_smatrix(c.rows)), c.expected);
  }
}

TEST(CheckSMatrixTest, LaysRowsEndToEnd) {
  const auto m = compact::model::check_smatrix(Rows{{1, 2}, {3, {4, 5}}});
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->n, 2u);
  EXPECT_EQ(m->values, (std::vector<std::complex<double>>{1, 2, 3, {4, 5}}));
  EXPECT_EQ(m->at(1, 1), std::complex<double>(4, 5));
  const auto empty = compact::model::check_smatrix(Rows{});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->n, 0u);
  EXPECT_TRUE(empty->values.empty());
}

TEST(SpectrumTest, CountsBeforeSizes) {
  const auto m2 = compact::SMatrix::zeros(2);
  const auto m3 = compact::SMatrix::zeros(3);
  EXPECT_EQ(describe_failure(compact::model::Spectrum::make({"a", "b"}, {1, 2, 3}, {m3, m3})),
            invalid("spectrum", "needs one S-matrix per wavelength: 3 wavelengths, 2 matrices"));
  EXPECT_EQ(describe_failure(compact::model::Spectrum::make({"a", "b"}, {1, 2}, {m2, m3})),
            invalid("spectrum", "has 2 ports, but an S-matrix of 3"));
  const auto ok = compact::model::Spectrum::make({"a", "a"}, {2, 1}, {m2, m2});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->wavelength_um, (std::vector<double>{2, 1}));
}

TEST(SMatrixTest, AsymmetryIsTheLargestTransposeDifference) {
  auto m = compact::SMatrix::zeros(2);
  m.at(0, 1) = 1.0;
  m.at(1, 0) = 1.0;
  EXPECT_EQ(m.asymmetry(), 0.0);
  m.at(1, 0) = 1.0000001;
  EXPECT_GT(m.asymmetry(), 0.0);
  m.at(1, 0) = {4.0, 4.0};  // |(3, 4)| = 5
  EXPECT_DOUBLE_EQ(m.asymmetry(), 5.0);
  EXPECT_EQ(compact::SMatrix::zeros(1).asymmetry(), 0.0);
}

}  // namespace
