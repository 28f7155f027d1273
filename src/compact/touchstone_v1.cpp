// The Version 1 reader: the data lines after the option line, the port count from the file name or
// the first frequency, and the 2-port noise block.
#include <cmath>

#include "compact/internal/touchstone_text.h"

namespace compact::touchstone::internal {
namespace {

// The data lines of a Version 1 file, every number read once into one buffer.
struct DataLines {
  struct Line {
    std::size_t number;  // physical line number
    std::size_t begin;   // offset of the line's first value in `values`
    std::size_t count;   // values on the line
  };
  std::vector<Line> lines;
  std::vector<double> values;
};

// Reads every line after the option line: token errors and keywords come first, in line order,
// before any question of structure.
core::Result<DataLines> collect(LineCursor& cursor, std::string_view path) {
  DataLines data;
  while (auto line = cursor.take()) {
    if (line->text.front() == '#') continue;
    if (line->text.front() == '[') {
      return at_line(path, line->number,
                     "keywords in square brackets need [Version] 2.0 as the file's first line");
    }
    const std::size_t begin = data.values.size();
    QL_TRY(append_numbers(*line, path, data.values));
    data.lines.push_back({line->number, begin, data.values.size() - begin});
  }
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

// A Version 1 frequency's values: N11 N21 N12 N22 for 2 ports, row by row otherwise.
void matrix_of(const double* numbers, std::size_t n, DataFormat format, std::span<Complex> out) {
  if (n == 2) {
    out[0] = pair_to_complex(numbers[0], numbers[1], format);
    out[2] = pair_to_complex(numbers[2], numbers[3], format);
    out[1] = pair_to_complex(numbers[4], numbers[5], format);
    out[3] = pair_to_complex(numbers[6], numbers[7], format);
    return;
  }
  for (std::size_t k = 0; k < n * n; ++k) {
    out[k] = pair_to_complex(numbers[2 * k], numbers[2 * k + 1], format);
  }
}

}  // namespace

core::Result<TouchstoneData> parse_v1(LineCursor& cursor, const TouchstoneLine& option_line,
                                      std::optional<std::uint64_t> expected_ports,
                                      std::string_view path) {
  QL_ASSIGN_OR_RETURN(const OptionLine options, parse_option_line(option_line, path));
  QL_ASSIGN_OR_RETURN(const DataLines data, collect(cursor, path));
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
  // A frequency takes m numbers after its own, so the data holds at most this many.
  const std::size_t most = data.values.size() / (m + 1);
  result.frequencies_hz.reserve(most);
  result.matrices.values.reserve(most * n * n);
  std::vector<double> gathered;
  gathered.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(m, data.values.size())));

  std::size_t index = 0;
  while (index < data.lines.size()) {
    const DataLines::Line& line = data.lines[index];
    const double f = data.values[line.begin];
    if (f < 0.0) {
      return at_line(path, line.number, "a frequency can't be negative, got " + numbers::plain(f));
    }
    if (!result.frequencies_hz.empty() && result.frequencies_hz.back() >= f * factor) {
      if (n == 2 && line.count != 9) break;  // the noise block starts here
      return at_line(path, line.number,
                     "frequencies must increase, but " + numbers::plain(f) + " follows " +
                         numbers::plain(result.frequencies_hz.back() / factor));
    }
    gathered.clear();
    std::uint64_t pairs = 0;
    for (bool first = true; gathered.size() < m; first = false) {
      if (index == data.lines.size()) {
        return at_end(path, "the data at frequency " + numbers::plain(f) + " stops after " +
                                count_text(gathered.size()) + " of " + count_text(m) + " values");
      }
      const DataLines::Line& part = data.lines[index];
      QL_TRY(check_line_shape(n, part.count, first, pairs, part.number, path));
      const double* begin = data.values.data() + part.begin + (first ? 1 : 0);
      const double* end = data.values.data() + part.begin + part.count;
      gathered.insert(gathered.end(), begin, end);
      pairs += static_cast<std::uint64_t>(end - begin) / 2;
      ++index;
    }
    result.frequencies_hz.push_back(f * factor);
    matrix_of(gathered.data(), n, options.format, result.matrices.append());
  }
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
