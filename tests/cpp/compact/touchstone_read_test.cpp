// Reading Touchstone texts and files: Version 1, Version 2.0, the building blocks, the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "compact/support.h"
#include "compact/touchstone.h"

namespace {

using namespace compact::touchstone;
using compact_test::describe_failure;
using compact_test::parse_error;

// Parses under the label "t", which the expected messages start with. Without a port count the
// reader works it out from the data or from [Number of Ports].
core::Result<TouchstoneData> read_text(const std::string& text,
                                       std::optional<std::uint64_t> ports = std::nullopt) {
  return parse(text, ports, "t");
}

// Expected failure at a line of the text. Lines count from 1 and include blank and comment lines.
std::string at(int line, const std::string& reason) {
  return parse_error("t, line " + std::to_string(line), reason);
}
// Expected failure for something missing that shows only once the text has run out, so there is no
// line to name.
std::string at_end(const std::string& reason) { return parse_error("t, at its end", reason); }

// One text that must be refused, with the port count the caller expects (empty when none is given)
// and the full failure text.
struct FailureCase {
  const char* name;
  std::string text;
  std::optional<std::uint64_t> ports;
  std::string expected;
};

void expect_failures(const std::vector<FailureCase>& cases) {
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the case's name
  // says which one it was.
  for (const FailureCase& c : cases) {
    EXPECT_EQ(describe_failure(read_text(c.text, c.ports)), c.expected) << c.name;
  }
}

// A frequency and four pairs. These 9 values are 2n² + 1 for n = 2, so the line alone is enough to
// infer two ports.
const std::string kTwoPortLine = "1 1 2 3 4 5 6 7 8\n";

TEST(TouchstoneVersion1Test, Failures) {
  // One matrix row of a 3-port file. With a frequency in front it makes a line of 7 values, and on
  // its own it is a continuation line of 6, so two rows give the "12 of 18 values" below.
  const std::string row3 = " 1 2 3 4 5 6\n";
  expect_failures({
      {"blank and comments",
       "\n  ! only a comment\n\t\n",
       {},
       parse_error("t",
                   "it is empty: a Touchstone file starts with an option line (#) or [Version]")},
      {"first kept line",
       "! x\n1 2 3\n",
       {},
       at(2,
          "a Touchstone file starts with its option line (# <unit> <parameter> <format> R "
          "<n>), or [Version] 2.0")},
      {"R last",
       "# GHz S MA R\n1 1 0\n",
       {},
       at(1, "R must be followed by the reference resistance")},
      {"R negative",
       "# GHz S MA R -5\n1 1 0\n",
       {},
       at(1, "the reference resistance must be positive, got -5")},
      {"R inf", "# GHz S MA R inf\n", {}, at(1, "\"inf\" is not a number")},
      {"unknown option",
       "# GHz S XY\n",
       {},
       at(1,
          "\"XY\" isn't an option: the units are Hz, kHz, MHz, GHz; the parameters S, Y, Z, "
          "H, G; the formats RI, MA, DB; and R n the reference")},
      {"no data",
       "# GHz S RI\n! nothing\n# MHz\n",
       {},
       at_end("there is no network data after the option line")},
      {"zero ports expected", "# RI\n1 1 0\n", 0, at_end("a file has at least one port")},
      {"too many ports", "# RI\n1 1 0\n", 4294967296u,
       parse_error("t", "4294967296 ports is more than any file can hold")},
      {"one port named, four pairs", "# RI\n" + kTwoPortLine, 1,
       at(2, "a 1-port file has 1 pairs of values on each frequency's line, not 4")},
      {"first frequency of 5 values",
       "# RI\n1 1 2 3 4\n",
       {},
       at(2,
          "the first frequency has 5 values, which isn't 2n² + 1 for any number of ports n; "
          "name the file .sNp or give the ports")},
      {"even first line",
       "# RI\n1 2\n",
       {},
       at(2, "a data line is a frequency and then pairs of values: one is missing")},
      {"5-port row as 3 + 2 pairs", "# RI\n1 1 2 3 4 5 6\n 1 2 3 4\n", 5,
       at(2,
          "from 3 ports each row of the matrix (5 pairs) starts on a new line, four pairs to a "
          "line")},
      {"5 pairs on a line", "# RI\n1 1 2 3 4 5 6 7 8 9 10\n", 5,
       at(2, "Version 1 allows at most four pairs of values to a line, not 5")},
      {"2-port short line", "# RI\n" + kTwoPortLine + "2 1 2 3 4\n", 2,
       at(3, "a 2-port file has 4 pairs of values on each frequency's line, not 2")},
      {"3-port ends inside", "# RI\n1" + row3 + row3, 3,
       at_end("the data at frequency 1 stops after 12 of 18 values")},
      {"3-port next frequency too early", "# RI\n1" + row3 + row3 + "2" + row3, 3,
       at(4, "a continuation line holds pairs of values: one is missing")},
      {"keyword",
       "# RI\n1 1 0\n[Number of Ports] 2\n",
       {},
       at(3, "keywords in square brackets need [Version] 2.0 as the file's first line")},
      {"token error before keyword",
       "# RI\n1 x 0\n[Number of Ports] 2\n",
       {},
       at(2, "\"x\" is not a number")},
      {"token error before structure",
       "# RI\n1 2\n3 4 five\n",
       {},
       at(3, "\"five\" is not a number")},
      // A long token is quoted by its first 100 characters.
      {"long token",
       "# RI\n1 " + std::string(300, 'x') + " 0\n",
       {},
       at(2, "\"" + std::string(100, 'x') + "\u2026\" is not a number")},
      {"decreasing, in the file's unit",
       "# MHz RI\n2 1 0\n1 1 0\n",
       {},
       at(3, "frequencies must increase, but 1 follows 2")},
      {"negative frequency", "# RI\n-1 1 0\n", {}, at(2, "a frequency can't be negative, got -1")},
      {"noise line of 6", "# RI\n" + kTwoPortLine + "0.5 0.8 0.3 45 0.5\n1 2 3 4 5 6\n", 2,
       at(4, "a line of noise parameters has 5 values, not 6")},
      {"H with 1 port",
       "# H RI\n1 1 0\n",
       {},
       at(1, "H- and G-parameters are defined for 2 ports only")},
  });
}

TEST(TouchstoneVersion1Test, OptionLineAndValues) {
  // The frequency is scaled to Hz when read: 100 MHz is stored as 1e8.
  const auto y = read_text("# MHz Y RI R 75\n100 0.1 0.2\n");
  ASSERT_TRUE(y.ok()) << describe_failure(y);
  EXPECT_EQ(y->version, TouchstoneVersion::kV1);
  EXPECT_EQ(y->parameter, ParameterKind::kY);
  EXPECT_EQ(y->frequencies_hz, (std::vector<double>{1e8}));
  EXPECT_EQ(compact_test::list(y->matrices[0]), (std::vector<Complex>{{0.1, 0.2}}));
  EXPECT_EQ(y->reference_ohm, (std::vector<double>{75}));

  // A bare # takes every default: GHz, magnitude and angle, and 50 ohm.
  const auto defaults = read_text("#\n2 0.5 90\n");
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->frequency_unit, FrequencyUnit::kGHz);
  EXPECT_EQ(defaults->format, DataFormat::kMa);
  EXPECT_EQ(defaults->frequencies_hz[0], 2e9);
  // The pair 0.5 at 90 degrees is 0.5i, but the cosine of a rounded π/2 isn't exactly 0, so the
  // real part needs a tolerance.
  EXPECT_NEAR(defaults->matrices[0][0].real(), 0.0, 1e-16);
  EXPECT_EQ(defaults->matrices[0][0].imag(), 0.5);

