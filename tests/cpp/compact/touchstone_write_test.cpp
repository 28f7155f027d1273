// Writing Touchstone texts and files, and reading them back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "compact/internal/touchstone_file.h"
#include "compact/support.h"
#include "compact/touchstone.h"
#include "core/parallel.h"
#include "support/tolerance.h"

namespace {

using namespace compact::touchstone;
using compact_test::describe_failure;
using compact_test::invalid;
using compact_test::matrix;

std::string data_error(const std::string& reason) { return invalid("touchstone data", reason); }

TouchstoneData one_port_at_1550nm() {
  std::vector<compact::SMatrix> m = {{.n = 1, .values = {{0.5, 0.25}}}};
  auto s = compact::model::Spectrum::make({"a"}, {1.55}, std::move(m));
  return TouchstoneData::from_spectrum(*s, TimeConvention::kPhysics).value();
}

TEST(TouchstoneWriteTest, VersionTwoText) {
  const TouchstoneData d = one_port_at_1550nm();
  EXPECT_EQ(write(d, std::nullopt).value(),
            "! written by quenlight\n[Version] 2.0\n# Hz S RI R 5e1\n[Number of Ports] 1\n"
            "[Number of Frequencies] 1\n[Matrix Format] Full\n[Network Data]\n"
            "1.9341448903225806e14 5e-1 2.5e-1\n[End]\n");
  const std::string three = write(d, 3).value();
  EXPECT_NE(three.find("# Hz S RI R 5.00e1\n"), std::string::npos);
  EXPECT_NE(three.find("\n1.9341448903225806e14 5.00e-1 2.50e-1\n"), std::string::npos);
  auto big = d;
  big.matrices[0][0] = {1234.5, -187370286250000.0};
  EXPECT_NE(write(big, 3)->find(" 1.23e3 -1.87e14\n"), std::string::npos);
  EXPECT_NE(write(big, std::nullopt)->find(" 1.2345e3 -1.8737028625e14\n"), std::string::npos);
}

TouchstoneData two_port(TwoPortOrder order) {
  auto d = TouchstoneData::make({1e9}, matrix({{11, 12}, {21, 22}})).value();
  d.two_port_order = order;
  return d;
}

TEST(TouchstoneWriteTest, TwoPortOrders) {
  const std::string a = write(two_port(TwoPortOrder::kOrder12_21), std::nullopt).value();
  EXPECT_NE(a.find("[Number of Ports] 2\n[Two-Port Data Order] 12_21\n"), std::string::npos);
  EXPECT_NE(a.find("\n1e9 1.1e1 0e0 1.2e1 0e0 2.1e1 0e0 2.2e1 0e0\n"), std::string::npos);
  const std::string b = write(two_port(TwoPortOrder::kOrder21_12), std::nullopt).value();
  EXPECT_NE(b.find("[Two-Port Data Order] 21_12\n"), std::string::npos);
  EXPECT_NE(b.find("\n1e9 1.1e1 0e0 2.1e1 0e0 1.2e1 0e0 2.2e1 0e0\n"), std::string::npos);
}

TEST(TouchstoneWriteTest, RowsOfLargerMatricesAndReferences) {
  auto d = TouchstoneData::make({1}, matrix({{1, 2, 3}, {2, 4, 5}, {3, 5, 6}})).value();
  const std::map<MatrixFormat, std::string> data = {
      {MatrixFormat::kFull,
       "1e0 1e0 0e0 2e0 0e0 3e0 0e0\n 2e0 0e0 4e0 0e0 5e0 0e0\n 3e0 0e0 5e0 0e0 6e0 0e0\n"},
      {MatrixFormat::kLower, "1e0 1e0 0e0\n 2e0 0e0 4e0 0e0\n 3e0 0e0 5e0 0e0 6e0 0e0\n"},
      {MatrixFormat::kUpper, "1e0 1e0 0e0 2e0 0e0 3e0 0e0\n 4e0 0e0 5e0 0e0\n 6e0 0e0\n"},
  };
  for (const auto& [format, text] : data) {
    d.matrix_format = format;
    EXPECT_NE(write(d, std::nullopt)->find("[Network Data]\n" + text + "[End]\n"),
              std::string::npos);
  }
  d.reference_ohm = {50, 75, 50};
  EXPECT_NE(write(d, std::nullopt)
                ->find("# Hz S RI R 5e1\n[Number of Ports] 3\n[Number of Frequencies] 1\n"
                       "[Reference] 5e1 7.5e1 5e1\n[Matrix Format] Upper\n"),
            std::string::npos);
}

TEST(TouchstoneWriteTest, VersionOneText) {
  auto d = TouchstoneData::make({1e9}, matrix({{{0, 1}, 0}, {0, 0}})).value();
  d.version = TouchstoneVersion::kV1;
  d.two_port_order = TwoPortOrder::kOrder21_12;
  d.format = DataFormat::kMa;
  d.frequency_unit = FrequencyUnit::kGHz;
  EXPECT_EQ(write(d, std::nullopt).value(),
            "! written by quenlight (Touchstone Rev. 1.1 syntax)\n# GHz S MA R 5e1\n"
            "1e0 1e0 9e1 0e0 0e0 0e0 0e0 0e0 0e0\n");
  // Five ports: each row as four entries and one, ten lines a point.
  auto five = TouchstoneData::make({1, 2}, Matrices::square(5, 2)).value();
  five.version = TouchstoneVersion::kV1;
  five.two_port_order = TwoPortOrder::kOrder21_12;
  const std::string text = write(five, std::nullopt).value();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 2 * 10);
  EXPECT_NE(text.find("\n1e0 0e0 0e0 0e0 0e0 0e0 0e0 0e0 0e0\n0e0 0e0\n0e0 0e0 0e0"),
            std::string::npos);
}

