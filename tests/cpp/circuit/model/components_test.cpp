// Fixed and measured components and spectra of components.
#include "circuit/model/components.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "compact/support.h"
#include "core/parallel.h"

namespace {

using compact::SMatrix;
using compact::model::Fixed;
using compact::model::Measured;
using compact::model::Spectrum;
using compact_test::describe_failure;
using compact_test::invalid;
using Complex = std::complex<double>;

// Port 0 gets a purely real reflection and port 1 a purely imaginary one, so a test can follow
// both parts separately. The off-diagonal elements stay zero, which keeps the matrix reciprocal.
SMatrix diagonal(double a, double b) {
  SMatrix s = SMatrix::zeros(2);
  s.at(0, 0) = a;
  s.at(1, 1) = Complex(0.0, b);
  return s;
}

TEST(FixedTest, MatrixNamesAndReciprocity) {
  // The matrix size and the number of names must agree; a mismatch is returned as a failure.
  EXPECT_EQ(describe_failure(Fixed::make("fixed", {"a", "b"}, SMatrix::zeros(3))),
            invalid("S-matrix", "has 3 ports, but 2 names"));
  SMatrix swap = SMatrix::zeros(2);
  swap.at(0, 1) = 1.0;
  swap.at(1, 0) = 1.0;
  const Fixed f = Fixed::make("fixed", {"a", "b"}, swap).value();
  EXPECT_TRUE(f.is_reciprocal());
  EXPECT_EQ(f.name(), "fixed");
  // 9 µm is an arbitrary wavelength: a fixed matrix has no band and returns the same values
  // everywhere.
  EXPECT_EQ(f.s_matrix(9.0, {}).value().values, swap.values);
  EXPECT_FALSE(f.derivatives(1.55, {}).value().has_value());
  EXPECT_EQ(f.provenance().source, "a fixed S-matrix");
  // A difference of 1e-7 between the two directions already clears the reciprocal flag, but the
  // component is still built.
  swap.at(1, 0) = 1.0000001;
  EXPECT_FALSE(Fixed::make("fixed", {"a", "b"}, swap).value().is_reciprocal());

  const Fixed t = Fixed::terminator();
  EXPECT_EQ(t.name(), "terminator");
  ASSERT_EQ(t.ports().size(), 1u);
  EXPECT_EQ(t.ports()[0].name, "o1");
  // One port whose reflection is zero, so it absorbs whatever arrives.
  EXPECT_EQ(t.s_matrix(1.3, {}).value().values, std::vector<Complex>{0.0});
  EXPECT_TRUE(t.is_reciprocal());
}

TEST(MeasuredTest, OrderBandAndRefusals) {
  // One wavelength, or the same one twice, spans no interval, and interpolation would divide by a
  // zero frequency difference.
  for (const std::vector<double>& wl :
       {std::vector<double>{1.55}, std::vector<double>{1.55, 1.55}}) {
    const Spectrum s{.ports = {"a", "b"},
                     .wavelength_um = wl,
                     .matrices = std::vector<SMatrix>(wl.size(), SMatrix::zeros(2))};
    EXPECT_EQ(describe_failure(Measured::make(s, "x")),
              invalid("measured spectrum", "needs at least two wavelengths, all different"));
  }
  // Deliberately unsorted, with the real parts 1, 2, 3 marking which matrix belongs to which
  // wavelength.
  const Spectrum s{.ports = {"a", "b"},
                   .wavelength_um = {1.50, 1.60, 1.55},
                   .matrices = {diagonal(1, 0), diagonal(2, 0), diagonal(3, 0)}};
  const Measured m = Measured::make(s, "mzi.s4p").value();
  // Data is sorted by rising 1/λ, so the longest wavelength comes first, and the matrices move
  // with it: index 0 now holds the 1.60 µm one, marked 2. The band is still given in wavelength,
  // shortest first.
  EXPECT_EQ(m.frequencies(), (std::vector<double>{1 / 1.60, 1 / 1.55, 1 / 1.50}));
  EXPECT_EQ(m.matrices()[0].at(0, 0), Complex(2.0, 0.0));
  EXPECT_EQ(m.band(), (std::pair{1.50, 1.60}));
  EXPECT_TRUE(m.is_reciprocal());
  const auto p = m.provenance();
  EXPECT_EQ(p.fidelity, circuit::Fidelity::kMeasured);
  EXPECT_EQ(p.source, "mzi.s4p (3 wavelengths, linear in frequency between them)");
  EXPECT_EQ(p.validity, (std::pair{1.50, 1.60}));
}

TEST(MeasuredTest, InterpolatesLinearlyInFrequency) {
  const Spectrum s{.ports = {"a", "b"},
                   .wavelength_um = {1.5, 1.6},
                   .matrices = {diagonal(1, 4), diagonal(3, -2)}};
  const Measured m = Measured::make(s, "x").value();
  // Linear in 1/λ, not in λ: the weight at 1.55 µm is 15/31 ≈ 0.484 instead of 0.5. That gives a
  // real part of about 2.032 and an imaginary part of about 0.903.
  const double t = (1 / 1.55 - 1 / 1.6) / (1 / 1.5 - 1 / 1.6);  // weight of the 1.5 µm point
  const SMatrix mid = m.s_matrix(1.55, {}).value();
  EXPECT_NEAR(mid.at(0, 0).real(), t * 1 + (1 - t) * 3, 1e-15);
  EXPECT_NEAR(mid.at(1, 1).imag(), t * 4 + (1 - t) * -2, 1e-15);
  // On a sample the stored matrix comes back unchanged, without rounding from the interpolation.
  EXPECT_EQ(m.s_matrix(1.5, {}).value().values, diagonal(1, 4).values);
  EXPECT_EQ(m.s_matrix(1.6, {}).value().values, diagonal(3, -2).values);
  // An overshoot of 1e-13 µm counts as the band edge, so rounding in a wavelength grid does no
  // harm; 1.601 is refused.
  EXPECT_EQ(m.s_matrix(1.6 + 1e-13, {}).value().values, diagonal(3, -2).values);
  EXPECT_EQ(describe_failure(m.s_matrix(1.601, {})),
            invalid("measured spectrum", "covers 1.5 to 1.6 um, not 1.601 um"));
  EXPECT_EQ(describe_failure(m.s_matrix(std::numeric_limits<double>::quiet_NaN(), {})),
            invalid("measured spectrum", "covers 1.5 to 1.6 um, not NaN um"));
}

// A measured component fails outside its band: of the wavelengths 1.55, 1.7, 1.56, 1.4, 1.57 the
// second fails first in list order, on any number of threads.
TEST(OfComponentTest, FirstFailureInListOrderAndThreadIndependence) {
  const Spectrum s{.ports = {"a", "b"},
                   .wavelength_um = {1.5, 1.6},
                   .matrices = {diagonal(1, 4), diagonal(3, -2)}};
  const Measured m = Measured::make(s, "x").value();
  for (std::size_t threads : {1u, 4u}) {
    parallel::with_threads(threads, [&] {
      // Both 1.7 and 1.4 lie outside the band. With four threads 1.4 may be reached first, yet the
      // reported failure must be the one earlier in the list.
      EXPECT_EQ(describe_failure(compact::model::of_component(m, {1.55, 1.7, 1.56, 1.4, 1.57}, {})),
                invalid("measured spectrum", "covers 1.5 to 1.6 um, not 1.7 um"));
    });
  }
  std::vector<double> wl;
  // 101 wavelengths in steps of 0.001 µm across the whole band, evaluated on one thread as the
  // reference.
  for (int k = 0; k <= 100; ++k) wl.push_back(1.5 + 0.001 * k);
  std::vector<SMatrix> one;
  parallel::with_threads(1,
                         [&] { one = compact::model::of_component(m, wl, {}).value().matrices; });
  parallel::with_threads(4, [&] {
    const Spectrum many = compact::model::of_component(m, wl, {}).value();
    EXPECT_EQ(many.ports, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(many.wavelength_um, wl);
    // Exact equality: the thread count may change neither the order of the results nor a single
    // bit of them.
    for (std::size_t k = 0; k < wl.size(); ++k) EXPECT_EQ(many.matrices[k].values, one[k].values);
  });
}

}  // namespace
