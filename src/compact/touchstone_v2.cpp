// The Version 2.0 reader: the header, the keyword section, the network data in any matrix format,
// the noise data and the end of the file.
#include <algorithm>

#include "compact/internal/concat.h"
#include "compact/internal/touchstone_text.h"
#include "core/assert.h"
#include "core/text.h"

namespace compact::touchstone {

// Tokens inside the brackets are lowercased (A to Z only) and joined by one space, so "[Number  OF
// Ports] 4" gives the keyword "number of ports" and the rest " 4". The rest keeps its leading
// blank, so callers trim it before comparing. A line without an opening or closing bracket gives
// an empty keyword, which matches none of the names the reader tests for.
KeywordLine split_keyword(std::string_view line) {
  KeywordLine result;
  if (line.empty() || line.front() != '[') return result;
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) return result;
  internal::for_each_token(line.substr(1, close - 1), [&](std::string_view word) {
    if (!result.keyword.empty()) result.keyword.push_back(' ');
    for (char c : word) {
      result.keyword.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return true;
  });
  result.rest = line.substr(close + 1);
  return result;
}

// Unlike split_keyword, this still returns text when the closing bracket is missing: "[Foo 3"
// gives "Foo 3". Such a line ends up as an unknown keyword, and the message can then show what was
// written.
std::string_view keyword_as_written(std::string_view line) {
  if (line.empty() || line.front() != '[') return {};
  const std::size_t close = line.find(']');
  return close == std::string_view::npos ? line.substr(1) : line.substr(1, close - 1);
}

// The caller must supply n² values for Full and n(n + 1)/2 for Lower or Upper; the assertion
// covers the size of `out`, not that of `values`. The result is a full matrix stored row by row,
// whatever the input format. `order` matters just for a Full 2-port matrix.
void matrix_from_values(std::span<const Complex> values, std::size_t n, MatrixFormat format,
                        TwoPortOrder order, std::span<Complex> out) {
  QL_ASSERT(out.size() == n * n, "a matrix is filled into room for n·n values");
  const auto at = [&](std::size_t r, std::size_t c) -> Complex& { return out[r * n + c]; };
  std::size_t k = 0;
  switch (format) {
    case MatrixFormat::kFull:
      // In this order the file gives N11 N21 N12 N22, so the two middle values change places to
      // reach row order. parse_v1 makes the same exchange in place on its own buffer.
      if (n == 2 && order == TwoPortOrder::kOrder21_12) {
        out[0] = values[0];
        out[1] = values[2];
        out[2] = values[1];
        out[3] = values[3];
      } else {
        std::copy(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n * n), out.begin());
      }
      break;
    case MatrixFormat::kLower:
      // The triangle is read row by row and each value is mirrored across the diagonal. For n = 3
      // the six values land at (0,0), (1,0), (1,1), (2,0), (2,1), (2,2); on the diagonal both
      // assignments hit the same element.
      for (std::size_t r = 0; r < n; ++r) {
        for (std::size_t c = 0; c <= r; ++c) at(r, c) = at(c, r) = values[k++];
      }
      break;
    case MatrixFormat::kUpper:
      // Here a row starts at its diagonal, so for n = 3 the six values land at (0,0), (0,1),
      // (0,2), (1,1), (1,2), (2,2), with the same mirroring.
      for (std::size_t r = 0; r < n; ++r) {
        for (std::size_t c = r; c < n; ++c) at(r, c) = at(c, r) = values[k++];
      }
      break;
  }
}