TEST(TouchstoneWriteTest, Refusals) {
  struct Case {
    const char* name;
    TouchstoneData data;
    std::optional<std::uint64_t> digits;
    std::string expected;
  };
  auto v1 = [](TouchstoneData d) {
    d.version = TouchstoneVersion::kV1;
    d.two_port_order = TwoPortOrder::kOrder21_12;
    return d;
  };
  auto with = [](TouchstoneData d, auto change) {
    change(d);
    return d;
  };
  const auto three = TouchstoneData::make({1}, Matrices::square(3, 1)).value();
  const auto db = with(one_port_at_1550nm(), [](auto& d) { d.format = DataFormat::kDb; });
  const std::vector<Case> cases = {
      {"digits 0", three, 0,
       invalid("touchstone precision", "takes 1 to 17 significant digits, not 0")},
      {"digits 18", three, 18,
       invalid("touchstone precision", "takes 1 to 17 significant digits, not 18")},
      {"validation first", TouchstoneData{}, 0, data_error("needs at least one frequency")},
      {"V1 references",
       v1(with(three, [](auto& d) { d.reference_ohm[2] = 75; })),
       {},
       data_error("Version 1 has one reference resistance for every port; write Version 2.0")},
      {"V1 references before format",
       v1(with(three,
               [](auto& d) {
                 d.reference_ohm[0] = 75;
                 d.matrix_format = MatrixFormat::kLower;
               })),
       {},
       data_error("Version 1 has one reference resistance for every port; write Version 2.0")},
      {"V1 Lower",
       v1(with(three, [](auto& d) { d.matrix_format = MatrixFormat::kLower; })),
       {},
       data_error("Version 1 writes full matrices, 2 ports in the order N11 N21 N12 N22")},
      {"V1 12_21 with 3 ports",
       with(v1(three), [](auto& d) { d.two_port_order = TwoPortOrder::kOrder12_21; }),
       {},
       data_error("Version 1 writes full matrices, 2 ports in the order N11 N21 N12 N22")},
      {"V1 12_21",
       with(v1(two_port(TwoPortOrder::kOrder12_21)),
            [](auto& d) { d.two_port_order = TwoPortOrder::kOrder12_21; }),
       {},
       data_error("Version 1 writes full matrices, 2 ports in the order N11 N21 N12 N22")},
      {"DB zero",
       with(db, [](auto& d) { d.matrices[0][0] = {0.0, -0.0}; }),
       {},
       data_error("a zero value has no decibels: write it in RI or MA")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe_failure(write(c.data, c.digits)), c.expected) << c.name;
  }
  // Decibels of 1 and 0.1.
  auto one = db;
  one.matrices[0][0] = 1.0;
  EXPECT_NE(write(one, std::nullopt)->find(" 0e0 0e0\n"), std::string::npos);
  one.matrices[0][0] = 0.1;
  EXPECT_NE(write(one, std::nullopt)->find(" -2e1 0e0\n"), std::string::npos);
  EXPECT_TRUE(write(three, 1).ok());
  EXPECT_TRUE(write(three, 17).ok());
}

