// The Touchstone record's validation and its conversions to and from spectra.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "compact/support.h"
#include "compact/touchstone.h"

namespace {

using namespace compact::touchstone;
using compact_test::describe_failure;
using compact_test::invalid;
// A NaN compares false with every number, so a check written only as "less than zero" or "not
// above the last" would let it pass; the cases below need it refused by name.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A valid record with `n` ports at the given frequencies.
TouchstoneData record(std::size_t n, std::vector<double> frequencies_hz) {
  TouchstoneData data;
  // The parameter is empty-handed after this move, so the next line takes the count from the
  // record's own vector.
  data.frequencies_hz = std::move(frequencies_hz);
  data.matrices = Matrices::square(n, data.frequencies_hz.size());
  data.reference_ohm.assign(n, 50.0);
  return data;
}

// Expected text for a refusal by the record's own checks; failures of wavelengths or S-matrices
// use another subject.
std::string data_error(const std::string& reason) { return invalid("touchstone data", reason); }

// Several records break more than one rule, so the expected text pins which check speaks first as
// well as its wording. Reordering the checks in validate() breaks these cases even if each check
// still works.
TEST(TouchstoneValidateTest, FirstFailingCheckInOrder) {
  struct Case {
    const char* name;
    TouchstoneData data;
    std::string expected;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", record(2, {}), data_error("needs at least one frequency")});
  {
    auto d = record(2, {1, 2});
    // The buffer shrinks along with the count, to the 4 values of one 2 x 2 matrix, so the count
    // against 2 frequencies is the mismatch under test.
    d.matrices.count = 1;
    d.matrices.values.resize(4);
    cases.push_back(
        {"count", d, data_error("needs one matrix per frequency: 2 frequencies, 1 matrices")});
  }
  {
    auto d = record(2, {1, 2});
    // With 0 rows and 2 columns the shape is wrong too, but the missing port is what gets
    // reported.
    d.matrices.rows = 0;
    cases.push_back({"no port", d, data_error("needs at least one port")});
  }
  cases.push_back({"nan", record(1, {1, kNaN}),
                   data_error("frequencies must be finite and not negative, got NaN Hz")});
  // The order already breaks at the second value (1 after 2), before the negative third one is
  // reached. Reporting -1 means that the range of every frequency is checked before any two are
  // compared.
  cases.push_back({"negative before order", record(1, {2, 1, -1}),
                   data_error("frequencies must be finite and not negative, got -1 Hz")});
  // -0.0 < 0 is false, so a negative zero counts as zero and may be the first frequency.
  cases.push_back({"negative zero passes", record(1, {-0.0, 1}), "success"});
  // The increase is strict: a repeated frequency is refused like a falling one.
  cases.push_back(
      {"equal", record(1, {5, 5}), data_error("frequencies must increase, but 5 Hz follows 5 Hz")});
  {
    auto d = record(2, {1, 2});
    // Two 2 x 2 matrices take 8 values, so 10 leaves 2 that belong to no matrix. Leftover values
    // are refused as well as missing ones.
    d.matrices.values.resize(10);
    cases.push_back({"values past the last matrix", d, data_error("every matrix must be 2 x 2")});
    d.matrices.values.resize(6);  // the second matrix is cut short
    cases.push_back({"shape", d, data_error("every matrix must be 2 x 2")});
    // Index 3 is the last value of the first matrix, which is still whole, while the second has 2
    // of its 4 values. The infinity wins, so each matrix has its shape and then its values checked
    // before the next one is looked at.
    d.matrices[0][3] = {0, kInf};
    cases.push_back(
        {"values of one matrix before the next's shape", d, data_error("values must be finite")});
  }
  {
    auto d = record(2, {1});
    d.matrices.cols = 1;  // 2 rows of 1 value, and a buffer of 4: neither is 2 x 2
    cases.push_back({"not square", d, data_error("every matrix must be 2 x 2")});
  }
  {
    auto d = record(3, {1});
    d.reference_ohm.pop_back();
    cases.push_back({"references", d,
                     data_error("needs a reference resistance per port: 3 ports, 2 resistances")});
  }
  // The bad resistance sits in the middle, so checking just the first or the last one would miss
  // it. Infinity is refused with the same words as zero.
  for (double r : {0.0, -0.0, kInf}) {
    auto d = record(3, {1});
    d.reference_ohm[1] = r;
    d.parameter = ParameterKind::kH;  // resistances come before the parameter kind
    // 0.0 == -0.0 is true, so the expected text needs signbit to tell the two zeros apart; the
    // message keeps the sign.
    cases.push_back({"resistance", d,
                     data_error("reference resistances must be positive, got " +
                                std::string(r == kInf         ? "inf"
                                            : std::signbit(r) ? "-0"
                                                              : "0"))});
  }
  // One port and three ports lie on either side of the only size that H and G allow.
  for (std::size_t n : {1, 3}) {
    auto d = record(n, {1});
    d.parameter = ParameterKind::kG;
    cases.push_back({"G", d, data_error("H- and G-parameters are defined for 2 ports only")});
  }
  {
    auto d = record(2, {1});
    d.parameter = ParameterKind::kH;
    cases.push_back({"H with 2 ports", d, "success"});
  }
  // A record that passes gives the text "success", so passing and failing cases share one
  // comparison.
  for (const Case& c : cases) EXPECT_EQ(describe_failure(validate(c.data)), c.expected) << c.name;
}

TEST(TouchstoneDataTest, MakeFillsTheFixedChoices) {
  const auto data = TouchstoneData::make({1e9}, Matrices::square(3, 1));
  ASSERT_TRUE(data.ok());
  // The caller gives no resistances; make() derives one of 50 ohm for each port, here three from
  // the 3 x 3 matrix.
  EXPECT_EQ(data->reference_ohm, (std::vector<double>{50, 50, 50}));
  EXPECT_EQ(data->version, TouchstoneVersion::kV2);
  EXPECT_EQ(data->two_port_order, TwoPortOrder::kOrder12_21);
  EXPECT_EQ(data->format, DataFormat::kRi);
  EXPECT_EQ(data->matrix_format, MatrixFormat::kFull);
  EXPECT_EQ(data->frequency_unit, FrequencyUnit::kHz);
  EXPECT_EQ(data->parameter, ParameterKind::kS);
  EXPECT_EQ(data->noise_frequency_count, 0u);
  // make() also validates what it builds, so empty input comes back as a failure and not as an
  // empty record.
  EXPECT_EQ(describe_failure(TouchstoneData::make({}, {})),
            data_error("needs at least one frequency"));
}

// Builds a spectrum through make(), so its input has to pass that function's checks. Wavelengths
// are in micrometres, and each inner vector holds one point's n x n values row by row.
compact::model::Spectrum spectrum(std::vector<std::string> ports, std::vector<double> wavelengths,
                                  std::vector<std::vector<Complex>> values) {
  std::vector<compact::SMatrix> matrices;
  // The port count has to be read here, before ports is moved into make() below.
  for (auto& v : values) matrices.push_back({.n = ports.size(), .values = std::move(v)});
  auto s =
      compact::model::Spectrum::make(std::move(ports), std::move(wavelengths), std::move(matrices));
  EXPECT_TRUE(s.ok());
  return std::move(s).value();
}

TEST(TouchstoneConvertTest, FromSpectrumSortsByFrequency) {
  // Frequency falls as wavelength grows, so 1.5, 1.6, 1.55 come out as 1.6, 1.55, 1.5, which are
  // points 1, 2, 0. The first value of each matrix marks its point, and the marks 1, 2, 3 must
  // therefore read 2, 3, 1 afterwards.
  const auto s = spectrum({"a", "b"}, {1.5, 1.6, 1.55}, {{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}});
  const auto data = TouchstoneData::from_spectrum(s, TimeConvention::kPhysics);
  ASSERT_TRUE(data.ok());
  // The comparison is exact, so the expected values repeat the conversion's order of operations:
  // micrometres to metres first, then the division. Another order could differ in the last bit.
  EXPECT_EQ(data->frequencies_hz,
            (std::vector<double>{299792458.0 / (1.6 * 1e-6), 299792458.0 / (1.55 * 1e-6),
                                 299792458.0 / (1.5 * 1e-6)}));
  EXPECT_EQ(data->frequencies_hz[1], 193414489032258.06);
  ASSERT_EQ(data->matrices.size(), 3u);
  EXPECT_EQ(data->matrices.at(0, 0, 0), Complex(2));
  EXPECT_EQ(data->matrices.at(1, 0, 0), Complex(3));
  EXPECT_EQ(data->matrices.at(2, 0, 0), Complex(1));
  EXPECT_EQ(data->reference_ohm, (std::vector<double>{50, 50}));
  EXPECT_EQ(data->two_port_order, TwoPortOrder::kOrder12_21);
  EXPECT_EQ(data->version, TouchstoneVersion::kV2);
  // Taking over the spectrum's matrices gives the same record.
  auto copy = s;
  const auto moved = TouchstoneData::from_spectrum(std::move(copy), TimeConvention::kEngineering);
  const auto copied = TouchstoneData::from_spectrum(s, TimeConvention::kEngineering);
  ASSERT_TRUE(moved.ok() && copied.ok());
  EXPECT_EQ(moved->frequencies_hz, copied->frequencies_hz);
  EXPECT_EQ(moved->matrices.values, copied->matrices.values);
}

TEST(TouchstoneConvertTest, EngineeringConjugatesBothWays) {
  const auto s = spectrum({"in", "out"}, {1.55}, {{{0.5, 0.25}, 1, 0, 0}});
  const auto data = TouchstoneData::from_spectrum(s, TimeConvention::kEngineering);
  ASSERT_TRUE(data.ok());
  // The engineering convention stores the complex conjugate, so 0.5+0.25i becomes 0.5-0.25i.
  EXPECT_EQ(data->matrices[0][0], Complex(0.5, -0.25));
  EXPECT_EQ(data->matrices[0][1].real(), 1.0);
  // Conjugating the real value 1 gives an imaginary part of -0. Since -0 == 0, only the sign bit
  // shows that this value was conjugated too.
  EXPECT_TRUE(std::signbit(data->matrices[0][1].imag()));

  const auto back = data->to_spectrum(TimeConvention::kEngineering);
  ASSERT_TRUE(back.ok());
  // The record carries no port names, so "in" and "out" are lost and the ports are numbered from
  // o1.
  EXPECT_EQ(back->ports, (std::vector<std::string>{"o1", "o2"}));
  EXPECT_EQ(back->matrices[0].values[0], Complex(0.5, 0.25));
  EXPECT_EQ(back->wavelength_um, (std::vector<double>{1.55}));
  // Reading the same record under the physics convention leaves the stored values as they are, so
  // the result is the conjugate of the original.
  const auto physics = data->to_spectrum(TimeConvention::kPhysics);
  ASSERT_TRUE(physics.ok());
  EXPECT_EQ(physics->matrices[0].values[0], Complex(0.5, -0.25));
  // The consuming form gives the same spectrum.
  auto copy = *data;
  const auto moved = std::move(copy).to_spectrum(TimeConvention::kEngineering);
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->matrices[0].values, back->matrices[0].values);
}

TEST(TouchstoneConvertTest, WavelengthsFromFrequencies) {
  auto data = record(1, {299792458.0 / (1.6 * 1e-6)});
  const auto s = data.to_spectrum(TimeConvention::kPhysics);
  ASSERT_TRUE(s.ok());
  // The round trip through frequency isn't exact for every wavelength: 1.6 returns as the double
  // just below it, whereas 1.55 in the test above returns unchanged.
  EXPECT_EQ(s->wavelength_um[0], 1.5999999999999999);
  // The reference resistances are not applied.
  data.reference_ohm = {75};
  EXPECT_EQ(data.to_spectrum(TimeConvention::kPhysics)->wavelength_um, s->wavelength_um);
}

TEST(TouchstoneConvertTest, Failures) {
  {
    auto d = record(2, {1});
    d.parameter = ParameterKind::kZ;
    // A 2 x 3 matrix would be refused too; the message shows that the parameter kind is checked
    // first.
    d.matrices.cols = 3;
    EXPECT_EQ(describe_failure(d.to_spectrum(TimeConvention::kPhysics)),
              data_error("holds Z-parameters, and only S-parameters convert to S-matrices"));
  }
  {
    // A frequency of 0 is valid in a record, but its wavelength is c / 0, which is infinite, so
    // the conversion has to refuse it.
    auto d = record(1, {0, 1});
    EXPECT_EQ(describe_failure(d.to_spectrum(TimeConvention::kPhysics)),
              invalid("wavelength", "must be positive and finite, got inf um"));
    // The zero frequency is still there, so this record has two faults, and the matrix values are
    // reported ahead of the wavelength.
    d.matrices[1][0] = {1, kNaN};
    EXPECT_EQ(describe_failure(d.to_spectrum(TimeConvention::kEngineering)),
              invalid("S-matrix", "every value must be finite, got 1+NaNi"));
  }
  // A spectrum may repeat a wavelength, but a record may not repeat a frequency, so the refusal
  // comes from the record's checks after the conversion.
  const auto twice = spectrum({"a"}, {1.55, 1.55}, {{0}, {0}});
  EXPECT_EQ(describe_failure(TouchstoneData::from_spectrum(twice, TimeConvention::kPhysics)),
            data_error("frequencies must increase, but 193414489032258.06 Hz follows "
                       "193414489032258.06 Hz"));
  // A wavelength of 0 gets through the spectrum's make() and turns into an infinite frequency.
  const auto zero = spectrum({"a"}, {0.0}, {{0}});
  EXPECT_EQ(describe_failure(TouchstoneData::from_spectrum(zero, TimeConvention::kPhysics)),
            data_error("frequencies must be finite and not negative, got inf Hz"));
  const auto none = spectrum({}, {1.55}, {{}});
  EXPECT_EQ(describe_failure(TouchstoneData::from_spectrum(none, TimeConvention::kPhysics)),
            data_error("needs at least one port"));
  // Spectra built by hand, not through make(): fewer matrices than wavelengths (the first point by
  // frequency has none), and matrices of two sizes.
  const compact::model::Spectrum fewer{
      .ports = {"a"}, .wavelength_um = {1.5, 1.6}, .matrices = {compact::SMatrix::zeros(1)}};
  EXPECT_EQ(describe_failure(TouchstoneData::from_spectrum(fewer, TimeConvention::kPhysics)),
            data_error("needs one matrix per frequency: 2 frequencies, 1 matrices"));
  // The wavelength 1.6 has the lower frequency, so the 1 x 1 matrix stays first and the 2 x 2 one
  // is the odd size out.
  const compact::model::Spectrum mixed{
      .ports = {"a"},
      .wavelength_um = {1.6, 1.5},
      .matrices = {compact::SMatrix::zeros(1), compact::SMatrix::zeros(2)}};
  EXPECT_EQ(describe_failure(TouchstoneData::from_spectrum(mixed, TimeConvention::kPhysics)),
            data_error("every matrix must be 1 x 1"));
  {
    auto d = record(2, {1});
    d.matrices.values.resize(3);  // a record built by hand: the second row is cut short
    EXPECT_EQ(describe_failure(d.to_spectrum(TimeConvention::kPhysics)),
              invalid("S-matrix", "must be square: 2 rows, but a row of 1 values"));
  }
}

// The matrices of 5 points, each marked with its point, at wavelengths whose frequency order swaps
// points 0 and 1 and points 2 and 4, and keeps point 3 in place.
TEST(TouchstoneConvertTest, FlatFormsAgreeWithTheSpectrumForms) {
  const std::vector<double> wavelengths = {1.58, 1.6, 1.5, 1.52, 1.55};
  std::vector<std::vector<Complex>> per_point;
  std::vector<Complex> flat;
  for (std::size_t k = 0; k < wavelengths.size(); ++k) {
    std::vector<Complex> m;
    // The real part is the point's index and the imaginary part is -0.5, 0.5, 1.5 or 2.5. It is
    // never 0, so a missed conjugation changes every value.
    for (std::size_t j = 0; j < 4; ++j) m.emplace_back(double(k), double(j) - 0.5);
    flat.insert(flat.end(), m.begin(), m.end());
    per_point.push_back(std::move(m));
  }
  const auto s = spectrum({"a", "b"}, wavelengths, per_point);
  for (const TimeConvention convention : {TimeConvention::kPhysics, TimeConvention::kEngineering}) {
    const auto expected = TouchstoneData::from_spectrum(s, convention);
    const auto record = TouchstoneData::from_flat_spectrum(2, wavelengths, flat, convention);
    ASSERT_TRUE(expected.ok() && record.ok());
    EXPECT_EQ(record->frequencies_hz, expected->frequencies_hz);
    EXPECT_EQ(record->matrices.values, expected->matrices.values);
    EXPECT_EQ(record->matrices.count, 5u);
    std::vector<double> marks;
    for (std::size_t k = 0; k < 5; ++k) marks.push_back(record->matrices.at(k, 0, 0).real());
    // By falling wavelength the points are 1.6, 1.58, 1.55, 1.52, 1.5, that is 1, 0, 4, 3, 2.
    EXPECT_EQ(marks, (std::vector<double>{1, 0, 4, 3, 2}));

    const auto spectrum_form = expected->to_spectrum(convention);
    // The flat conversion is called on an rvalue and may use up the record, so it gets a copy and
    // leaves expected alone.
    auto copy = *expected;
    const auto flat_form = std::move(copy).to_flat_spectrum(convention);
    ASSERT_TRUE(spectrum_form.ok() && flat_form.ok());
    EXPECT_EQ(flat_form->ports, spectrum_form->ports);
    EXPECT_EQ(flat_form->wavelength_um, spectrum_form->wavelength_um);
    std::vector<Complex> laid;
    for (const compact::SMatrix& m : spectrum_form->matrices) {
      laid.insert(laid.end(), m.values.begin(), m.values.end());
    }
    EXPECT_EQ(flat_form->values, laid);
  }
  // A value that isn't finite is refused as the S-matrix check words it, before any reordering.
  flat[6] = {kInf, 1};
  EXPECT_EQ(describe_failure(
                TouchstoneData::from_flat_spectrum(2, wavelengths, flat, TimeConvention::kPhysics)),
            invalid("S-matrix", "every value must be finite, got inf+1i"));
  // The flat form refuses what the spectrum form refuses, in the same words.
  auto z = record(1, {1, 2});
  z.parameter = ParameterKind::kZ;
  EXPECT_EQ(describe_failure(std::move(z).to_flat_spectrum(TimeConvention::kPhysics)),
            data_error("holds Z-parameters, and only S-parameters convert to S-matrices"));
  auto short_of_one = record(1, {1, 2});
  short_of_one.matrices.count = 1;
  short_of_one.matrices.values.resize(1);
  const std::string count_error =
      invalid("spectrum", "needs one S-matrix per wavelength: 2 wavelengths, 1 matrices");
  // This call has to come before the next one, which gives the record away by std::move.
  EXPECT_EQ(describe_failure(short_of_one.to_spectrum(TimeConvention::kPhysics)), count_error);
  EXPECT_EQ(describe_failure(std::move(short_of_one).to_flat_spectrum(TimeConvention::kPhysics)),
            count_error);
}

}  // namespace
