// compact::touchstone: Touchstone files (Version 1 and 2.0): the in-memory record and its
// validation, the reader, the writer and the conversions to and from spectra.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compact/model.h"
#include "core/result.h"

namespace compact::touchstone {

using Complex = std::complex<double>;

// The syntax of a file: an option line and data only, or Version 2.0 with keywords.
enum class TouchstoneVersion { kV1, kV2 };
// What the matrices hold.
enum class ParameterKind { kS, kY, kZ, kH, kG };
// How a file writes each complex value: real and imaginary part, magnitude and angle in degrees,
// or magnitude in dB and angle in degrees.
enum class DataFormat { kRi, kMa, kDb };
enum class FrequencyUnit { kHz, kKHz, kMHz, kGHz };
// The order of the four values of a 2-port frequency: N11 N21 N12 N22, or N11 N12 N21 N22.
enum class TwoPortOrder { kOrder21_12, kOrder12_21 };
// Which part of each matrix a file writes (the diagonal is in both triangles).
enum class MatrixFormat { kFull, kLower, kUpper };
// e^(−iωt), the system's own, or e^(+jωt), most RF tools' (values are conjugated).
enum class TimeConvention { kPhysics, kEngineering };

// The texts by which files and messages name the variants: "S", "RI", "kHz", "12_21", "Full".
std::string_view text(ParameterKind kind);
std::string_view text(DataFormat format);
std::string_view text(FrequencyUnit unit);
std::string_view text(TwoPortOrder order);
std::string_view text(MatrixFormat format);
// 1, 1e3, 1e6 or 1e9.
double hz_per_unit(FrequencyUnit unit);

// The matrices of a record, one per frequency, in one buffer (a file of 10^6 frequencies would
// otherwise cost a heap block each): matrix k holds the `rows` × `cols` values at
// [k·rows·cols, (k+1)·rows·cols), row by row; element [r][c] is N(r+1)(c+1), from port c+1 to
// port r+1. All matrices share one shape; a well-formed list is square and its buffer holds
// exactly `count` matrices.
struct Matrices {
  std::size_t count = 0;
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<Complex> values;

  // `count` n × n matrices of zeros.
  static Matrices square(std::size_t n, std::size_t count);
  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  // Values per matrix.
  std::size_t stride() const { return rows * cols; }
  // Matrix k's values, row by row. Precondition: the buffer holds matrix k.
  std::span<Complex> operator[](std::size_t k);
  std::span<const Complex> operator[](std::size_t k) const;
  // Element [r][c] of matrix k.
  Complex& at(std::size_t k, std::size_t r, std::size_t c) { return (*this)[k][r * cols + c]; }
  const Complex& at(std::size_t k, std::size_t r, std::size_t c) const {
    return (*this)[k][r * cols + c];
  }
  // Appends an n × n matrix of zeros (n = cols) and gives its values.
  std::span<Complex> append();
};

// S-parameters with their matrices laid end to end in the order of the wavelengths: the value at
// (k·n + i)·n + j is row i, column j of the matrix at wavelength k. Ports "o1" … "on".
struct FlatSpectrum {
  std::vector<std::string> ports;
  std::vector<double> wavelength_um;
  std::vector<Complex> values;
};

// One Touchstone file in memory: complex values and frequencies in Hz, with the header choices of
// the file kept beside them so that it can be written back in the same style. Values are always
// full matrices; `format`, `frequency_unit` and `matrix_format` only remember how the file wrote
// them. The port count is the number of rows of the first matrix.
struct TouchstoneData {
  TouchstoneVersion version = TouchstoneVersion::kV2;
  ParameterKind parameter = ParameterKind::kS;
  DataFormat format = DataFormat::kRi;
  FrequencyUnit frequency_unit = FrequencyUnit::kHz;
  std::vector<double> reference_ohm;  // one per port, in port order
  TwoPortOrder two_port_order = TwoPortOrder::kOrder12_21;
  MatrixFormat matrix_format = MatrixFormat::kFull;
  std::vector<double> frequencies_hz;       // strictly increasing
  Matrices matrices;                        // one per frequency
  std::uint64_t noise_frequency_count = 0;  // noise parameters are counted, not kept

  // The rows of the matrices, 0 when there is none.
  std::size_t ports() const { return matrices.empty() ? 0 : matrices.rows; }

  // A Version 2.0 record of S-parameters in RI, Hz, order 12_21, full matrices, no noise and 50 ohm
  // at every port (one per row of the first matrix), validated. Errors: validate()'s.
  static core::Result<TouchstoneData> make(std::vector<double> frequencies_hz, Matrices matrices);

  // The record of a spectrum's points, sorted by increasing frequency (f = c / λ), values
  // conjugated under the engineering convention; made by make(), so the errors are validate()'s.
  static core::Result<TouchstoneData> from_spectrum(const model::Spectrum& spectrum,
                                                    TimeConvention convention);
  // The same, taking over the spectrum's lists.
  static core::Result<TouchstoneData> from_spectrum(model::Spectrum&& spectrum,
                                                    TimeConvention convention);
  // The same from n × n matrices laid end to end in the order of `wavelength_um`, taking over
  // their buffer (reordered in place). Errors: the first matrix with a non-finite value (what
  // "S-matrix", as check_smatrix says), then make()'s (two points of one frequency: "frequencies
  // must increase, but {} Hz follows {} Hz", as from_spectrum says it).
  static core::Result<TouchstoneData> from_flat_spectrum(std::size_t n,
                                                         const std::vector<double>& wavelength_um,
                                                         std::vector<Complex> values,
                                                         TimeConvention convention);