// A record of `n` ports at `points` frequencies with random values; symmetric when the format
// writes a triangle.
TouchstoneData random_record(std::size_t n, std::size_t points, MatrixFormat format,
                             std::mt19937_64& rng) {
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> frequencies;
  Matrices matrices = Matrices::square(n, points);
  for (std::size_t k = 0; k < points; ++k) {
    frequencies.push_back(1.5e14 + 1e9 * static_cast<double>(k) + value(rng));
    for (std::size_t r = 0; r < n; ++r) {
      for (std::size_t c = 0; c < n; ++c) {
        const Complex v(value(rng), value(rng));
        matrices.at(k, r, c) = v;
        if (format != MatrixFormat::kFull && c < r) matrices.at(k, r, c) = matrices.at(k, c, r);
      }
    }
  }
  auto d = TouchstoneData::make(std::move(frequencies), std::move(matrices)).value();
  d.matrix_format = format;
  return d;
}

// Every value within `relative` of the modulus of the written one (MA and DB go through
// trigonometry and logarithms, a few ulps each; digits round to 10^(1 − digits)).
void expect_same(const TouchstoneData& read, const TouchstoneData& written, double relative,
                 const std::string& label) {
  ASSERT_EQ(read.frequencies_hz.size(), written.frequencies_hz.size()) << label;
  for (std::size_t k = 0; k < read.frequencies_hz.size(); ++k) {
    ASSERT_EQ(read.frequencies_hz[k], written.frequencies_hz[k]) << label;
    ASSERT_EQ(read.matrices[k].size(), written.matrices[k].size()) << label;
    for (std::size_t j = 0; j < read.matrices[k].size(); ++j) {
      const Complex a = read.matrices[k][j];
      const Complex b = written.matrices[k][j];
      ASSERT_TRUE(test_support::near_relative(a, b, relative, 1e-300))
          << label << " point " << k << " value " << j;
    }
  }
}

TEST(TouchstoneRoundTripTest, EveryVersionFormatAndLayout) {
  std::mt19937_64 rng(16);
  int checked = 0;
  for (std::size_t n = 1; n <= 5; ++n) {
    for (TouchstoneVersion version : {TouchstoneVersion::kV1, TouchstoneVersion::kV2}) {
      for (MatrixFormat layout :
           {MatrixFormat::kFull, MatrixFormat::kLower, MatrixFormat::kUpper}) {
        if (version == TouchstoneVersion::kV1 && layout != MatrixFormat::kFull) continue;
        for (TwoPortOrder order : {TwoPortOrder::kOrder12_21, TwoPortOrder::kOrder21_12}) {
          if (version == TouchstoneVersion::kV1 && order == TwoPortOrder::kOrder12_21) continue;
          if (version == TouchstoneVersion::kV2 && n != 2 && order == TwoPortOrder::kOrder12_21) {
            continue;  // the order only matters for 2 ports
          }
          for (DataFormat format : {DataFormat::kRi, DataFormat::kMa, DataFormat::kDb}) {
            for (std::optional<std::uint64_t> digits : {std::optional<std::uint64_t>{}, {6}}) {
              TouchstoneData d = random_record(n, 3, layout, rng);
              d.version = version;
              d.format = format;
              d.two_port_order = order;
              d.frequency_unit = FrequencyUnit::kGHz;
              const std::string text = write(d, digits).value();
              const std::string label =
                  std::string(version == TouchstoneVersion::kV1 ? "V1 " : "V2 ") +
                  std::to_string(n) + " ports " + std::string(::compact::touchstone::text(format)) +
                  " " + std::string(::compact::touchstone::text(layout)) + " " +
                  std::string(::compact::touchstone::text(order)) + (digits ? " 6 digits" : "");
              const auto back = parse(text, n, "t");
              ASSERT_TRUE(back.ok()) << label << ": " << describe_failure(back);
              EXPECT_EQ(back->version, version) << label;
              EXPECT_EQ(back->format, format) << label;
              EXPECT_EQ(back->matrix_format, layout) << label;
              if (n == 2) {
                EXPECT_EQ(back->two_port_order, order) << label;
              }
              const double tolerance = digits ? 1e-5 : (format == DataFormat::kRi ? 0.0 : 1e-14);
              expect_same(*back, d, tolerance, label);
              ++checked;
            }
          }
        }
      }
    }
  }
  // Per format and digits: 4 layouts and orders for 1, 3, 4 and 5 ports (V1; V2 Full, Lower,
  // Upper), 7 for 2 ports (both orders in each V2 layout).
  EXPECT_EQ(checked, (4 * 4 + 7) * 3 * 2);
}