namespace internal {
namespace {

// A line's keyword as messages show it: as written, cut short when it is long.
std::string keyword_quote(std::string_view line) {
  return ::text::excerpt(keyword_as_written(line));
}

std::string quoted_as_written(std::string_view value) {
  return compact::internal::concat("\"", ::text::excerpt(value), "\"");
}

// The header state gathered from the keyword lines.
struct Header {
  // Kept because a required keyword that is absent has no line of its own to blame:
  // check_network_line reports it here.
  std::size_t first_line = 0;   // the [Version] line
  std::size_t option_line = 0;  // its number
  OptionLine options;
  std::uint64_t ports = 0;
  // Empty means no [Reference] was given, and the option line's resistance then applies to all
  // ports.
  std::optional<std::vector<double>> reference_ohm;
  // A 2-port file has no default here and is refused without the keyword. For other port counts
  // check_network_line fills in a value.
  std::optional<TwoPortOrder> order;
  MatrixFormat matrix_format = MatrixFormat::kFull;
  std::optional<std::uint64_t> frequencies;
  // Whether this is set decides if read_noise_and_end expects a [Noise Data] block or refuses one.
  std::optional<std::uint64_t> noise_frequencies;
};

// Reads one file and is then spent: the steps share header_, and read_network_data moves the
// reference resistances out of it. The cursor is held by reference and the path as a view, so both
// must outlive the reader.
class V2Reader {
 public:
  V2Reader(LineCursor& cursor, std::string_view path) : cursor_(cursor), path_(path) {}

  // The order is fixed, since each step relies on what the earlier ones left in header_ and on
  // where they left the cursor. The data is handed back after the tail of the file has been
  // checked too, so a fault after the last matrix still refuses the whole file.
  core::Result<TouchstoneData> run(std::optional<std::uint64_t> expected_ports) {
    QL_TRY(read_header(expected_ports));
    QL_ASSIGN_OR_RETURN(const TouchstoneLine network_line, read_keywords());
    QL_TRY(check_network_line(network_line));
    QL_ASSIGN_OR_RETURN(TouchstoneData data, read_network_data());
    QL_TRY(read_noise_and_end());
    return data;
  }

 private:
  error::Error at(std::size_t line, std::string reason) const {
    return at_line(path_, line, std::move(reason));
  }
  error::Error at_the_end(std::string reason) const { return at_end(path_, std::move(reason)); }

  core::Result<void> read_header(std::optional<std::uint64_t> expected_ports);
  core::Result<TouchstoneLine> read_keywords();
  core::Result<void> read_reference(const TouchstoneLine& line, std::string_view rest);
  core::Result<void> check_network_line(const TouchstoneLine& line);
  core::Result<TouchstoneData> read_network_data();
  core::Result<void> read_noise_and_end();

