// The Version 1 reader: the data lines after the option line, the port count from the file name or
// the first frequency, and the 2-port noise block.
#include <algorithm>
#include <cmath>
#include <optional>

#include "compact/internal/touchstone_text.h"
#include "core/assert.h"

namespace compact::touchstone::internal {
namespace {

// The data lines of a Version 1 file, every number read once. A line with an odd count starts
// with a frequency and then holds pairs; a line with an even count holds pairs only. The pairs go
// straight into one buffer as complex values, in file order: in a well-formed file the pairs of
// the frequencies, laid end to end, are their matrices, so the buffer becomes the record's.
struct DataLines {
  struct Line {
    std::size_t number;  // physical line number
    std::size_t count;   // values on the line
    double first;        // its first value (the frequency, on a frequency's first line)
  };
  std::vector<Line> lines;
  std::vector<Complex> pairs;
  // The first line with a magnitude in dB beyond a double, and that magnitude. It is refused
  // only if the line turns out to hold network data (noise lines are not read as values).
  std::optional<std::size_t> overflow;  // into `lines`
  double overflow_db = 0.0;
};

// Pairs read before the buffers are sized for the whole file.
constexpr std::size_t kPairsBeforeEstimate = std::size_t{1} << 16;

// Reads every line after the option line: token errors and keywords come first, in line order,
// before any question of structure. Once the start of a large file is read, the buffers are sized
// for the rest at the same density (a Version 1 file doesn't say how many frequencies it holds),
// so that they don't grow by doubling, which would hold up to three times their size at once.
core::Result<DataLines> collect(LineCursor& cursor, std::string_view path, DataFormat format) {
  DataLines data;
  std::vector<double> values;
  const std::size_t total_bytes = cursor.bytes_left();
  bool sized = false;
  while (auto line = cursor.take()) {
    if (line->text.front() == '#') continue;
    if (line->text.front() == '[') {
      return at_line(path, line->number,
                     "keywords in square brackets need [Version] 2.0 as the file's first line");
    }
    values.clear();
    QL_TRY(append_numbers(*line, path, values));
    QL_ASSERT(!values.empty(), "a kept line holds a token, so a number or an error");
    data.lines.push_back({line->number, values.size(), values.front()});
    for (std::size_t k = values.size() % 2; k + 1 < values.size(); k += 2) {
      if (format == DataFormat::kDb && !data.overflow && db_overflows(values[k])) {
        data.overflow = data.lines.size() - 1;
        data.overflow_db = values[k];
      }
      data.pairs.push_back(pair_to_complex(values[k], values[k + 1], format));
    }
    if (!sized && data.pairs.size() >= kPairsBeforeEstimate) {
      sized = true;
      const std::size_t read = total_bytes - std::min(total_bytes, cursor.bytes_left());
      if (read > 0) {
        const double scale = 1.02 * static_cast<double>(total_bytes) / static_cast<double>(read);
        data.pairs.reserve(
            static_cast<std::size_t>(scale * static_cast<double>(data.pairs.size())));
        data.lines.reserve(
            static_cast<std::size_t>(scale * static_cast<double>(data.lines.size())));
      }
    }
  }
  // A file much sparser at its end than at its start leaves room that the record would keep.
  if (data.pairs.capacity() > data.pairs.size() + data.pairs.size() / 4) data.pairs.shrink_to_fit();
  return data;
}

// n = round(√⌊(v − 1)/2⌋) from the values of the first frequency: the first data line and the
// even-count lines after it.
core::Result<std::uint64_t> infer_ports(const DataLines& data, std::string_view path) {
  const DataLines::Line& first = data.lines.front();
  if (first.count % 2 == 0) {
    return at_line(path, first.number,
                   "a data line is a frequency and then pairs of values: one is missing");
  }
  std::uint64_t v = first.count;
  for (std::size_t k = 1; k < data.lines.size() && data.lines[k].count % 2 == 0; ++k) {
    v += data.lines[k].count;
  }
  const auto n =
      static_cast<std::uint64_t>(std::llround(std::sqrt(static_cast<double>((v - 1) / 2))));
  if (n == 0 || v != 2 * n * n + 1) {
    return at_line(path, first.number,
                   "the first frequency has " + count_text(v) +
                       " values, which isn't 2n² + 1 for any number of ports n; name the file "
                       ".sNp or give the ports");
  }
  return n;
}

// The shape rules of one line of a frequency (`count` values, `gathered` pairs of the frequency
// already held).
core::Result<void> check_line_shape(std::uint64_t n, std::size_t count, bool first_line,
                                    std::uint64_t gathered, std::size_t number,
                                    std::string_view path) {
  const std::size_t c = first_line ? count - 1 : count;
  if (c % 2 != 0) {
    return at_line(path, number,
                   first_line
                       ? "a data line is a frequency and then pairs of values: one is missing"
                       : "a continuation line holds pairs of values: one is missing");
  }
  const std::uint64_t p = c / 2;
  if (p > 4) {
    return at_line(path, number,
                   "Version 1 allows at most four pairs of values to a line, not " + count_text(p));
  }
  if (n < 3) {
    if (p != n * n) {
      return at_line(path, number,
                     "a " + count_text(n) + "-port file has " + count_text(n * n) +
                         " pairs of values on each frequency's line, not " + count_text(p));
    }
    return {};
  }
  const std::uint64_t j = gathered % n;
  if (j + p > n || (p != 4 && j + p < n)) {
    return at_line(path, number,
                   "from 3 ports each row of the matrix (" + count_text(n) +
                       " pairs) starts on a new line, four pairs to a line");
  }
  return {};
}

}  // namespace

core::Result<TouchstoneData> parse_v1(LineCursor& cursor, const TouchstoneLine& option_line,
                                      std::optional<std::uint64_t> expected_ports,
                                      std::string_view path) {
  QL_ASSIGN_OR_RETURN(const OptionLine options, parse_option_line(option_line, path));
  QL_ASSIGN_OR_RETURN(DataLines data, collect(cursor, path, options.format));
  if (data.lines.empty()) return at_end(path, "there is no network data after the option line");

  std::uint64_t n = 0;
  if (expected_ports) {
    n = *expected_ports;
    if (n == 0) return at_end(path, "a file has at least one port");
  } else {
    QL_ASSIGN_OR_RETURN(n, infer_ports(data, path));
  }
  if ((options.parameter == ParameterKind::kH || options.parameter == ParameterKind::kG) &&
      n != 2) {
    return at_line(path, option_line.number, "H- and G-parameters are defined for 2 ports only");
  }
  if (n > 3037000499u) {  // n² would not fit a signed 64-bit integer
    return whole_file(path, count_text(n) + " ports is more than any file can hold");
  }
  const std::uint64_t m = 2 * n * n;  // numbers after each frequency

  const double factor = hz_per_unit(options.frequency_unit);
  TouchstoneData result{
      .version = TouchstoneVersion::kV1,
      .parameter = options.parameter,
      .format = options.format,
      .frequency_unit = options.frequency_unit,
      .reference_ohm = {},
      .two_port_order = TwoPortOrder::kOrder21_12,
      .matrix_format = MatrixFormat::kFull,
      .frequencies_hz = {},
      .matrices = {.count = 0, .rows = n, .cols = n, .values = {}},
      .noise_frequency_count = 0,
  };
  // Every line up to the noise block belongs to a frequency, so each frequency's pairs follow the
  // previous one's in the buffer.
  result.frequencies_hz.reserve(data.lines.size());
  std::size_t index = 0;
  while (index < data.lines.size()) {
    const DataLines::Line& line = data.lines[index];
    const double f = line.first;
    if (f < 0.0) {
      return at_line(path, line.number, "a frequency can't be negative, got " + numbers::plain(f));
    }
    if (frequency_overflows(f, factor)) return at_line(path, line.number, frequency_too_large());
    if (!result.frequencies_hz.empty() && result.frequencies_hz.back() >= f * factor) {
      if (n == 2 && line.count != 9) break;  // the noise block starts here
      return at_line(path, line.number,
                     "frequencies must increase, but " + numbers::plain(f) + " follows " +
                         numbers::plain(result.frequencies_hz.back() / factor));
    }
    std::uint64_t gathered = 0;  // numbers of this frequency after its own
    std::uint64_t pairs = 0;
    for (bool first = true; gathered < m; first = false) {
      if (index == data.lines.size()) {
        return at_end(path, "the data at frequency " + numbers::plain(f) + " stops after " +
                                count_text(gathered) + " of " + count_text(m) + " values");
      }
      const DataLines::Line& part = data.lines[index];
      QL_TRY(check_line_shape(n, part.count, first, pairs, part.number, path));
      if (data.overflow == index) return at_line(path, part.number, db_too_large(data.overflow_db));
      const std::size_t values = part.count - (first ? 1 : 0);
      gathered += values;
      pairs += values / 2;
      ++index;
    }
    result.frequencies_hz.push_back(f * factor);
  }
  // The noise block's pairs go; Version 1 writes 2 ports as N11 N21 N12 N22.
  const std::size_t count = result.frequencies_hz.size();
  data.pairs.resize(count * n * n);
  if (n == 2) {
    for (std::size_t k = 0; k < count; ++k) std::swap(data.pairs[4 * k + 1], data.pairs[4 * k + 2]);
  }
  result.matrices.count = count;
  result.matrices.values = std::move(data.pairs);
  for (std::size_t k = index; k < data.lines.size(); ++k) {
    if (data.lines[k].count != 5) {
      return at_line(
          path, data.lines[k].number,
          "a line of noise parameters has 5 values, not " + count_text(data.lines[k].count));
    }
  }
  result.noise_frequency_count = data.lines.size() - index;
  result.reference_ohm.assign(n, options.reference_ohm);
  return result;
}

}  // namespace compact::touchstone::internal