TEST(TouchstoneWriteTest, TextDoesNotDependOnThreads) {
  std::mt19937_64 rng(7);
  const TouchstoneData d = random_record(2, 40000, MatrixFormat::kFull, rng);
  std::string one;
  std::string many;
  parallel::with_threads(1, [&] { one = write(d, std::nullopt).value(); });
  parallel::with_threads(4, [&] { many = write(d, std::nullopt).value(); });
  EXPECT_EQ(one, many);
  EXPECT_GT(one.size(), 40000u * 9);
}

// A Version 1 file large enough that the reader sizes its buffers from the start of the text: the
// 2-port values come back exactly (shortest digits) in matrix order, the noise block's pairs are
// dropped, and the record keeps no more room than it needs.
TEST(TouchstoneRoundTripTest, LargeVersionOneFile) {
  std::mt19937_64 rng(11);
  TouchstoneData d = random_record(2, 40000, MatrixFormat::kFull, rng);
  d.version = TouchstoneVersion::kV1;
  d.two_port_order = TwoPortOrder::kOrder21_12;
  const std::string text = write(d, std::nullopt).value() + "1 0.8 0.3 45 0.5\n2 0.7 0.2 40 0.4\n";
  const auto back = parse(text, 2, "big.s2p");
  ASSERT_TRUE(back.ok()) << describe_failure(back);
  EXPECT_EQ(back->frequencies_hz, d.frequencies_hz);
  EXPECT_EQ(back->matrices.count, d.matrices.count);
  EXPECT_EQ(back->matrices.values, d.matrices.values);
  EXPECT_EQ(back->noise_frequency_count, 2u);
  EXPECT_LE(back->matrices.values.capacity(), back->matrices.values.size() * 5 / 4);
}

class TouchstoneWriteFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("ql-touchstone-write-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string content(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::size_t entries() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_),
                                                  std::filesystem::directory_iterator()));
  }
  std::filesystem::path dir_;
};

TEST_F(TouchstoneWriteFileTest, WritesTheTextAndReplacesWhole) {
  const auto path = dir_ / "a.s1p";
  std::ofstream(path) << "old content that is longer than the new one, which must not survive";
  const TouchstoneData d = one_port_at_1550nm();
  ASSERT_TRUE(write_file(d, path, std::nullopt).ok());
  EXPECT_EQ(content(path), write(d, std::nullopt).value());
  EXPECT_EQ(entries(), 1u);
  const auto back = read(path);
  ASSERT_TRUE(back.ok()) << describe_failure(back);
  EXPECT_EQ(back->matrices.values, d.matrices.values);
}

TEST_F(TouchstoneWriteFileTest, FailuresLeaveTheFolderAsItWas) {
  const auto path = dir_ / "a.s1p";
  std::ofstream(path) << "precious";
  TouchstoneData db = one_port_at_1550nm();
  db.format = DataFormat::kDb;
  db.matrices[0][0] = 0.0;
  EXPECT_EQ(describe_failure(write_file(db, path, std::nullopt)),
            data_error("a zero value has no decibels: write it in RI or MA"));
  EXPECT_EQ(describe_failure(write_file(one_port_at_1550nm(), path, 18)),
            invalid("touchstone precision", "takes 1 to 17 significant digits, not 18"));
  EXPECT_EQ(content(path), "precious");
  // A folder in the target's place: the rename fails, and the temporary file goes.
  const auto folder = dir_ / "b.s1p";
  std::filesystem::create_directory(folder);
  EXPECT_EQ(describe_failure(write_file(one_port_at_1550nm(), folder, std::nullopt)),
            "Io|" + folder.string() + "|Is a directory");
  EXPECT_EQ(entries(), 2u);
  // A folder that does not exist: nothing is created.
  const auto nowhere = dir_ / "missing" / "c.s1p";
  EXPECT_EQ(describe_failure(write_file(one_port_at_1550nm(), nowhere, std::nullopt)),
            "Io|" + nowhere.string() + "|No such file or directory");
  EXPECT_EQ(entries(), 2u);
}