  LineCursor& cursor_;
  std::string_view path_;
  Header header_;
  // Set by check_network_line and used by read_network_data: n² for Full, n(n + 1)/2 for the
  // triangles.
  std::uint64_t values_per_frequency_ = 0;  // complex values
};

// The first three lines have fixed places: [Version], the option line, [Number of Ports]. The port
// count has to be known before read_keywords starts, because [Reference] and the 2-port keywords
// are checked against it as they are met.
core::Result<void> V2Reader::read_header(std::optional<std::uint64_t> expected_ports) {
  // The result is dereferenced unchecked, so the cursor must hold at least one line on entry.
  const TouchstoneLine first = *cursor_.take();
  header_.first_line = first.number;
  const KeywordLine version = split_keyword(first.text);
  if (version.keyword != "version") {
    return at(first.number,
              "a Version 2.0 file starts with [Version] 2.0 (a Version 1 file with its option "
              "line)");
  }
  // This compares text, not numbers, so "2" or "2.00" is refused as well.
  if (trim(version.rest) != "2.0") {
    return at(first.number,
              "the only version is 2.0, not " + quoted_as_written(trim(version.rest)));
  }
  const std::optional<TouchstoneLine> option = cursor_.take();
  if (!option || option->text.front() != '#') {
    // The option line may not exist at all, so the error points at the line after [Version].
    return at(first.number + 1, "[Version] is followed by the option line (#)");
  }
  header_.option_line = option->number;
  QL_ASSIGN_OR_RETURN(header_.options, parse_option_line(*option, path_));

  const std::optional<TouchstoneLine> third = cursor_.take();
  if (!third) return at_the_end("[Number of Ports] is missing");
  const KeywordLine ports = split_keyword(third->text);
  if (third->text.front() != '[' || ports.keyword != "number of ports") {
    return at(third->number, "the option line is followed by [Number of Ports]");
  }
  const std::optional<std::uint64_t> n = parse_positive_count(trim(ports.rest));
  if (!n) {
    return at(third->number, "[Number of Ports] takes a positive integer, not " +
                                 quoted_as_written(trim(ports.rest)));
  }
  header_.ports = *n;
  // The count in the file decides, and the caller's is a cross-check. parse_v1 differs: there the
  // expected count, when given, is used as n.
  if (expected_ports && *expected_ports != *n) {
    return at(third->number, "[Number of Ports] is " + count_text(*n) + ", but " +
                                 count_text(*expected_ports) + " ports were expected");
  }
  const ParameterKind kind = header_.options.parameter;
  // This has to wait until here because the option line, which names the parameter, comes before
  // the port count. The error still points at the option line.
  if ((kind == ParameterKind::kH || kind == ParameterKind::kG) && *n != 2) {
    return at(header_.option_line, "H- and G-parameters are defined for 2 ports only");
  }
  return {};
}

// The resistances may run on over the following lines. With 4 ports, "[Reference] 50 75" leaves
// two to find, so the next line is taken as well; the loop stops once there are at least as many
// values as ports.
core::Result<void> V2Reader::read_reference(const TouchstoneLine& line, std::string_view rest) {
  if (header_.reference_ohm) return at(line.number, "[Reference] appears twice");
  std::vector<double> values;
  QL_TRY(append_numbers(TouchstoneLine{.text = rest, .number = line.number}, path_, values));
  // The next line is peeked at before it is taken, so a keyword that cuts the list short stays in
  // the cursor and the count check below reports the shortage.
  while (values.size() < header_.ports && cursor_.peek()) {
    const char lead = cursor_.peek()->text.front();
    if (lead == '[' || lead == '#') break;
    QL_TRY(append_numbers(*cursor_.take(), path_, values));
  }
  // Lines are added whole, so the list can overshoot: 2 ports with 50 on the first line and 50 50
  // on the next give 3 values, which is refused.
  if (values.size() != header_.ports) {
    return at(line.number, "[Reference] needs one resistance per port: " +
                               count_text(header_.ports) + ", not " + count_text(values.size()));
  }
  for (double r : values) {
    // Written as a negated comparison so that a NaN would be refused along with zero and negative
    // values.
    if (!(r > 0.0)) {
      return at(line.number, "reference resistances are positive, not " + numbers::plain(r));
    }
  }
  header_.reference_ohm = std::move(values);
  return {};
}

// Takes lines until [Network Data] and returns that line. Keywords may come in any order after the
// header, so missing ones can't be judged here; check_network_line does that.
core::Result<TouchstoneLine> V2Reader::read_keywords() {
  for (;;) {
    const std::optional<TouchstoneLine> line = cursor_.take();
    if (!line) return at_the_end("[Network Data] is missing");
    // Further option lines are ignored, as the Version 1 reader does; the one in the header
    // counts.
    if (line->text.front() == '#') continue;
    if (line->text.front() != '[') return at(line->number, "data before [Network Data]");
    const KeywordLine k = split_keyword(line->text);
    const std::string_view rest = trim(k.rest);
    // Captures the current line and its trimmed rest by reference, so it is valid for this pass of
    // the loop only. The name is passed with its brackets, ready for the message.
    auto count_or = [&](std::string_view name) -> core::Result<std::uint64_t> {
      const std::optional<std::uint64_t> value = parse_positive_count(rest);
      if (!value) {
        return at(line->number, std::string(name) + " takes an integer greater than 0, not " +
                                    quoted_as_written(rest));
      }
      return *value;
    };
    // read_header has already consumed both of these, so meeting either one here is a repeat.
    if (k.keyword == "version" || k.keyword == "number of ports") {
      return at(line->number,
                compact::internal::concat("[", keyword_quote(line->text), "] appears twice"));
    } else if (k.keyword == "reference") {
      QL_TRY(read_reference(*line, k.rest));
    } else if (k.keyword == "number of frequencies") {
      QL_ASSIGN_OR_RETURN(header_.frequencies, count_or("[Number of Frequencies]"));
    } else if (k.keyword == "number of noise frequencies") {
      if (header_.ports != 2) return at(line->number, "noise parameters are only for 2 ports");
      QL_ASSIGN_OR_RETURN(header_.noise_frequencies, count_or("[Number of Noise Frequencies]"));
    } else if (k.keyword == "two-port data order" || k.keyword == "two-port order") {
      if (header_.ports != 2) return at(line->number, "[Two-Port Data Order] is only for 2 ports");
      if (header_.order) return at(line->number, "[Two-Port Data Order] appears twice");
      if (rest == "12_21") {
        header_.order = TwoPortOrder::kOrder12_21;
      } else if (rest == "21_12") {
        header_.order = TwoPortOrder::kOrder21_12;
      } else {
        return at(line->number,
                  "[Two-Port Data Order] is 12_21 or 21_12, not " + quoted_as_written(rest));
      }
    } else if (k.keyword == "matrix format") {
      // The value is matched without regard to case, so "Full" and "FULL" are the same; the
      // message quotes the lowercased form.
      const std::string lower = text::ascii_lower(rest);
      if (lower == "full") {
        header_.matrix_format = MatrixFormat::kFull;
      } else if (lower == "lower") {
        header_.matrix_format = MatrixFormat::kLower;
      } else if (lower == "upper") {
        header_.matrix_format = MatrixFormat::kUpper;
      } else {
        return at(line->number,
                  "[Matrix Format] is Full, Lower or Upper, not " + quoted_as_written(lower));
      }
    } else if (k.keyword == "mixed-mode order") {
      return at(line->number, "mixed-mode data ([Mixed-Mode Order]) isn't supported");
    } else if (k.keyword == "begin information") {
      // Everything up to [End Information] is dropped unread, so text that would otherwise be an
      // unknown keyword or stray data is accepted inside the block. An [End Information] outside a
      // block is itself an unknown keyword.
      for (;;) {
        const std::optional<TouchstoneLine> skipped = cursor_.take();
        if (!skipped) return at_the_end("[Begin Information] has no [End Information]");
        if (skipped->text.front() == '[' &&
            split_keyword(skipped->text).keyword == "end information") {
          break;
        }
      }
    } else if (k.keyword == "network data") {
      return *line;
    } else {
      return at(line->number,
                compact::internal::concat("unknown keyword [", keyword_quote(line->text), "]"));
    }
  }
}

// Runs once the keywords are all in, and before anything is sized from them. It leaves
// header_.order set and values_per_frequency_ computed, and read_network_data uses both without
// checking.
core::Result<void> V2Reader::check_network_line(const TouchstoneLine& line) {
  if (!trim(split_keyword(line.text).rest).empty()) {
    return at(line.number, "network data starts on the line after [Network Data]");
  }
  if (!header_.frequencies) {
    return at(header_.first_line, "[Number of Frequencies] is required in Version 2.0");
  }
  const std::uint64_t n = header_.ports;
  if (n == 2 && !header_.order) {
    return at(header_.first_line, "a 2-port Version 2.0 file needs [Two-Port Data Order]");
  }
  // read_network_data dereferences the order for any port count, so it needs a value;
  // matrix_from_values ignores it unless n is 2.
  if (n != 2) header_.order = TwoPortOrder::kOrder21_12;
  // a = n² (Full) or n(n + 1)/2; the file must be able to hold 2a + 1 numbers per frequency, whose
  // count must fit 64 bits.
  const bool full = header_.matrix_format == MatrixFormat::kFull;
  const std::uint64_t other = full ? n : n + 1;
  // For a triangle n + 1 wraps to 0 at the largest 64-bit n. Testing for 0 first also keeps the
  // division valid; the division then shows whether n · other would overflow.
  if (other == 0 || n > UINT64_MAX / other) {
    return whole_file(path_,
                      "[Number of Ports] " + count_text(n) + " is more than any file can hold");
  }
  const std::uint64_t product = n * other;
  // n(n + 1) is even, so halving is exact: n = 3 gives 12 / 2 = 6 values, against 9 for Full.
  values_per_frequency_ = full ? product : product / 2;
  if (values_per_frequency_ > (UINT64_MAX - 1) / 2) {
    return whole_file(path_,
                      "[Number of Ports] " + count_text(n) + " is more than any file can hold");
  }
  return {};
}

// Treats the data as a stream of numbers: a frequency may spread over any number of lines, but it
// must begin on a new one. The loop stops with the last declared frequency and leaves the lines
// after it to read_noise_and_end.
core::Result<TouchstoneData> V2Reader::read_network_data() {
  const std::uint64_t frequencies = *header_.frequencies;
  // The frequency plus two numbers per complex value: 9 for a Full 2-port file, 13 for a
  // triangular 3-port one.
  const std::uint64_t per_frequency = 2 * values_per_frequency_ + 1;
  const double factor = hz_per_unit(header_.options.frequency_unit);
  const std::size_t n = static_cast<std::size_t>(header_.ports);
  TouchstoneData data{
      .version = TouchstoneVersion::kV2,
      .parameter = header_.options.parameter,
      .format = header_.options.format,
      .frequency_unit = header_.options.frequency_unit,
      .reference_ohm =
          header_.reference_ohm ? std::move(*header_.reference_ohm) : std::vector<double>{},
      .two_port_order = *header_.order,
      .matrix_format = header_.matrix_format,
      .frequencies_hz = {},
      .matrices = {.count = 0, .rows = n, .cols = n, .values = {}},
      .noise_frequency_count = header_.noise_frequencies.value_or(0),
  };
  // Room for as many frequencies as the rest of the text can hold (a number takes at least one
  // character), so a huge declared count allocates nothing ahead of the data.
  const std::uint64_t fit = cursor_.bytes_left() / per_frequency + 1;
  // With 1000 bytes left and 9 numbers per frequency, fit is 1000 / 9 + 1 = 112, so a declared
  // count of a billion reserves room for 112 frequencies.
  const auto reserve = static_cast<std::size_t>(std::min(frequencies, fit));
  data.frequencies_hz.reserve(reserve);
  // Each number also takes a separator, so half of that bounds the matrices the text holds: a
  // file that declares more frequencies than it has reserves no more than its own size allows.
  const std::uint64_t values_fit = cursor_.bytes_left() / per_frequency / 2;
  // In the same example values_fit is 55, so 55 · 4 = 220 complex values are reserved. n² is below
  // per_frequency in each format, so this product stays under half the bytes left and can't
  // overflow.
  data.matrices.values.reserve(static_cast<std::size_t>(std::min(frequencies, values_fit)) * n * n);
  // The numbers of the frequency being read, itself first and then its pairs. Empty means that the
  // next number must be a frequency.
  std::vector<double> pending;
  std::vector<Complex> values;
  // The values found on the current line, not positions in the file.
  std::vector<double> line_numbers;
  std::uint64_t complete = 0;
  while (complete < frequencies) {
    const std::optional<TouchstoneLine> line = cursor_.take();
    if (!line) {
      return at_the_end("[Number of Frequencies] is " + count_text(frequencies) +
                        ", but the data stops after " + count_text(complete));
    }
    if (line->text.front() == '[') {
      return at(line->number, "[Number of Frequencies] is " + count_text(frequencies) +
                                  ", but the data stops after " + count_text(complete) +
                                  (pending.empty() ? "" : " and part of the next"));
    }
    // The whole line's numbers are read before any of them is looked at, so a malformed token
    // is reported ahead of the line's other faults.
    line_numbers.clear();
    QL_TRY(append_numbers(*line, path_, line_numbers));
    for (std::size_t index = 0; index < line_numbers.size(); ++index) {
      const double number = line_numbers[index];
      // Reached when the last declared frequency ends in the middle of a line. It comes before the
      // new-line rule below, so surplus numbers are reported as surplus.
      if (complete == frequencies) {
        return at(line->number,
                  "more data than [Number of Frequencies] " + count_text(frequencies));
      }
      if (pending.empty()) {
        // With 1 port a frequency takes 3 numbers, so on the line "1 0.5 0 2 0.4 0" the 2 arrives
        // with pending empty at index 3 and is refused.
        if (index != 0) {
          return at(line->number, "each frequency's data starts on a new line, with the frequency");
        }
        if (number < 0.0) {
          return at(line->number, "a frequency can't be negative, got " + numbers::plain(number));
        }
        if (frequency_overflows(number, factor)) return at(line->number, frequency_too_large());
        // Compared in Hz, the unit stored, so an equal frequency is refused too. The message
        // divides by the factor to show the earlier one in the file's unit.
        if (!data.frequencies_hz.empty() && !(number * factor > data.frequencies_hz.back())) {
          return at(line->number, "frequencies must increase, but " + numbers::plain(number) +
                                      " follows " +
                                      numbers::plain(data.frequencies_hz.back() / factor));
        }
      }
      // Odd places after the frequency hold the first number of each pair: in DB, the magnitude.
      if (data.format == DataFormat::kDb && pending.size() % 2 == 1 && db_overflows(number)) {
        return at(line->number, db_too_large(number));
      }
      pending.push_back(number);
      if (pending.size() == per_frequency) {
        values.clear();
        // Starts at 1 to step over the frequency: with 9 numbers k is 1, 3, 5 and 7.
        for (std::size_t k = 1; k + 1 < pending.size(); k += 2) {
          values.push_back(pair_to_complex(pending[k], pending[k + 1], data.format));
        }
        data.frequencies_hz.push_back(pending.front() * factor);
        // The pairs are complete here, so the matrix can be filled in one go, with triangles
        // expanded to n² values.
        matrix_from_values(values, n, data.matrix_format, data.two_port_order,
                           data.matrices.append());
        pending.clear();
        ++complete;
      }
    }
  }
  // Moving the vector out above left the optional engaged, so this test still tells whether
  // [Reference] was given.
  if (!header_.reference_ohm) data.reference_ohm.assign(n, header_.options.reference_ohm);
  return data;
}

// Noise lines are checked for number and shape, but their values are dropped; the count in the
// result was copied from the header earlier.
core::Result<void> V2Reader::read_noise_and_end() {
  if (header_.noise_frequencies) {
    const std::uint64_t k = *header_.noise_frequencies;
    const std::optional<TouchstoneLine> line = cursor_.take();
    if (!line)
      return at_the_end("[Number of Noise Frequencies] is given, but [Noise Data] is missing");
    if (line->text.front() != '[') {
      return at(line->number,
                "more data than [Number of Frequencies] " + count_text(*header_.frequencies));
    }
    if (split_keyword(line->text).keyword != "noise data") {
      return at(line->number,
                "[Number of Noise Frequencies] is given, so [Noise Data] follows the network data, "
                "not [" +
                    compact::internal::concat(keyword_quote(line->text), "]"));
    }
    std::vector<double> numbers;
    for (std::uint64_t read = 0; read < k; ++read) {
      // Fewer noise lines than declared ends the read, whether the text runs out or a keyword
      // comes too soon.
      if (!cursor_.peek() || cursor_.peek()->text.front() == '[') {
        return at_the_end("[Number of Noise Frequencies] is " + count_text(k) +
                          ", but the noise data stops after " + count_text(read));
      }
      const TouchstoneLine noise = *cursor_.take();
      numbers.clear();
      QL_TRY(append_numbers(noise, path_, numbers));
      if (numbers.size() != 5) {
        return at(noise.number,
                  "a line of noise parameters has 5 values, not " + count_text(numbers.size()));
      }
    }
  }
  const std::optional<TouchstoneLine> line = cursor_.take();
  // [End] is optional: a file that simply stops after its data is accepted.
  if (!line) return {};
  if (line->text.front() == '[') {
    if (split_keyword(line->text).keyword == "end") {
      if (const auto after = cursor_.take()) {
        return at(after->number, "nothing but comments may follow [End]");
      }
      return {};
    }
    // A [Noise Data] block lands here too when the header gave no [Number of Noise Frequencies].
    return at(line->number,
              compact::internal::concat("[", keyword_quote(line->text), "] can't follow the data"));
  }
  // A surplus data line is blamed on whichever block came last, noise or network.
  if (header_.noise_frequencies) {
    return at(line->number, "more noise data than [Number of Noise Frequencies]");
  }
  return at(line->number,
            "more data than [Number of Frequencies] " + count_text(*header_.frequencies));
}

}  // namespace

core::Result<TouchstoneData> parse_v2(LineCursor& cursor,
                                      std::optional<std::uint64_t> expected_ports,
                                      std::string_view path) {
  // A new reader per call starts with an empty header, so nothing carries over from one file to
  // the next.
  V2Reader reader(cursor, path);
  return reader.run(expected_ports);
}

}  // namespace internal
}  // namespace compact::touchstone