  // The spectrum of S-parameter data: ports "o1" … "on", wavelengths c / f in µm in the order of
  // the data, values conjugated under the engineering convention. Errors (InvalidValue): data of
  // another parameter kind (what "touchstone data"), a matrix check_smatrix refuses ("S-matrix"),
  // a wavelength that is not positive and finite ("wavelength"), Spectrum::make's.
  core::Result<model::Spectrum> to_spectrum(TimeConvention convention) const&;
  // The same, reusing the record's buffers.
  core::Result<model::Spectrum> to_spectrum(TimeConvention convention) &&;
  // The same checks and values with the matrices left in one buffer, which is the record's own.
  core::Result<FlatSpectrum> to_flat_spectrum(TimeConvention convention) &&;
};

// The checks of a well-formed record, in order; the first failure is an InvalidValue with what
// "touchstone data". Changes nothing.
core::Result<void> validate(const TouchstoneData& data);

// --- Reading -------------------------------------------------------------------------------------

// Reads a Touchstone file, the port count taken from an ".sNp" extension when there is one.
// Errors: Io (a file that can't be read, isn't a regular file or isn't UTF-8), Parse (what
// "{path}, line {n}", "{path}, at its end" or the path alone).
core::Result<TouchstoneData> read(const std::filesystem::path& path);

// The port count an extension announces ("s4p", "S04P", "s+2p"), if any.
std::optional<std::uint64_t> ports_from_file_name(const std::filesystem::path& path);

// Parses a Touchstone text; `path_text` names it in messages. Never touches the file system.
core::Result<TouchstoneData> parse(std::string_view text,
                                   std::optional<std::uint64_t> expected_ports,
                                   std::string_view path_text);

// A kept line: the part of a physical line before its first "!", trimmed of white space, never
// empty; `number` counts physical lines from 1 (CR LF, LF and CR each end a line).
struct TouchstoneLine {
  std::string_view text;
  std::size_t number = 0;
};
std::vector<TouchstoneLine> lines(std::string_view text);

// The settings of an option line ("# GHz S MA R 50" and the defaults of a bare "#").
struct OptionLine {
  ParameterKind parameter = ParameterKind::kS;
  FrequencyUnit frequency_unit = FrequencyUnit::kGHz;
  DataFormat format = DataFormat::kMa;
  double reference_ohm = 50.0;
};
core::Result<OptionLine> parse_option_line(const TouchstoneLine& line, std::string_view path_text);

// One token in decimal floating-point notation (sign, digits with an optional point, exponent);
// none for anything else, also the words for infinity and NaN and values too large for a double.
std::optional<double> parse_number(std::string_view token);
// Appends the numbers of a line to `out`; the first malformed token is the error.
core::Result<void> append_numbers(const TouchstoneLine& line, std::string_view path_text,
                                  std::vector<double>& out);
// The numbers of a line.
core::Result<std::vector<double>> parse_numbers(const TouchstoneLine& line,
                                                std::string_view path_text);

// The complex value of one pair in a data format (angles in degrees).
Complex pair_to_complex(double a, double b, DataFormat format);

// A whole decimal count greater than 0 that fits 64 bits: an optional "+", digits, nothing else.
std::optional<std::uint64_t> parse_positive_count(std::string_view text);

// A keyword line's keyword (between the first "[" and the first "]", blanks collapsed, lower
// case; empty without "]") and the rest after the "]".
struct KeywordLine {
  std::string keyword;
  std::string_view rest;
};
KeywordLine split_keyword(std::string_view line);
// The keyword as the file wrote it, for messages.
std::string_view keyword_as_written(std::string_view line);

// Fills `out` with the full n × n matrix (row by row) of one frequency's values in file order.
void matrix_from_values(std::span<const Complex> values, std::size_t n, MatrixFormat format,
                        TwoPortOrder order, std::span<Complex> out);

// --- Writing -------------------------------------------------------------------------------------

// The text of a record in its own version and style. `digits` (1 to 17) sets the significant digits
// of values and reference resistances; without it they take the shortest round-trip form.
// Frequencies always take the shortest form. Errors: validate()'s, then InvalidValue "touchstone
// precision" for digits outside 1 to 17, then the "touchstone data" refusals of Version 1 and of
// zero values in DB.
core::Result<std::string> write(const TouchstoneData& data, std::optional<std::uint64_t> digits);

// Writes the text of write() to `path`. A missing path or a regular file gets the whole text at
// once: the text is written into a temporary file beside it, which then takes its name, so a
// failure leaves it as it was. A regular file with more than one hard link, or in a folder that
// lets the caller write the file but not make or exchange a name beside it, is written over where
// it is instead, so that every name of it sees the text: the whole text is made and room for it
// reserved (the process's file-size limit, a full disk) before a byte of the old one changes, and
// the file is cut to the text's length after it; only a failure of the device while it is written
// can leave the file part new and part old. A symbolic link
// is followed to the file it names (a dangling one makes that file), which is written in the same
// way, and stays a link. Any other file (a FIFO, a device) is opened for writing and written
// through, never replaced; opening a FIFO waits for its reader. Errors: write()'s; InvalidValue
// "touchstone file name" for a name ending in ".sNp", the path's or that of the file its links lead
// to, whose N is not the port count; then Io with the path as given and the system's message: a
// folder, a file that cannot be opened for writing, a failure to create or write.
core::Result<void> write_file(const TouchstoneData& data, const std::filesystem::path& path,
                              std::optional<std::uint64_t> digits);

}  // namespace compact::touchstone