  // Units, parameters, formats and R are read without regard to case.
  const auto lower = read_text("# ghz s db r 50\n1 -20 0\n");
  const auto upper = read_text("# GHz S DB R 50\n1 -20 0\n");
  ASSERT_TRUE(lower.ok() && upper.ok());
  EXPECT_EQ(compact_test::list(lower->matrices[0]), compact_test::list(upper->matrices[0]));
  // -20 dB is 10^(-20/20) = 0.1.
  EXPECT_NEAR(lower->matrices[0][0].real(), 0.1, 1e-16);
  // Of two units on the option line the later one counts, so 1 is read as 1 MHz.
  EXPECT_EQ(read_text("# GHz MHz\n1 1 0\n")->frequencies_hz[0], 1e6);
}

TEST(TouchstoneVersion1Test, TwoPortOrderAndNoise) {
  // The last line has 5 values and its frequency, 1, isn't above the one before. In a 2-port file
  // that marks the start of the noise parameters, not a falling frequency.
  const auto d = read_text("# RI\n1 1 2 3 4 5 6 7 8\n1 0.8 0.3 45 0.5\n", 2);
  ASSERT_TRUE(d.ok()) << describe_failure(d);
  // Version 1 lists two ports as 11, 21, 12, 22, so the file's second and third pairs change
  // places in the row-by-row matrix.
  EXPECT_EQ(compact_test::list(d->matrices[0]),
            (std::vector<Complex>{{1, 2}, {5, 6}, {3, 4}, {7, 8}}));
  // Noise lines are counted, and they add no frequency or matrix to the data.
  EXPECT_EQ(d->noise_frequency_count, 1u);
  EXPECT_EQ(d->two_port_order, TwoPortOrder::kOrder21_12);
  // The same text without a port count infers 2 ports.
  const auto inferred = read_text("# RI\n" + kTwoPortLine);
  ASSERT_TRUE(inferred.ok());
  EXPECT_EQ(inferred->ports(), 2u);
}

TEST(TouchstoneVersion1Test, ManyPortsSpreadOverLines) {
  // 3 ports inferred from lines of 7, 6 and 6 values, twice.
  const std::string point = "1 1 2 3 4 5 6\n7 8 9 10 11 12\n13 14 15 16 17 18\n";
  auto second = point;
  // The first character is the frequency; changing it keeps the frequencies increasing when the
  // block is repeated.
  second[0] = '2';
  const auto d = read_text("# RI\n" + point + second);
  ASSERT_TRUE(d.ok()) << describe_failure(d);
  EXPECT_EQ(d->ports(), 3u);
  ASSERT_EQ(d->matrices.size(), 2u);
  // Point 1, row 1, column 2, counted from 0: the third pair of the second line, "7 8 9 10 11 12".
  EXPECT_EQ(d->matrices.at(1, 1, 2), Complex(11, 12));
  // A 5-port row as four pairs and one.
  std::string five = "# RI\n1";
  // Only the first row shares its line with the frequency. Each row then takes two lines, since
  // five pairs are one more than a line may hold.
  for (int row = 0; row < 5; ++row) five += " 1 0 1 0 1 0 1 0\n1 0\n";
  const auto d5 = read_text(five, 5);
  ASSERT_TRUE(d5.ok()) << describe_failure(d5);
  EXPECT_EQ(d5->ports(), 5u);
}