// A name ending in .sNp gives the reader its port count, so the writer keeps to it.
TEST_F(TouchstoneWriteFileTest, RefusesANameThatAnnouncesOtherPorts) {
  const TouchstoneData one_port = one_port_at_1550nm();
  EXPECT_EQ(describe_failure(write_file(one_port, dir_ / "a.S02P", std::nullopt)),
            invalid("touchstone file name",
                    "a.S02P names a 2-port file, but the data is 1-port: name it .s1p or give it "
                    "another extension"));
  EXPECT_EQ(describe_failure(write_file(two_port(TwoPortOrder::kOrder12_21), dir_ / "b.s3p", 3)),
            invalid("touchstone file name",
                    "b.s3p names a 3-port file, but the data is 2-port: name it .s2p or give it "
                    "another extension"));
  EXPECT_EQ(entries(), 0u);
  // The reader's own rule: other extensions and .s0p announce nothing.
  for (const char* name : {"c.s01p", "c.s+1p", "c.txt", "c.s0p", "c.s1p.bak"}) {
    ASSERT_TRUE(write_file(one_port, dir_ / name, std::nullopt).ok()) << name;
    EXPECT_TRUE(read(dir_ / name).ok()) << name;
  }
}

// A symbolic link is written through: the file it names (made when missing) gets the text in one
// piece, and every link on the way stays a link.
TEST_F(TouchstoneWriteFileTest, WritesThroughSymbolicLinks) {
  std::filesystem::create_directory(dir_ / "sub");
  std::ofstream(dir_ / "sub" / "kept.s1p") << "old content, longer than the new one";
  std::filesystem::create_symlink("sub/kept.s1p", dir_ / "relative.s1p");
  std::filesystem::create_symlink("relative.s1p", dir_ / "chain.s1p");
  std::filesystem::create_symlink(dir_ / "sub" / "absolute.s1p", dir_ / "absolute.s1p");
  std::filesystem::create_symlink("../made.s1p", dir_ / "sub" / "dangling.s1p");
  const struct {
    std::filesystem::path link;
    std::filesystem::path file;
  } cases[] = {
      {dir_ / "relative.s1p", dir_ / "sub" / "kept.s1p"},
      {dir_ / "chain.s1p", dir_ / "sub" / "kept.s1p"},
      {dir_ / "absolute.s1p", dir_ / "sub" / "absolute.s1p"},
      {dir_ / "sub" / "dangling.s1p", dir_ / "made.s1p"},
  };
  TouchstoneData d = one_port_at_1550nm();
  for (const auto& c : cases) {
    d.matrices[0][0] += 1.0;  // a text of its own for each case
    ASSERT_EQ(describe_failure(write_file(d, c.link, std::nullopt)), "success") << c.link;
    EXPECT_TRUE(std::filesystem::is_symlink(c.link)) << c.link;
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(c.file)));
    EXPECT_EQ(content(c.file), write(d, std::nullopt).value()) << c.link;
  }
  // The links, the folder and the made file; nothing hidden is left beside them.
  EXPECT_EQ(entries(), 5u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "sub"),
                          std::filesystem::directory_iterator()),
            3);
  // A loop of links is the lookup's own failure.
  std::filesystem::create_symlink("loop-b.s1p", dir_ / "loop-a.s1p");
  std::filesystem::create_symlink("loop-a.s1p", dir_ / "loop-b.s1p");
  EXPECT_EQ(describe_failure(write_file(d, dir_ / "loop-a.s1p", std::nullopt)),
            "Io|" + (dir_ / "loop-a.s1p").string() + "|Too many levels of symbolic links");
  // The file a link leads to is read by its own name too, so that name is held to the port count.
  std::filesystem::create_symlink("three.s3p", dir_ / "one.txt");
  EXPECT_EQ(describe_failure(write_file(d, dir_ / "one.txt", std::nullopt)),
            invalid("touchstone file name",
                    "three.s3p names a 3-port file, but the data is 1-port: name it .s1p or give "
                    "it another extension"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "three.s3p"));
}

// Lets a reader of `fifo` that waits for a writer go on, should the writer under test not have
// opened it: the test then fails instead of waiting for ever.
void release(const std::filesystem::path& fifo) {
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
}

