// The Touchstone record: the word tables of its enumerations and its validation.
#include <cmath>

#include "compact/touchstone.h"
#include "core/assert.h"
#include "core/numbers.h"

namespace compact::touchstone {
namespace {

// Shared by every refusal in validate(), so they all carry the same "what" and differ only in the
// reason.
error::Error invalid(std::string reason) {
  return error::InvalidValue{"touchstone data", std::move(reason)};
}

std::string count(std::size_t value) { return numbers::integer(std::uint64_t{value}); }

bool is_finite(Complex v) { return std::isfinite(v.real()) && std::isfinite(v.imag()); }

}  // namespace

// The enumerator's value is the index into the table, so the texts must stay in the order of the
// enum's declaration: kZ is 2 and gives "Z". A new enumerator needs its entry at the same place,
// or the lookup reads the wrong text or runs past the array.
std::string_view text(ParameterKind kind) {
  static constexpr std::string_view kTexts[] = {"S", "Y", "Z", "H", "G"};
  return kTexts[static_cast<int>(kind)];
}

std::string_view text(DataFormat format) {
  static constexpr std::string_view kTexts[] = {"RI", "MA", "DB"};
  return kTexts[static_cast<int>(format)];
}

std::string_view text(FrequencyUnit unit) {
  static constexpr std::string_view kTexts[] = {"Hz", "kHz", "MHz", "GHz"};
  return kTexts[static_cast<int>(unit)];
}

std::string_view text(TwoPortOrder order) {
  static constexpr std::string_view kTexts[] = {"21_12", "12_21"};
  return kTexts[static_cast<int>(order)];
}

std::string_view text(MatrixFormat format) {
  static constexpr std::string_view kTexts[] = {"Full", "Lower", "Upper"};
  return kTexts[static_cast<int>(format)];
}

// Indexed by enumerator like the text tables: kMHz is 2 and gives 1e6.
double hz_per_unit(FrequencyUnit unit) {
  static constexpr double kFactors[] = {1.0, 1e3, 1e6, 1e9};
  return kFactors[static_cast<int>(unit)];
}

Matrices Matrices::square(std::size_t n, std::size_t count) {
  return Matrices{
      .count = count, .rows = n, .cols = n, .values = std::vector<Complex>(count * n * n)};
}

std::span<Complex> Matrices::operator[](std::size_t k) {
  // Compares the end of matrix k with the buffer, not k with `count`: with 2 × 2 matrices and 12
  // values, k = 2 passes (12 <= 12) and k = 3 fails (16 > 12).
  QL_ASSERT((k + 1) * stride() <= values.size(), "a matrix is read inside the buffer");
  return {values.data() + k * stride(), stride()};
}

std::span<const Complex> Matrices::operator[](std::size_t k) const {
  QL_ASSERT((k + 1) * stride() <= values.size(), "a matrix is read inside the buffer");
  return {values.data() + k * stride(), stride()};
}

// The caller sets `rows` and `cols` beforehand, since the stride decides how much is added.
// Growing the buffer can reallocate it, which invalidates spans taken earlier.
std::span<Complex> Matrices::append() {
  QL_ASSERT(rows == cols && values.size() == count * stride(),
            "matrices are appended to a square list that holds them all");
  values.resize(values.size() + stride());
  ++count;
  return (*this)[count - 1];
}

core::Result<void> validate(const TouchstoneData& data) {
  const auto& f = data.frequencies_hz;
  if (f.empty()) return invalid("needs at least one frequency");
  // Compares the `count` field only; whether the buffer really holds that many matrices is checked
  // further down.
  if (data.matrices.size() != f.size()) {
    return invalid("needs one matrix per frequency: " + count(f.size()) + " frequencies, " +
                   count(data.matrices.size()) + " matrices");
  }
  const std::size_t n = data.ports();
  if (n == 0) return invalid("needs at least one port");
  for (double hz : f) {
    // Zero is accepted. NaN and infinity are refused here, so the comparison of neighbours below
    // works on finite numbers.
    if (!std::isfinite(hz) || hz < 0.0) {
      return invalid("frequencies must be finite and not negative, got " + numbers::plain(hz) +
                     " Hz");
    }
  }
  for (std::size_t k = 1; k < f.size(); ++k) {
    // Strict, so a repeated frequency is refused as well; a single frequency has no neighbour and
    // passes.
    if (!(f[k] > f[k - 1])) {
      return invalid("frequencies must increase, but " + numbers::plain(f[k]) + " Hz follows " +
                     numbers::plain(f[k - 1]) + " Hz");
    }
  }
  // Matrix by matrix: its shape (inside the buffer), then its values.
  const Matrices& m = data.matrices;
  const std::size_t per = n * n;
  const auto shape_error = [&] {
    return invalid("every matrix must be " + count(n) + " x " + count(n));
  };
  for (std::size_t k = 0; k < m.count; ++k) {
    // Tested before m[k] is taken, so a short buffer becomes an error and not a failed assertion.
    // With three 2 × 2 matrices and 10 values, k = 0 and 1 need 4 and 8, and k = 2 needs 12 and is
    // refused. A non-finite value in an earlier matrix is reported first.
    if (m.cols != n || m.values.size() < (k + 1) * per) return shape_error();
    for (const Complex& v : m[k]) {
      if (!is_finite(v)) return invalid("values must be finite");
    }
  }
  // The loop finds only a buffer that is too short; this refuses values left over after the last
  // matrix.
  if (m.values.size() != m.count * per) return shape_error();
  if (data.reference_ohm.size() != n) {
    return invalid("needs a reference resistance per port: " + count(n) + " ports, " +
                   count(data.reference_ohm.size()) + " resistances");
  }
  for (double r : data.reference_ohm) {
    // Written as a negated condition so that NaN, which fails every comparison, is refused too.
    if (!(r > 0.0 && std::isfinite(r))) {
      return invalid("reference resistances must be positive, got " + numbers::plain(r));
    }
  }
  if ((data.parameter == ParameterKind::kH || data.parameter == ParameterKind::kG) && n != 2) {
    return invalid("H- and G-parameters are defined for 2 ports only");
  }
  return {};
}

core::Result<TouchstoneData> TouchstoneData::make(std::vector<double> frequencies_hz,
                                                  Matrices matrices) {
  // Taken before `matrices` is moved into the record. An empty list gives 0 resistances and is
  // then refused by validate().
  const std::size_t m = matrices.empty() ? 0 : matrices.rows;
  TouchstoneData data{
      .version = TouchstoneVersion::kV2,
      .parameter = ParameterKind::kS,
      .format = DataFormat::kRi,
      .frequency_unit = FrequencyUnit::kHz,
      .reference_ohm = std::vector<double>(m, 50.0),
      .two_port_order = TwoPortOrder::kOrder12_21,
      .matrix_format = MatrixFormat::kFull,
      .frequencies_hz = std::move(frequencies_hz),
      .matrices = std::move(matrices),
      .noise_frequency_count = 0,
  };
  QL_TRY(validate(data));
  return data;
}

}  // namespace compact::touchstone