TEST(TouchstoneVersion1Test, LineEndsAndComments) {
  const auto lf = read_text("! c\n# RI\n1 1 0 ! trailing\n\n2 3 0\n");
  const auto crlf = read_text("! c\r\n# RI\r\n1 1 0 ! trailing\r\n\r\n2 3 0\r\n");
  // A lone CR ends a line as well, so the two in a row here enclose a blank line.
  const auto cr = read_text("! c\r# RI\r1 1 0 ! trailing\r\r2 3 0\r");
  for (const auto* d : {&lf, &crlf, &cr}) {
    ASSERT_TRUE(d->ok()) << describe_failure(*d);
    EXPECT_EQ((*d)->frequencies_hz, (std::vector<double>{1e9, 2e9}));
  }
  const auto numbered = lines(
      "a\r\n\r b ! c\n!\n\xC2\xA0"
      "d\xE2\x80\x83\n");
  ASSERT_EQ(numbered.size(), 3u);
  EXPECT_EQ(numbered[1].text, "b");
  EXPECT_EQ(numbered[1].number, 3u);
  EXPECT_EQ(numbered[2].text, "d");  // no-break space and em space are white space
  EXPECT_EQ(numbered[2].number, 5u);
  // A byte-order mark is not white space.
  EXPECT_EQ(describe_failure(read_text("\xEF\xBB\xBF# RI\n1 1 0\n")),
            at(1,
               "a Touchstone file starts with its option line (# <unit> <parameter> <format> R "
               "<n>), or [Version] 2.0"));
}

TEST(TouchstoneNumbersTest, StrictDecimalGrammar) {
  struct Case {
    const char* token;
    // Empty when the token must be refused.
    std::optional<double> value;
  };
  // Too small and too large are treated differently: 1e-400 reads as 0, while 1e400 is refused.
  // Words such as inf and nan, hex digits, a decimal comma and the exponent letter d are outside
  // the grammar.
  const Case cases[] = {
      {"1", 1.0},
      {"+1.5", 1.5},
      {"-.5", -0.5},
      {"5.", 5.0},
      {"1e3", 1e3},
      {"1E+3", 1e3},
      {"-2.5e-3", -2.5e-3},
      {"1e-400", 0.0},
      {"0.0", 0.0},
      {".", {}},
      {"", {}},
      {"+", {}},
      {"e5", {}},
      {"1e", {}},
      {"1e+", {}},
      {"inf", {}},
      {"nan", {}},
      {"Infinity", {}},
      {"1e400", {}},
      {"0x10", {}},
      {"1,5", {}},
      {"1.2.3", {}},
      {"--1", {}},
      {"1d3", {}},
  };
  for (const Case& c : cases) {
    const std::optional<double> got = parse_number(c.token);
    // This has to stop the test on a mismatch, because the comparison below reads both optionals.
    ASSERT_EQ(got.has_value(), c.value.has_value()) << c.token;
    if (got) {
      EXPECT_EQ(*got, *c.value) << c.token;
    }
  }
  // A value that underflows keeps its sign, and only the sign bit can show it, since -0 == 0.
  EXPECT_TRUE(std::signbit(*parse_number("-1e-400")));
  // The largest double written out in full still reads; one more digit is too large.
  const std::string largest = "17976931348623157" + std::string(292, '0');
  EXPECT_EQ(parse_number(largest), 1.7976931348623157e308);
  EXPECT_EQ(parse_number(largest + "0"), std::nullopt);
  // The one nonzero digit stands for 1e-401, so a long run of leading zeros has to end in 0 and
  // not in a refusal.
  EXPECT_EQ(parse_number("0." + std::string(400, '0') + "1"), 0.0);
}

TEST(TouchstoneNumbersTest, AgreesWithFromCharsOnRandomValues) {
  // The reader's own fast path against the library's conversion, on the forms files hold:
  // shortest round-trip, fixed digits, plain decimals, integers, and values near the path's limits.
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> exponent(-30.0, 30.0);
  std::uniform_int_distribution<int> precision(0, 20);
  // The longest text is the fixed form: a sign, up to 32 digits before the point, the point and 20
  // digits after it, which is well within 128.
  char buffer[128];
  // Compares the two readers bit for bit in value, with no tolerance. An ASSERT in a lambda leaves
  // only the lambda, so the loops go on with the next token after a mismatch.
  auto check = [&](const char* begin, const char* end) {
    const std::string token(begin, end);
    double expected = 0.0;
    std::from_chars(token.data(), token.data() + token.size(), expected);
    const std::optional<double> got = parse_number(token);
    ASSERT_TRUE(got.has_value()) << token;
    ASSERT_EQ(*got, expected) << token;
  };
  for (int k = 0; k < 200000; ++k) {
    // Drawing the exponent evenly spreads the magnitudes over about 60 decades; drawing the value
    // itself evenly would leave nearly all of them near the top.
    const double value = (rng() % 2 ? -1.0 : 1.0) * std::pow(10.0, exponent(rng)) *
                         std::uniform_real_distribution<double>(1.0, 10.0)(rng);
    check(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
    check(buffer, std::to_chars(buffer, buffer + sizeof buffer, value,
                                std::chars_format::scientific, precision(rng))
                      .ptr);
    check(buffer, std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                precision(rng))
                      .ptr);
    // The random shift varies the length, giving integers from one digit up to the 20 digits of a
    // full 64-bit number.
    check(buffer, std::to_chars(buffer, buffer + sizeof buffer, rng() >> (rng() % 64)).ptr);
  }
  // 9007199254740993 is 2^53 + 1, halfway between two doubles, so it tests the rounding of ties.
  // 1e22 is the largest power of ten a double holds exactly, which puts 1e23 just outside. The
  // 21-digit integer doesn't fit in 64 bits, and the last token is the smallest positive double.
  for (const char* edge :
       {"9007199254740993", "9007199254740992e22", "9007199254740993e-22", "1e23", "1e-23",
        "0.00000000000000000000000000001", "123456789012345678901", "1234567890123456789",
        "4.9406564584124654e-324"}) {
    check(edge, edge + std::strlen(edge));
  }
}