// A FIFO is opened and written into, and stays a FIFO: its reader gets the whole text.
TEST_F(TouchstoneWriteFileTest, WritesIntoAFifo) {
  const auto fifo = dir_ / "fifo.s1p";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::filesystem::create_symlink("fifo.s1p", dir_ / "to-fifo.s1p");
  for (const auto& path : {fifo, dir_ / "to-fifo.s1p"}) {
    std::string received;
    std::thread reader([&] { received = content(fifo); });
    const auto written = write_file(one_port_at_1550nm(), path, std::nullopt);
    release(fifo);
    reader.join();
    EXPECT_EQ(describe_failure(written), "success") << path;
    EXPECT_EQ(received, write(one_port_at_1550nm(), std::nullopt).value()) << path;
    EXPECT_EQ(std::filesystem::symlink_status(fifo).type(), std::filesystem::file_type::fifo);
  }
  // A reader that goes before the end, here of a text of some 400 kB, more than a pipe holds: the
  // write fails with the system's word, and no SIGPIPE ends the process.
  const std::size_t points = 20000;
  std::vector<double> frequencies_hz(points);
  for (std::size_t k = 0; k < points; ++k) frequencies_hz[k] = 1e9 * static_cast<double>(k + 1);
  const auto large = TouchstoneData::make(frequencies_hz, Matrices::square(1, points));
  ASSERT_TRUE(large.ok());
  std::thread leaver([&] { std::ifstream{fifo}.close(); });
  const auto broken = write_file(*large, fifo, std::nullopt);
  release(fifo);
  leaver.join();
  EXPECT_EQ(describe_failure(broken), "Io|" + fifo.string() + "|Broken pipe");
  EXPECT_EQ(entries(), 2u);
}

// A character device made in the scratch folder with the numbers of the null device (which takes
// everything) and of the full device (which refuses every write with ENOSPC); root only.
class TouchstoneWriteDeviceTest : public TouchstoneWriteFileTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "making a device takes root";
    TouchstoneWriteFileTest::SetUp();
  }
  std::filesystem::path device(const char* name, unsigned minor) {
    const auto path = dir_ / name;
    EXPECT_EQ(::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, minor)), 0) << path;
    return path;
  }
  static bool is_device(const std::filesystem::path& path, unsigned minor) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode) &&
           info.st_rdev == ::makedev(1, minor);
  }
};

TEST_F(TouchstoneWriteDeviceTest, WritesIntoADeviceThatStaysOne) {
  const auto null = device("null.s1p", 3);
  const auto full = device("full.s1p", 7);
  EXPECT_EQ(describe_failure(write_file(one_port_at_1550nm(), null, std::nullopt)), "success");
  EXPECT_EQ(describe_failure(write_file(one_port_at_1550nm(), full, std::nullopt)),
            "Io|" + full.string() + "|No space left on device");
  EXPECT_TRUE(is_device(null, 3));
  EXPECT_TRUE(is_device(full, 7));
  EXPECT_EQ(entries(), 2u);
}

// Between the last look at the destination and the step that puts the new file in its place,
// something else takes the destination's name: a link, a device. It stays as it is, and the text
// goes where it would have gone had it been there from the start.
TEST_F(TouchstoneWriteFileTest, WhatTakesTheDestinationAtTheLastMomentIsKept) {
  const auto path = dir_ / "a.s1p";
  const auto elsewhere = dir_ / "elsewhere.s1p";
  std::ofstream(path) << "old";
  std::ofstream(elsewhere) << "old elsewhere";
  int calls = 0;
  const auto swap_in_link = [&] {
    if (calls++ > 0) return;
    std::filesystem::create_symlink(elsewhere, dir_ / "swap");
    std::filesystem::rename(dir_ / "swap", path);
  };
  const auto written = internal::write_file(one_port_at_1550nm(), path, std::nullopt, swap_in_link);
  EXPECT_EQ(describe_failure(written), "success");
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(std::filesystem::read_symlink(path), elsewhere);
  EXPECT_EQ(content(elsewhere), write(one_port_at_1550nm(), std::nullopt).value());
  EXPECT_EQ(calls, 2);  // once for the file, once for the link's own file
  EXPECT_EQ(entries(), 2u);
}

TEST_F(TouchstoneWriteDeviceTest, ADeviceSwappedInAtTheLastMomentStaysOne) {
  const auto path = dir_ / "a.s1p";
  std::ofstream(path) << "old";
  const auto swap_in_device = [&] {
    if (!is_device(path, 3)) std::filesystem::rename(device("swap", 3), path);
  };
  EXPECT_EQ(describe_failure(
                internal::write_file(one_port_at_1550nm(), path, std::nullopt, swap_in_device)),
            "success");
  EXPECT_TRUE(is_device(path, 3));
  EXPECT_EQ(entries(), 1u);
}

