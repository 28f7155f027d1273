// The Touchstone façade: the flat record, the convention word, the wavelength check, and files.
#include "facade/touchstone.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "compact/touchstone.h"

namespace {

using Complex = std::complex<double>;
// NaN is unequal even to itself, so the tests feed it in as bad input and judge the text of the
// refusal, never the value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Flattens a result to one string, "what|reason" for an InvalidValue, so one comparison pins both
// parts. A success or another kind of error also becomes text and shows up in the failed
// comparison.
template <class T>
std::string failure(const core::Result<T>& result) {
  // The success case has to leave first, because error() is only read once ok() is false.
  if (result.ok()) return "success";
  if (const auto* v = result.error().template get_if<error::InvalidValue>()) {
    return std::string(v->what) + "|" + v->reason;
  }
  return result.error().debug();
}

TEST(TimeConventionTest, WordsInAnyCase) {
  using compact::touchstone::TimeConvention;
  EXPECT_EQ(facade::parse_time_convention("Physics").value(), TimeConvention::kPhysics);
  EXPECT_EQ(facade::parse_time_convention("ENGINEERING").value(), TimeConvention::kEngineering);
  const std::string expected =
      "time convention|is \"physics\" (e^(-iwt), quenlight's) or \"engineering\" (e^(+jwt), most "
      "RF tools'), not ";
  EXPECT_EQ(failure(facade::parse_time_convention("rf")), expected + "\"rf\"");
  // The refused word is quoted with escapes: its own quote comes back as \" and its newline as \n,
  // which keeps the message on one line.
  EXPECT_EQ(failure(facade::parse_time_convention("Ph\"ys\n")), expected + "\"Ph\\\"ys\\n\"");
}

TEST(SParametersTest, CountsAndWavelengths) {
  // Three wavelengths of 2 x 2 matrices need 12 values, so 11 is one short.
  EXPECT_EQ(failure(facade::SParameters::make({"a", "b"}, {1, 2, 3}, std::vector<Complex>(11))),
            "spectrum|needs (nλ, n, n) = (3, 2, 2) values, got 11");
  // An empty record is valid, since zero wavelengths and zero ports need zero values.
  EXPECT_TRUE(facade::SParameters::make({}, {}, {}).ok());
  // The first bad value in order is named: the 0 is reported and the NaN behind it isn't reached.
  EXPECT_EQ(failure(facade::check_wavelengths(std::vector<double>{1.5, 0.0, kNaN})),
            "wavelength|must be positive and finite, got 0 um");
  // The sign of a NaN doesn't reach the message.
  EXPECT_EQ(failure(facade::check_wavelengths(std::vector<double>{-kNaN})),
            "wavelength|must be positive and finite, got NaN um");
  // Repeated wavelengths pass this check. They are refused only later, when a file's frequencies
  // must increase.
  EXPECT_EQ(facade::check_wavelengths(std::vector<double>{1.5, 1.5}).value(),
            (std::vector<double>{1.5, 1.5}));
  EXPECT_TRUE(facade::check_wavelengths(std::vector<double>{}).value().empty());
}

// Gives each test a directory of its own process, so test programs running side by side don't
// touch each other's files. It is removed with its contents after each test.
class TouchstoneFacadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("ql-touchstone-facade-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string content(const std::filesystem::path& path) {
    // Binary mode keeps the line endings as written, so a search for "\n" sees the file's real
    // bytes.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The flat index is 4 x wavelength + 2 x row + column. The lone i at index 10 is therefore row
  // 1, column 0 of the 1.55 µm matrix, and being off the diagonal it exposes a swap of rows and
  // columns.
  static facade::SParameters two_ports() {
    // Wavelengths out of frequency order; each matrix tagged by its first value.
    return facade::SParameters::make({"in", "out"}, {1.5, 1.6, 1.55},
                                     {{1, 0.5}, 0, 0, 0, {2, 0.5}, 0, 0, 0, {3, 0.5}, 0, {0, 1}, 0})
        .value();
  }
  std::filesystem::path dir_;
};

TEST_F(TouchstoneFacadeTest, WriteThenReadUnderBothConventions) {
  const auto path = dir_ / "a.s2p";
  for (const char* convention : {"physics", "Engineering"}) {
    ASSERT_TRUE(facade::write_touchstone(path, two_ports(), convention, std::nullopt).ok());
    const auto back = facade::read_touchstone(path, convention);
    ASSERT_TRUE(back.ok()) << back.error().debug();
    // The names "in" and "out" don't survive the file; reading numbers the ports afresh.
    EXPECT_EQ(back->ports, (std::vector<std::string>{"o1", "o2"}));
    // Points by increasing frequency: 1.6, 1.55, 1.5 µm.
    ASSERT_EQ(back->wavelength_um.size(), 3u);
    // The file holds frequencies, so 1.6 µm is converted twice and lands on the double just below
    // it. The other two return exactly.
    EXPECT_EQ(back->wavelength_um[0], 1.5999999999999999);
    EXPECT_EQ(back->wavelength_um[1], 1.55);
    EXPECT_EQ(back->wavelength_um[2], 1.5);
    EXPECT_EQ(back->s[0], Complex(2, 0.5));
    EXPECT_EQ(back->s[4], Complex(3, 0.5));
    // Sorting moves the 1.55 µm matrix from third to second place, so its i goes from index 10 to
    // 6.
    EXPECT_EQ(back->s[6], Complex(0, 1));
    EXPECT_EQ(back->s[8], Complex(1, 0.5));
  }
  // Written in one convention and read in the other, the values are conjugated.
  const auto crossed = facade::read_touchstone(path, "physics");
  // The loop's last pass left an engineering file, so 2+0.5i comes back as 2-0.5i.
  EXPECT_EQ(crossed->s[0], Complex(2, -0.5));
}

TEST_F(TouchstoneFacadeTest, ChecksComeBeforeTheFile) {
  const auto path = dir_ / "b.s2p";
  // Both the word and the file are bad here, and the word is reported, so it is checked before the
  // file is opened.
  EXPECT_EQ(failure(facade::read_touchstone(dir_ / "missing.s2p", "rf")).substr(0, 16),
            "time convention|");
  auto bad = two_ports();
  // The first value is made NaN as well, to show that wavelengths are checked before matrix
  // values.
  bad.wavelength_um[0] = 0.0;
  bad.s[0] = kNaN;
  EXPECT_EQ(failure(facade::write_touchstone(path, bad, "physics", std::nullopt)),
            "wavelength|must be positive and finite, got 0 um");
  bad = two_ports();
  bad.s[5] = {1, kNaN};
  EXPECT_EQ(failure(facade::write_touchstone(path, bad, "physics", std::nullopt)),
            "S-matrix|every value must be finite, got 1+NaNi");
  for (std::uint64_t digits : {0u, 18u}) {
    EXPECT_EQ(
        failure(facade::write_touchstone(path, two_ports(), "physics", digits)),
        "touchstone precision|takes 1 to 17 significant digits, not " + std::to_string(digits));
  }
  bad = two_ports();
  // The fields can be changed after make has checked them, so writing must count the values again.
  bad.s.pop_back();
  EXPECT_EQ(failure(facade::write_touchstone(path, bad, "physics", std::nullopt)),
            "spectrum|needs (nλ, n, n) = (3, 2, 2) values, got 11");
  // None of the refusals above may leave a file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(path));
  for (std::uint64_t digits : {1u, 17u}) {
    EXPECT_TRUE(facade::write_touchstone(path, two_ports(), "physics", digits).ok());
  }
  // The file now holds the last pass, with 17 digits per value. Its lowest frequency is that of
  // 1.6 µm, 299792458 / 1.6e-6 = 1.8737028625e14 Hz, followed by that point's first value, 2+0.5i.
  EXPECT_NE(content(path).find("\n1.8737028625e14 2.0000000000000000e0 5.0000000000000000e-1 "),
            std::string::npos);
}

// Two points of one frequency are refused as the record's own check words it, in Hz, whichever
// way the spectrum comes: the flat record of write_touchstone or a spectrum's matrices.
TEST_F(TouchstoneFacadeTest, RepeatedWavelengthsAreRefusedAsFrequencies) {
  const auto path = dir_ / "r.s2p";
  const std::string repeated =
      "touchstone data|frequencies must increase, but 193414489032258.06 "
      "Hz follows 193414489032258.06 Hz";
  auto twice = two_ports();
  // The wavelengths become 1.55, 1.6, 1.55: the equal ones aren't neighbours in the record and
  // meet only after sorting by frequency.
  twice.wavelength_um[0] = 1.55;
  EXPECT_EQ(failure(facade::write_touchstone(path, twice, "physics", std::nullopt)), repeated);
  const compact::SMatrix identity{2, {1, 0, 0, 1}};
  const compact::model::Spectrum spectrum =
      compact::model::Spectrum::make({"in", "out"}, {1.55, 1.6, 1.55},
                                     {identity, identity, identity})
          .value();
  EXPECT_EQ(failure(compact::touchstone::TouchstoneData::from_spectrum(
                spectrum, compact::touchstone::TimeConvention::kPhysics)),
            repeated);
  // A value that isn't finite is found first, as before.
  twice.s[4] = kNaN;
  // Assigning a real NaN to a complex value sets its imaginary part to 0, hence "NaN+0i".
  EXPECT_EQ(failure(facade::write_touchstone(path, twice, "physics", std::nullopt)),
            "S-matrix|every value must be finite, got NaN+0i");
  // Neighbouring doubles whose frequencies round to one value.
  const auto close =
      facade::SParameters::make({"a"}, {1.5500000000000005, 1.5500000000000007}, {0.5, 0.25})
          .value();
  // The wavelengths differ by 2.2e-16 µm, which shifts the frequency by about 0.028 Hz, less than
  // the 0.031 Hz between doubles of that size. A check on wavelengths alone would let this pair
  // through.
  EXPECT_EQ(failure(facade::write_touchstone(path, close, "physics", std::nullopt)),
            "touchstone data|frequencies must increase, but 193414489032258 Hz follows "
            "193414489032258 Hz");
  // Without ports the record's own first fault is reported, as before.
  const auto portless = facade::SParameters::make({}, {1.55, 1.55}, {}).value();
  EXPECT_EQ(failure(facade::write_touchstone(path, portless, "physics", std::nullopt)),
            "touchstone data|needs at least one port");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(TouchstoneFacadeTest, OnlySParametersConvert) {
  const auto path = dir_ / "z.s1p";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // read below.
  std::ofstream(path) << "# GHz Z RI R 50\n1 50 0\n";
  EXPECT_EQ(failure(facade::read_touchstone(path, "physics")),
            "touchstone data|holds Z-parameters, and only S-parameters convert to S-matrices");
}

}  // namespace