TEST(TouchstoneNumbersTest, PairsAndCounts) {
  EXPECT_EQ(pair_to_complex(1, 2, DataFormat::kRi), Complex(1, 2));
  // 2 at 30 degrees is 2·cos 30° + 2i·sin 30° = √3 + i.
  const Complex ma = pair_to_complex(2, 30, DataFormat::kMa);
  EXPECT_NEAR(ma.real(), std::sqrt(3.0), 1e-15);
  EXPECT_NEAR(ma.imag(), 1.0, 1e-15);
  // 20 dB is a magnitude of 10, and 180 degrees turns it into -10.
  const Complex db = pair_to_complex(20, 180, DataFormat::kDb);
  EXPECT_NEAR(db.real(), -10.0, 1e-14);
  EXPECT_EQ(parse_positive_count("+03"), 3u);
  // The largest 64-bit count is still accepted; the list below has the number one above it, which
  // must be refused and not wrap to 0.
  EXPECT_EQ(parse_positive_count("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"0", "", "+", "-1", "18446744073709551616", "1.0", "1 2", "++1"}) {
    EXPECT_FALSE(parse_positive_count(bad).has_value()) << bad;
  }
}

TEST(TouchstoneFileNameTest, PortsFromTheExtension) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> ports;
  };
  // Only the last extension of the last path component counts, so dir.s9p/a.s04p has 4 ports and
  // a.s2p.txt names none. A name that starts with its only dot, such as .s2p, has no extension. A
  // zero or overflowing count gives no value instead of an error.
  const Case cases[] = {
      {"a.S4P", 4},        {"dir.s9p/a.s04p", 4}, {"a.s+2p", 2},  {"a.b.s3p", 3},
      {"a.s0p", {}},       {"a.txt", {}},         {".s2p", {}},   {"..", {}},
      {"a.sp", {}},        {"a.s2", {}},          {"a.s-2p", {}}, {"a.s99999999999999999999p", {}},
      {"noextension", {}}, {"a.s2p.txt", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ports_from_file_name(c.name), c.ports) << c.name;
}

const std::string kV2Head = "[Version] 2.0\n# GHz S RI R 50\n";