// A folder, a file the caller may not open for writing: the system's word for it. Root may write
// a file without write permission, as the system lets it, and the file keeps its mode.
TEST_F(TouchstoneWriteFileTest, RefusesWhatCannotBeOpenedForWriting) {
  std::filesystem::create_directory(dir_ / "folder.s1p");
  std::filesystem::create_symlink("folder.s1p", dir_ / "to-folder.s1p");
  for (const auto& path : {dir_ / "folder.s1p", dir_ / "to-folder.s1p"}) {
    EXPECT_EQ(describe_failure(write_file(one_port_at_1550nm(), path, std::nullopt)),
              "Io|" + path.string() + "|Is a directory");
  }
  const auto read_only = dir_ / "read-only.s1p";
  std::ofstream(read_only) << "kept";
  const auto r = std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                 std::filesystem::perms::others_read;
  std::filesystem::permissions(read_only, r);
  const auto written = write_file(one_port_at_1550nm(), read_only, std::nullopt);
  if (::geteuid() == 0) {
    EXPECT_EQ(describe_failure(written), "success");
    EXPECT_EQ(content(read_only), write(one_port_at_1550nm(), std::nullopt).value());
  } else {
    EXPECT_EQ(describe_failure(written), "Io|" + read_only.string() + "|Permission denied");
    EXPECT_EQ(content(read_only), "kept");
  }
  EXPECT_EQ(std::filesystem::status(read_only).permissions() & std::filesystem::perms::all, r);
  EXPECT_EQ(entries(), 3u);
}

// The name beside the destination is short whatever the destination's name is: names up to
// NAME_MAX bytes are made and replaced.
TEST_F(TouchstoneWriteFileTest, ReplacesFilesWithTheLongestNames) {
  const long name_max = ::pathconf(dir_.c_str(), _PC_NAME_MAX);
  ASSERT_GT(name_max, 16);
  for (const long length : {name_max - 16, name_max}) {
    const auto path = dir_ / (std::string(static_cast<std::size_t>(length) - 4, 'n') + ".s1p");
    std::ofstream(path) << "old";
    ASSERT_EQ(content(path), "old") << length;
    EXPECT_EQ(describe_failure(write_file(one_port_at_1550nm(), path, std::nullopt)), "success")
        << length;
    EXPECT_EQ(content(path), write(one_port_at_1550nm(), std::nullopt).value());
  }
  EXPECT_EQ(entries(), 2u);
}

// A file replaced keeps its permissions and, where the writer may give it away (root), its
// owner; no temporary file outlives the call.
TEST_F(TouchstoneWriteFileTest, ReplacesAWritableFileKeepingItsModeAndOwner) {
  const auto path = dir_ / "a.s1p";
  std::ofstream(path) << "old";
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
  }
  ASSERT_TRUE(write_file(one_port_at_1550nm(), path, std::nullopt).ok());
  EXPECT_EQ(content(path), write(one_port_at_1550nm(), std::nullopt).value());
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, root ? 4321u : ::geteuid());
  if (root) {
    EXPECT_EQ(info.st_gid, 4322u);
  }
  EXPECT_EQ(entries(), 1u);
}