TEST(TouchstoneVersion2Test, Failures) {
  const std::string one = kV2Head + "[Number of Ports] 1\n";
  const std::string two = kV2Head + "[Number of Ports] 2\n";
  const std::string three = kV2Head + "[Number of Ports] 3\n";
  const std::string data1 = "[Number of Frequencies] 3\n[Network Data]\n1 1 0\n2 1 0\n";
  expect_failures({
      {"not version",
       "[Number of Ports] 2\n",
       {},
       at(1,
          "a Version 2.0 file starts with [Version] 2.0 (a Version 1 file with its option "
          "line)")},
      {"version 2", "[Version] 2\n", {}, at(1, "the only version is 2.0, not \"2\"")},
      {"version empty", "[Version]\n", {}, at(1, "the only version is 2.0, not \"\"")},
      {"no option line",
       "[Version] 2.0\n\n[Number of Ports] 2\n",
       {},
       at(2, "[Version] is followed by the option line (#)")},
      {"ports missing", kV2Head, {}, at_end("[Number of Ports] is missing")},
      {"third line",
       kV2Head + "[Reference] 50\n",
       {},
       at(3, "the option line is followed by [Number of Ports]")},
      {"ports not a count",
       kV2Head + "[Number of Ports] 2.0\n",
       {},
       at(3, "[Number of Ports] takes a positive integer, not \"2.0\"")},
      {"ports expected", two, 3, at(3, "[Number of Ports] is 2, but 3 ports were expected")},
      {"H with 3 ports",
       "[Version] 2.0\n# H\n[Number of Ports] 3\n",
       {},
       at(2, "H- and G-parameters are defined for 2 ports only")},
      {"network data missing",
       one + "[Number of Frequencies] 1\n",
       {},
       at_end("[Network Data] is missing")},
      {"data before", one + "1 1 0\n", {}, at(4, "data before [Network Data]")},
      {"unknown", one + "[Foo Bar]\n", {}, at(4, "unknown keyword [Foo Bar]")},
      {"end keyword early", one + "[End]\n", {}, at(4, "unknown keyword [End]")},
      {"empty keyword", one + "[no close\n", {}, at(4, "unknown keyword [no close]")},
      {"long keyword",
       one + "[" + std::string(300, 'k') + "]\n",
       {},
       at(4, "unknown keyword [" + std::string(100, 'k') + "\u2026]")},
      {"ports twice", one + "[Number of Ports] 2\n", {}, at(4, "[Number of Ports] appears twice")},
      {"version twice", one + "[VERSION] 2.0\n", {}, at(4, "[VERSION] appears twice")},
      {"reference twice",
       one + "[Reference] 50\n[Reference] 50\n",
       {},
       at(5, "[Reference] appears twice")},
      {"reference whole lines",
       two + "[Reference] 50\n75 100\n",
       {},
       at(4, "[Reference] needs one resistance per port: 2, not 3")},
      {"reference short",
       three + "[Reference] 50 75\n[Number of Frequencies] 1\n",
       {},
       at(4, "[Reference] needs one resistance per port: 3, not 2")},
      {"reference zero",
       three + "[Reference] 50 0 75\n",
       {},
       at(4, "reference resistances are positive, not 0")},
      {"reference token", three + "[Reference] 50 x\n", {}, at(4, "\"x\" is not a number")},
      {"frequencies zero",
       one + "[Number of Frequencies] 0\n",
       {},
       at(4, "[Number of Frequencies] takes an integer greater than 0, not \"0\"")},
      {"noise for 3 ports",
       three + "[Number of Noise Frequencies] 2\n",
       {},
       at(4, "noise parameters are only for 2 ports")},
      {"noise count",
       two + "[Number of Noise Frequencies] x\n",
       {},
       at(4, "[Number of Noise Frequencies] takes an integer greater than 0, not \"x\"")},
      {"order for 3 ports",
       three + "[Two-Port Order] 12_21\n",
       {},
       at(4, "[Two-Port Data Order] is only for 2 ports")},
      {"order twice",
       two + "[Two-Port Data Order] 12_21\n[Two-Port Order] 12_21\n",
       {},
       at(5, "[Two-Port Data Order] appears twice")},
      {"order word",
       two + "[Two-Port Data Order] 12-21\n",
       {},
       at(4, "[Two-Port Data Order] is 12_21 or 21_12, not \"12-21\"")},
      {"matrix format",
       one + "[Matrix Format] Diagonal\n",
       {},
       at(4, "[Matrix Format] is Full, Lower or Upper, not \"diagonal\"")},
      {"mixed mode",
       two + "[Mixed-Mode Order] D21 D12\n",
       {},
       at(4, "mixed-mode data ([Mixed-Mode Order]) isn't supported")},
      {"information unclosed",
       one + "[Begin Information]\n1 2\n",
       {},
       at_end("[Begin Information] has no [End Information]")},
      {"network data rest",
       one + "[Number of Frequencies] 1\n[Network Data] 1 1 0\n",
       {},
       at(5, "network data starts on the line after [Network Data]")},
      {"frequencies required",
       one + "[Network Data]\n1 1 0\n",
       {},
       at(1, "[Number of Frequencies] is required in Version 2.0")},
      {"order required after the count",
       two + "[Network Data]\n",
       {},
       at(1, "[Number of Frequencies] is required in Version 2.0")},
      {"order required",
       two + "[Number of Frequencies] 1\n[Network Data]\n",
       {},
       at(1, "a 2-port Version 2.0 file needs [Two-Port Data Order]")},
      {"ports overflow",
       kV2Head + "[Number of Ports] 4294967295\n[Number of Frequencies] 1\n"
                 "[Network Data]\n1 0 0\n",
       {},
       parse_error("t", "[Number of Ports] 4294967295 is more than any file can hold")},
      {"ports overflow lower",
       kV2Head + "[Number of Ports] 18446744073709551615\n"
                 "[Number of Frequencies] 1\n[Matrix Format] Lower\n[Network Data]\n",
       {},
       parse_error("t", "[Number of Ports] 18446744073709551615 is more than any file can hold")},
      // Counts that a small text can't hold reserve no room for them (a huge allocation would
      // fail the run under the sanitizers).
      {"many ports, little data",
       kV2Head + "[Number of Ports] 3000000000\n[Number of Frequencies] 1\n"
                 "[Network Data]\n1 0 0\n",
       {},
       at_end("[Number of Frequencies] is 1, but the data stops after 0")},
      {"many frequencies, little data",
       kV2Head + "[Number of Ports] 1\n[Number of Frequencies] 1000000000000000000\n"
                 "[Network Data]\n1 0 0\n",
       {},
       at_end("[Number of Frequencies] is 1000000000000000000, but the data stops after 1")},
      {"data stops at the end",
       one + data1,
       {},
       at_end("[Number of Frequencies] is 3, but the data stops after 2")},
      {"data stops at End",
       one + data1 + "[End]\n",
       {},
       at(8, "[Number of Frequencies] is 3, but the data stops after 2")},
      {"data stops inside",
       two +
           "[Two-Port Order] 21_12\n[Number of Frequencies] 2\n"
           "[Network Data]\n" +
           kTwoPortLine + "2 1 2\n[End]\n",
       {},
       at(9, "[Number of Frequencies] is 2, but the data stops after 1 and part of the next")},
      {"more data on the line",
       one + "[Number of Frequencies] 1\n[Network Data]\n1 1 0 2\n",
       {},
       at(6, "more data than [Number of Frequencies] 1")},
      {"more data lines",
       one + "[Number of Frequencies] 1\n[Network Data]\n1 1 0\n2 1 0\n",
       {},
       at(7, "more data than [Number of Frequencies] 1")},
      {"frequency mid-line",
       three + "[Number of Frequencies] 2\n[Matrix Format] Lower\n"
               "[Network Data]\n1 1 0 2 0 3 0 4 0 5 0 6 0 2\n",
       {},
       at(7, "each frequency's data starts on a new line, with the frequency")},
      {"negative frequency",
       one + "[Number of Frequencies] 1\n[Network Data]\n-1 1 0\n",
       {},
       at(6, "a frequency can't be negative, got -1")},
      {"decreasing",
       one + "[Number of Frequencies] 2\n[Network Data]\n2 1 0\n1 1 0\n",
       {},
       at(7, "frequencies must increase, but 1 follows 2")},
      {"option line in data",
       one + "[Number of Frequencies] 1\n[Network Data]\n# MHz\n",
       {},
       at(6, "\"#\" is not a number")},
      {"token error first",
       one + "[Number of Frequencies] 1\n[Network Data]\n1 1 0 2 x\n",
       {},
       at(6, "\"x\" is not a number")},
      {"line after End",
       one + "[Number of Frequencies] 1\n[Network Data]\n1 1 0\n[End]\n1\n",
       {},
       at(8, "nothing but comments may follow [End]")},
      {"noise data unannounced",
       one + "[Number of Frequencies] 1\n[Network Data]\n1 1 0\n"
             "[Noise Data]\n",
       {},
       at(7, "[Noise Data] can't follow the data")},
  });
}

// 10^(dB/20) overflows a double above about 6165 dB: such a magnitude is refused at its line, in
// either version, rather than read as inf (and NaN) that fails later without a place.
TEST(TouchstoneDecibelsTest, MagnitudesBeyondADoubleAreRefusedAtTheirLine) {
  // 20·log10 of the largest double, about 1.8e308, is about 6165, which is where the limit in the
  // message comes from.
  const std::string too_large =
      "a magnitude in dB must be at most about 6165 (the largest double), got 7000";
  const std::string v2 =
      "[Version] 2.0\n# GHz S DB R 50\n[Number of Ports] 2\n"
      "[Two-Port Data Order] 12_21\n[Number of Frequencies] 1\n"
      "[Network Data]\n";
  expect_failures({
      {"version 1", "# DB\n1 0 0\n2 -3 0\n3 7000 0\n", {}, at(4, too_large)},
      {"version 1, continuation line", "# DB\n1 0 0 0 0 0 0\n 0 0 0 0 0 0\n 0 0 7000 0 0 0\n", 3,
       at(4, too_large)},
      {"version 1, an earlier line's structure first",
       "# DB\n2 0 0\n1 0 0\n3 7000 0\n",
       {},
       at(3, "frequencies must increase, but 1 follows 2")},
      {"version 2, second row", v2 + "1 0 0 0 0\n 0 0 7000 0\n[End]\n", {}, at(8, too_large)},
  });
  // Noise parameters are not read as values; a very small magnitude is a zero.
  const auto noise = read_text("# DB\n" + kTwoPortLine + "1 7000 0.3 45 0.5\n", 2);
  EXPECT_TRUE(noise.ok()) << describe_failure(noise);
  // 10^(-7000/20) is 10^-350, below the smallest double, so it becomes 0 and isn't refused.
  const auto tiny = read_text("# DB\n1 -7000 0\n");
  ASSERT_TRUE(tiny.ok()) << describe_failure(tiny);
  EXPECT_EQ(tiny->matrices[0][0], Complex(0.0, 0.0));
  // 10^(6165/20) is 10^308.25, about 1.78e308, just below the largest double.
  const auto largest = read_text("# DB\n1 6165 0\n");
  ASSERT_TRUE(largest.ok()) << describe_failure(largest);
  EXPECT_TRUE(std::isfinite(largest->matrices[0][0].real()));
}

// A frequency that is finite in its unit but not in Hz is refused at its line, like the magnitudes.
TEST(TouchstoneFrequencyTest, FrequenciesBeyondADoubleInHzAreRefusedAtTheirLine) {
  // 1e300 GHz would be 1e309 Hz, which a double can't hold. The number itself reads well, so the
  // check has to follow the scaling.
  const std::string too_large = "a frequency in Hz must be less than the largest double";
  const std::string v2 =
      "[Version] 2.0\n# GHz S RI R 50\n[Number of Ports] 1\n"
      "[Number of Frequencies] 2\n[Network Data]\n";
  expect_failures({
      {"version 1", "# GHz S RI\n1 0 0\n1e300 0 0\n", {}, at(3, too_large)},
      {"version 2", v2 + "1 0 0\n1e300 0 0\n[End]\n", {}, at(7, too_large)},
  });
  // The same number in Hz needs no scaling and is accepted, so the limit applies to the frequency
  // in Hz and not to the number as written.
  const auto in_hz = read_text("# HZ S RI\n1e300 0 0\n");
  EXPECT_TRUE(in_hz.ok()) << describe_failure(in_hz);
}

TEST(TouchstoneVersion2Test, NoiseFailures) {
  const std::string head = kV2Head +
                           "[Number of Ports] 2\n[Two-Port Data Order] 12_21\n"
                           "[Number of Frequencies] 1\n[Number of Noise Frequencies] 2\n"
                           "[Network Data]\n" +
                           kTwoPortLine;  // data on line 9
  const std::string noise = "1 2 3 4 5\n";
  // In "stops" the shortage is placed at the end of the text although an [End] line follows the
  // noise data; a shortage of network data is placed at the [End] line.
  expect_failures({
      {"missing",
       head,
       {},
       at_end("[Number of Noise Frequencies] is given, but [Noise Data] is missing")},
      {"other keyword",
       head + "[End]\n",
       {},
       at(9,
          "[Number of Noise Frequencies] is given, so [Noise Data] follows the network data, "
          "not [End]")},
      {"data instead", head + noise, {}, at(9, "more data than [Number of Frequencies] 1")},
      {"stops",
       head + "[Noise Data]\n" + noise + "[End]\n",
       {},
       at_end("[Number of Noise Frequencies] is 2, but the noise data stops after 1")},
      {"six values",
       head + "[Noise Data]\n" + noise + "1 2 3 4 5 6\n",
       {},
       at(11, "a line of noise parameters has 5 values, not 6")},
      {"more noise",
       head + "[Noise Data]\n" + noise + noise + noise,
       {},
       at(12, "more noise data than [Number of Noise Frequencies]")},
  });
  // Both noise lines have the frequency 1 and the file still reads: noise lines are held to their
  // number and to five values each, not to increasing frequencies.
  const auto ok = read_text(head + "[Noise Data]\n" + noise + noise + "[End]\n");
  ASSERT_TRUE(ok.ok()) << describe_failure(ok);
  EXPECT_EQ(ok->noise_frequency_count, 2u);
}