// A file with a second hard link is written in place: both names see the new text, and the
// file stays the one both names share.
TEST_F(TouchstoneWriteFileTest, AFileWithTwoNamesIsWrittenInPlace) {
  const auto first = dir_ / "a.s1p";
  const auto second = dir_ / "b.s1p";
  std::ofstream(first) << "old content that is longer than the new one, which must not survive";
  std::filesystem::create_hard_link(first, second);
  struct stat before {};
  ASSERT_EQ(::stat(first.c_str(), &before), 0);
  ASSERT_EQ(describe_failure(write_file(one_port_at_1550nm(), first, std::nullopt)), "success");
  const std::string text = write(one_port_at_1550nm(), std::nullopt).value();
  EXPECT_EQ(content(first), text);
  EXPECT_EQ(content(second), text);
  struct stat after {};
  ASSERT_EQ(::stat(second.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(entries(), 2u);
}

// A file the caller may write in a folder where it may not make a name: a folder without write
// permission, and a sticky folder holding another user's file. The file is truncated and written
// where it is. Root passes every such check, so the writer runs in a child that takes an
// unprivileged user id (the sticky case needs root to give the file to another user).
TEST_F(TouchstoneWriteFileTest, AFolderThatRefusesANewNameGetsTheFileWrittenInPlace) {
  const bool root = ::geteuid() == 0;
  const uid_t writer = root ? 4321 : ::geteuid();
  const gid_t writer_group = root ? 4321 : ::getegid();
  struct Case {
    const char* folder;
    std::filesystem::perms folder_mode;
    uid_t file_owner;
  };
  std::vector<Case> cases = {{"locked", std::filesystem::perms(0555), writer}};
  if (root) cases.push_back({"sticky", std::filesystem::perms(01777), 4322});
  const std::string text = write(one_port_at_1550nm(), std::nullopt).value();
  for (const Case& c : cases) {
    const auto folder = dir_ / c.folder;
    const auto path = folder / "a.s1p";
    std::filesystem::create_directory(folder);
    std::ofstream(path) << "old content that is longer than the new one, which must not survive";
    std::filesystem::permissions(path, std::filesystem::perms(0666));
    if (root) {
      ASSERT_EQ(::chown(path.c_str(), c.file_owner, c.file_owner), 0);
    }
    std::filesystem::permissions(folder, c.folder_mode);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(channel[0]);
      if (root && (::setgid(writer_group) != 0 || ::setuid(writer) != 0)) ::_exit(2);
      const std::string outcome =
          describe_failure(write_file(one_port_at_1550nm(), path, std::nullopt));
      const bool sent = ::write(channel[1], outcome.data(), outcome.size()) ==
                        static_cast<ssize_t>(outcome.size());
      ::_exit(sent ? 0 : 3);
    }
    ::close(channel[1]);
    std::string outcome;
    char buffer[256];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
      outcome.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.folder << ": " << status;
    EXPECT_EQ(outcome, "success") << c.folder;
    EXPECT_EQ(content(path), text) << c.folder;
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.folder;
    EXPECT_EQ(after.st_uid, c.file_owner) << c.folder;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1)
        << c.folder;
    // The scratch folder is removed as the test's owner would.
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
  }
}

}  // namespace

namespace {

// The Version 1 files under tests/data/touchstone that the Python tests hand to another reader:
// each is exactly what the writer makes of its record. Values: re = 0.1 (r + 1) + 0.01 c +
// 0.001 k, im = 0.02 k − 0.05 c − 0.03 r at point k, row r, column c.
TouchstoneData fixture_record(std::size_t n, std::vector<double> frequencies_hz, DataFormat format,
                              FrequencyUnit unit, double reference_ohm) {
  Matrices matrices = Matrices::square(n, frequencies_hz.size());
  for (std::size_t k = 0; k < frequencies_hz.size(); ++k) {
    for (std::size_t r = 0; r < n; ++r) {
      for (std::size_t c = 0; c < n; ++c) {
        const auto [kk, rr, cc] =
            std::tuple{static_cast<double>(k), static_cast<double>(r), static_cast<double>(c)};
        matrices.at(k, r, c) = {0.1 * (rr + 1) + 0.01 * cc + 0.001 * kk,
                                0.02 * kk - 0.05 * cc - 0.03 * rr};
      }
    }
  }
  auto d = TouchstoneData::make(std::move(frequencies_hz), std::move(matrices)).value();
  d.version = TouchstoneVersion::kV1;
  d.two_port_order = TwoPortOrder::kOrder21_12;
  d.format = format;
  d.frequency_unit = unit;
  d.reference_ohm.assign(n, reference_ohm);
  return d;
}

TEST(TouchstoneWriteTest, VersionOneFixturesAreTheWritersOwn) {
  struct Fixture {
    const char* name;
    TouchstoneData data;
  };
  const Fixture fixtures[] = {
      {"v1_one_port.s1p",
       fixture_record(1, {1e9, 2e9, 3e9}, DataFormat::kRi, FrequencyUnit::kHz, 50)},
      {"v1_two_port.s2p",
       fixture_record(2, {1e6, 1.5e6, 2e6}, DataFormat::kDb, FrequencyUnit::kMHz, 75)},
      {"v1_three_port.s3p",
       fixture_record(3, {1e9, 2e9, 3e9}, DataFormat::kMa, FrequencyUnit::kGHz, 50)},
      {"v1_five_port.s5p", fixture_record(5, {1e9, 2e9}, DataFormat::kRi, FrequencyUnit::kGHz, 50)},
  };
  for (const Fixture& f : fixtures) {
    const auto path = std::filesystem::path(QUENLIGHT_TEST_DATA) / "touchstone" / f.name;
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    const std::string text = write(f.data, std::nullopt).value();
    EXPECT_EQ(content.str(), text) << f.name << " should hold:\n" << text;
  }
}

}  // namespace