TEST(TouchstoneVersion2Test, SmallestFile) {
  const auto d = read_text(
      "[Version] 2.0\n# GHz S RI R 50\n[Number of Ports] 1\n[Number of Frequencies] 1\n"
      "[Network Data]\n1 0.5 0\n[End]\n! trailing comment\n\n");
  ASSERT_TRUE(d.ok()) << describe_failure(d);
  EXPECT_EQ(d->version, TouchstoneVersion::kV2);
  EXPECT_EQ(d->frequencies_hz, (std::vector<double>{1e9}));
  EXPECT_EQ(compact_test::list(d->matrices[0]), (std::vector<Complex>{0.5}));
  EXPECT_EQ(d->reference_ohm, (std::vector<double>{50}));
  EXPECT_EQ(d->matrix_format, MatrixFormat::kFull);
  // [Two-Port Data Order] isn't allowed with one port, so the record keeps 21_12, unlike the 12_21
  // that TouchstoneData::make() sets.
  EXPECT_EQ(d->two_port_order, TwoPortOrder::kOrder21_12);
  EXPECT_EQ(d->noise_frequency_count, 0u);
}

TEST(TouchstoneVersion2Test, KeywordsAndMatrixForms) {
  // Lower case keywords, the short order keyword, information blocks, references over two lines,
  // "+3", a later [Number of Frequencies] replacing an earlier one.
  const auto d = read_text(
      "[version] 2.0\n# MHz S MA\n[Number  of PORTS] 2\n[Two-Port Order] 12_21\n"
      "[Begin Information]\n[Whatever] 1 2\n3 4\n[End Information]\n[Reference] 50\n75\n"
      "[Number of Frequencies] 7\n[Number of Frequencies] +2\n[Network Data]\n"
      "1 1 0 2 0 3 0 4 0\n2 5 0 6 0\n7 0 8 0\n");
  ASSERT_TRUE(d.ok()) << describe_failure(d);
  EXPECT_EQ(d->reference_ohm, (std::vector<double>{50, 75}));
  EXPECT_EQ(d->frequencies_hz, (std::vector<double>{1e6, 2e6}));
  // The format is magnitude and angle with every angle 0, so the values are exactly real. The
  // order 12_21 keeps them as written, row by row.
  EXPECT_EQ(compact_test::list(d->matrices[0]), (std::vector<Complex>{1, 2, 3, 4}));
  EXPECT_EQ(compact_test::list(d->matrices[1]), (std::vector<Complex>{5, 6, 7, 8}));

  // 3 ports Lower and Upper, 6 values spread over lines, mirrored into full matrices.
  for (const char* format : {"LOWER", "upper"}) {
    // The line breaks don't follow the rows of the triangle, so the reader has to fill the matrix
    // by counting values, not lines.
    const auto t =
        read_text(kV2Head + "[Number of Ports] 3\n[Matrix Format] " + format +
                  "\n[Number of Frequencies] 1\n[Network Data]\n1 1 0\n2 0 3 0 4 0\n5 0\n"
                  "6 0\n");
    ASSERT_TRUE(t.ok()) << describe_failure(t);
    const bool lower = format[0] == 'L';
    EXPECT_EQ(t->matrix_format, lower ? MatrixFormat::kLower : MatrixFormat::kUpper);
    // Lower gives the rows 1 / 2 3 / 4 5 6 and Upper gives 1 2 3 / 4 5 / 6. Each value off the
    // diagonal is also written to its mirrored place, so the same six numbers make two different
    // matrices.
    const std::vector<Complex> expected = lower ? std::vector<Complex>{1, 2, 4, 2, 3, 5, 4, 5, 6}
                                                : std::vector<Complex>{1, 2, 3, 2, 4, 5, 3, 5, 6};
    EXPECT_EQ(compact_test::list(t->matrices[0]), expected) << format;
  }
}

TEST(TouchstoneVersion2Test, MatrixFromValues) {
  const std::vector<Complex> x = {1, 2, 3, 4};
  // matrix_from_values() writes into storage the caller provides, so out is given its n² = 4
  // places beforehand.
  const auto full = [](std::span<const Complex> values, MatrixFormat format, TwoPortOrder order) {
    std::vector<Complex> out(4);
    matrix_from_values(values, 2, format, order, out);
    return out;
  };
  EXPECT_EQ(full(x, MatrixFormat::kFull, TwoPortOrder::kOrder12_21),
            (std::vector<Complex>{1, 2, 3, 4}));
  // With 21_12 the second value is row 2, column 1, so the two middle values change places.
  EXPECT_EQ(full(x, MatrixFormat::kFull, TwoPortOrder::kOrder21_12),
            (std::vector<Complex>{1, 3, 2, 4}));
  EXPECT_EQ(full({x.data(), 3}, MatrixFormat::kLower, TwoPortOrder::kOrder12_21),
            (std::vector<Complex>{1, 2, 2, 3}));
  // The two-port order has no effect on a triangle: one value serves both places off the diagonal.
  EXPECT_EQ(full({x.data(), 3}, MatrixFormat::kUpper, TwoPortOrder::kOrder21_12),
            (std::vector<Complex>{1, 2, 2, 3}));
  // The keyword is put in lower case with its inner spaces reduced to one, ready for comparison,
  // and the rest keeps its spaces. keyword_as_written() keeps the file's own spelling, which
  // messages such as "[VERSION] appears twice" quote.
  const KeywordLine k = split_keyword("[Number  of PORTS]  2 ");
  EXPECT_EQ(k.keyword, "number of ports");
  EXPECT_EQ(k.rest, "  2 ");
  EXPECT_EQ(keyword_as_written("[Number  of PORTS] 2"), "Number  of PORTS");
}

// Gives each test an empty directory of its own for real files and removes it afterwards, so that
// names used by more than one test, such as late.s1p, don't carry content over.
class TouchstoneFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("ql-touchstone-read-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Writes the content and returns its path. Binary mode keeps CR and LF bytes as given, and the
  // temporary stream is closed at the end of its statement, so the file is complete before anyone
  // reads it.
  std::filesystem::path file(const std::string& name, const std::string& content) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(TouchstoneFileTest, PortsFromTheNameAndMessagesNameThePath) {
  const auto two = read(file("a.s2p", "# RI\n" + kTwoPortLine));
  ASSERT_TRUE(two.ok()) << describe_failure(two);
  EXPECT_EQ(two->ports(), 2u);
  // The name .txt gives no port count, so it is inferred from the data line.
  EXPECT_TRUE(read(file("a.txt", "# RI\n" + kTwoPortLine)).ok());
  // The same text under .s1p is refused: a count taken from the name is binding and isn't replaced
  // by inference.
  const auto path = file("a.s1p", "# RI\n" + kTwoPortLine);
  EXPECT_EQ(describe_failure(read(path)),
            parse_error(path.string() + ", line 2",
                        "a 1-port file has 1 pairs of values on each frequency's line, not 4"));
}

TEST_F(TouchstoneFileTest, RefusesWhatIsNotAReadableTextFile) {
  const auto missing = dir_ / "missing.s1p";
  // Failures to read the file are of the kind Io and carry the bare path, without a line.
  EXPECT_EQ(describe_failure(read(missing)),
            "Io|" + missing.string() + "|No such file or directory");
  EXPECT_EQ(describe_failure(read(dir_)), "Io|" + dir_.string() + "|is not a regular file");
  const auto fifo = dir_ / "pipe.s1p";
  // Opening a FIFO for reading normally blocks until something opens it for writing. Nothing does
  // so here, so a reader that opened it the plain way would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Refused at once, not waited on for a writer.
  EXPECT_EQ(describe_failure(read(fifo)), "Io|" + fifo.string() + "|is not a regular file");
  // Byte positions count from 0: "# RI" and its line end take bytes 0 to 4, "! caf" takes 5 to 9,
  // and the lone E9 is byte 10.
  const auto latin1 = file("latin1.s1p", "# RI\n! caf\xE9\n1 1 0\n");
  EXPECT_EQ(describe_failure(read(latin1)),
            "Io|" + latin1.string() + "|is not valid UTF-8 (at byte 10)");
}

TEST_F(TouchstoneFileTest, FilesLargerThanOnePieceReadAsTheirText) {
  // The file is read in pieces of 4 MiB: a CR LF pair and a two-byte character across the first
  // boundary, and many lines after it, must read as the whole text does.
  constexpr std::size_t kPiece = std::size_t{1} << 22;
  // Each text with the index of its byte that ends the first piece.
  const std::pair<std::string, std::size_t> cases[] = {{"\r\n", 0}, {"! \xC3\xA9\n", 2}};
  for (const auto& [straddling, last_in_piece] : cases) {
    std::string text =
        "[Version] 2.0\r\n# Hz S RI R 50\r\n[Number of Ports] 1\r\n"
        "[Number of Frequencies] 300000\r\n[Network Data]\r\n";
    std::size_t k = 0;
    // The counter is the frequency in Hz, so the points increase however many are added on either
    // side of the boundary.
    auto point = [&] { text += std::to_string(++k) + " 0.5 -0.25\r\n"; };
    while (text.size() + 40 < kPiece) point();
    // A comment pads the text to the exact length without adding data. The loop above stops at
    // least 22 bytes short of the boundary, so the unsigned subtraction for the padding can't
    // wrap.
    text.push_back('!');
    text.append(kPiece - 1 - last_in_piece - text.size(), 'x');
    text += straddling;
    // Makes sure the chosen byte really is the last one of the first piece; otherwise the test
    // could pass without anything crossing the boundary.
    ASSERT_EQ(text[kPiece - 1], straddling[last_in_piece]);
    while (k < 300000) point();
    text += "[End]\r\n";
    const auto path = file("big.s1p", text);
    const auto from_file = read(path);
    // Parsing the whole string at once is the reference. It is given the port count that the name
    // .s1p supplies and the same label, so that failure texts can be compared as well.
    const auto from_text = parse(text, 1, path.string());
    ASSERT_TRUE(from_file.ok()) << describe_failure(from_file);
    ASSERT_TRUE(from_text.ok()) << describe_failure(from_text);
    EXPECT_EQ(from_file->frequencies_hz, from_text->frequencies_hz);
    EXPECT_EQ(from_file->frequencies_hz.size(), 300000u);
    // Line numbers past the boundary agree too.
    text += "1\r\n";
    const auto late = file("late.s1p", text);
    const std::string failure = describe_failure(read(late));
    // Equal texts mean equal line numbers; a CR LF pair counted twice at the boundary would shift
    // them by one.
    EXPECT_EQ(failure, describe_failure(parse(text, 1, late.string())));
    // Without this, both readers could fail alike for some other reason and the comparison would
    // still hold.
    EXPECT_NE(failure.find("nothing but comments may follow [End]"), std::string::npos);
  }
}

TEST_F(TouchstoneFileTest, BytesThatAreNotUtf8OutrankAnEarlierParseError) {
  // The second line can't be parsed, and that would be reported if the rest of the file were good
  // text.
  std::string text = "# RI\n1 x\n";
  // 5 MiB of comment puts the bad byte beyond the first 4 MiB piece, so the reader has to go on
  // checking later pieces after the parse has already failed.
  text += std::string(5 << 20, '!');
  text += "\xFF\n";
  const auto path = file("late.s1p", text);
  // The bad byte is followed only by the line end, so counted from 0 it is at size - 2.
  EXPECT_EQ(describe_failure(read(path)), "Io|" + path.string() + "|is not valid UTF-8 (at byte " +
                                              std::to_string(text.size() - 2) + ")");
}

}  // namespace
