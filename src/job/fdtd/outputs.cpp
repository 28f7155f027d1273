// The events an fdtd run makes of its own: the solver's description, field frames, the field
// snapshots of field monitors, the resonances of resonance monitors and the decay left at the end.
#include "job/fdtd/internal/outputs.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/assert.h"
#include "core/constants.h"
#include "core/numbers.h"
#include "core/overloaded.h"

namespace job {

// NaN fails the `> 0` comparison, so it takes the error path together with zero and negative
// values; infinity is stopped by the second test. The value comes back unchanged, so a caller may
// use the result or only propagate the error, as probe_resonances does for both edges of its band.
core::Result<double> check_frequency(double frequency) {
  if (frequency > 0 && std::isfinite(frequency)) return frequency;
  return error::Error{error::InvalidValue{
      "frequency", "must be positive and finite, got " + numbers::plain(frequency) + " c/um"}};
}

}  // namespace job

namespace job::fdtd {
namespace {

using ::fdtd::Axis;
using ::fdtd::Field;

// Floor of the peak that snapshot_of divides by, so that a plane of zeros gives 0 and not 0/0.
constexpr double kSmallestNormal = 2.2250738585072014e-308;
// Resonances whose fit is worse than this are noise of the inversion.
constexpr double kMaxResonanceError = 0.01;
// Resonances weaker than this share of the strongest are left out.
constexpr double kWeakestShare = 1e-6;
// Cap on the decimated samples handed to the inversion. probe_resonances keeps the earliest ones
// and leaves the tail of the record unused.
constexpr std::uint64_t kMaxInversionSamples = 4000;
// With fewer decimated samples than this a probe reports no resonances, which is not an error.
constexpr std::size_t kMinInversionSamples = 8;

// A non-negative double as a count: NaN and negative values are 0, values beyond the range of a
// count saturate.
std::uint64_t to_count(double value) {
  // Written as a negated comparison so that NaN ends here too; converting NaN to an integer is
  // undefined.
  if (!(value > 0)) return 0;
  // As a double this literal is 2^64, the first value that no longer fits, so the cast below sees
  // only values in range.
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// Rounds up without forming a + b - 1, which could wrap: 7 / 3 gives 2 + 1 = 3, and 6 / 3 gives 2.
// `b` must not be zero.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// Cells along an axis between its two margins, none when the margins take them all.
std::uint64_t interior_cells(std::uint64_t n, std::uint64_t margin) {
  // The comparison has to come before the subtraction because the counts are unsigned: 10 cells
  // with margins of 6 would wrap to a huge number instead of giving 0.
  return n > 2 * margin ? n - 2 * margin : 0;
}

// Hands out the simulation's own array without a copy, so the reference must not outlive the
// simulation.
const ::fdtd::CellArray& component_values(const ::fdtd::Simulation& simulation, Field field,
                                          int component) {
  return field == Field::E ? simulation.e[component] : simulation.h[component];
}

// The quantity's value at every cell of the plane, x fastest.
std::vector<double> plane_values(const ::fdtd::Simulation& simulation,
                                 const FrameQuantity& quantity, std::uint64_t plane) {
  const ::fdtd::Grid3d& grid = simulation.grid;
  const std::uint64_t cells = grid.nx * grid.ny;
  // Cells are stored x fastest, then y, then z, so a z-plane is one contiguous run: with nx = 4
  // and ny = 3, plane 2 starts at index 24.
  const std::uint64_t first = plane * cells;
  std::vector<double> values(cells, 0.0);
  // A single component keeps its sign, while the sum of squares below is never negative. A frame
  // of a component can therefore use the whole range of signed bytes, and one of a squared
  // magnitude only 0 to 127.
  if (quantity.component) {
    const auto& source =
        component_values(simulation, quantity.field, static_cast<int>(*quantity.component));
    std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(first), cells, values.begin());
    return values;
  }
  // Adds the squares of the three components held at the same cell index, without interpolating
  // between them. No square root is taken, so the values are |E|² or |H|².
  for (int c = 0; c < 3; ++c) {
    const auto& source = component_values(simulation, quantity.field, c);
    for (std::uint64_t i = 0; i < cells; ++i) {
      const double v = source[first + i];
      values[i] += v * v;
    }
  }
  return values;
}

// q = block·127/w rounded half away from zero and held to −127 … 127; a NaN block shows as 0.
std::uint8_t frame_byte(double block, double factor) {
  const double q = std::round(block * factor);
  // Must come before the clamp, which lets NaN through to an integer conversion that is undefined
  // for it.
  if (std::isnan(q)) return 0;
  const double held = std::clamp(q, -127.0, 127.0);
  // The byte holds the two's complement of the signed value, so -127 is stored as 129 and a reader
  // has to interpret the bytes as signed.
  return static_cast<std::uint8_t>(static_cast<std::int8_t>(held));
}

std::string kind_of_run_text(bool three_d, bool te, const ::fdtd::Grid3d& grid) {
  if (three_d) {
    return "3D: " + numbers::integer(grid.nx) + " x " + numbers::integer(grid.ny) + " x " +
           numbers::integer(grid.nz) + " cells";
  }
  return std::string("2D by the effective index method (") +
         (te ? "TE: H along z, E in the plane" : "TM: E along z") +
         "): " + numbers::integer(grid.nx) + " x " + numbers::integer(grid.ny) + " cells";
}

std::string stops_text(const StopFacts& stop, double carrier) {
  if (!stop.fraction) return "at " + numbers::plain(stop.end_um) + " um/c";
  // Ten periods of the carrier: time is in um/c and frequency in c/um, so a 1.55 um carrier gives
  // 15.5 um/c.
  return "when |field|^2 at the monitors stays below " + numbers::exponent(*stop.fraction) +
         " of its peak for " + numbers::fixed(10.0 / carrier, 1) + " um/c, or at " +
         numbers::plain(stop.end_um) + " um/c";
}

std::string spectrum_text(const std::vector<double>& wavelengths_um) {
  const std::size_t n = wavelengths_um.size();
  // Guards front() and back() below, which are undefined on an empty vector. The text gives the
  // first and last wavelengths in stored order, without sorting them.
  QL_ASSERT(n > 0, "a prepared spectrum holds at least one wavelength");
  return numbers::integer(static_cast<std::uint64_t>(n)) + " wavelength" + (n == 1 ? "" : "s") +
         " from " + numbers::plain(wavelengths_um.front()) + " to " +
         numbers::plain(wavelengths_um.back()) + " um";
}

// [origin + m·d, origin + (n − m)·d] along x (axis 0) or y (axis 1): the window without its
// absorbing layers and their guard cells.
std::array<double, 2> interior_span(const ::fdtd::Grid3d& grid,
                                    const std::array<std::uint64_t, 2>& margins, int axis) {
  QL_ASSERT(axis == 0 || axis == 1, "a window's interior is taken along x or y");
  const double origin = grid.origin(axis);
  const double d = grid.d(axis);
  // Both counts become doubles before n - m is formed, so the difference cannot wrap as it would
  // unsigned. With origin -1, d = 0.02, n = 100 and m = 10 the span is -0.8 to 0.8.
  const auto m = static_cast<double>(margins[axis]);
  const auto n = static_cast<double>(grid.n(axis));
  return {origin + m * d, origin + (n - m) * d};
}

}  // namespace

std::string component_label(Field field, Axis axis) {
  static constexpr std::array<char, 3> kAxes = {'x', 'y', 'z'};
  // Indexes by the axis's numeric value, so the enum has to number x, y and z as 0, 1 and 2.
  // Field::E with Axis::Y gives "Ey".
  return std::string(1, field == Field::E ? 'E' : 'H') + kAxes[static_cast<int>(axis)];
}

// Packs each three bytes into 24 bits and writes them as four 6-bit digits, highest first. The
// bytes 0, 127, 129 make 0x007F81, whose digits 0, 7, 62, 1 are written "AH+B".
std::string encode_base64(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for every started group of three bytes, padding included: 4 bytes take 8
  // characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // The addition stays on the left because bytes.size() - 3 would wrap for inputs shorter than
  // three bytes.
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) |
                            std::uint32_t{bytes[i + 2]};
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes may remain. Their missing low bits are zero: one byte gives two digits and
  // "==", two bytes give three digits and "=".
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Takes the plane's values, drops the margins, averages square blocks of b x b cells, scales the
// means by the largest magnitude and packs them as signed bytes in base64. When the margins leave
// no interior, the frame has no data and its peak is 0.
run::events::FdtdFrame frame_arrays(const ::fdtd::Simulation& simulation,
                                    const FrameQuantity& quantity, const ViewPlane& view,
                                    std::uint64_t step, double time_um) {
  const ::fdtd::Grid3d& grid = simulation.grid;
  QL_ASSERT(view.plane < grid.nz, "the view's plane is a z-plane of the simulation's grid");
  const std::vector<double> values = plane_values(simulation, quantity, view.plane);

  const std::uint64_t mx = view.margins[0];
  const std::uint64_t my = view.margins[1];
  const std::uint64_t l = interior_cells(grid.nx, mx);
  const std::uint64_t r = interior_cells(grid.ny, my);
  // One block size serves both axes, so blocks stay square in cells, and the longer side sets it
  // so that neither side exceeds the limit. If the limit were 400, 1000 x 300 cells would give b =
  // 3 and 334 x 100 blocks. The floor of 1 keeps an empty interior from dividing by zero below.
  const std::uint64_t b = std::max<std::uint64_t>(1, ceil_div(std::max(l, r), kMaxFrameBlocks));
  const std::uint64_t o = ceil_div(l, b);
  const std::uint64_t p = ceil_div(r, b);

  std::vector<double> blocks(o * p, 0.0);
  for (std::uint64_t y = 0; y < r; ++y) {
    // `values` covers the whole plane, margins included, while the blocks cover only the interior,
    // so each row starts `my` rows down and `mx` cells in.
    const double* row = values.data() + (my + y) * grid.nx + mx;
    double* block_row = blocks.data() + (y / b) * o;
    for (std::uint64_t x = 0; x < l; ++x) block_row[x / b] += row[x];
  }
  // The peak is taken over the block means, not the cells, so a narrow maximum averaged into its
  // block is reported lower than its cell value.
  double peak = 0;
  for (std::uint64_t v = 0; v < p; ++v) {
    // Blocks at the far edges may be partial and are divided by the cells they really hold. With l
    // = 1000 and b = 3 the last block has 1000 - 999 = 1 column; dividing by b would dim that
    // edge.
    const std::uint64_t rows = std::min((v + 1) * b, r) - v * b;
    for (std::uint64_t u = 0; u < o; ++u) {
      const std::uint64_t columns = std::min((u + 1) * b, l) - u * b;
      double& block = blocks[v * o + u];
      block /= static_cast<double>(rows * columns);
      const double magnitude = std::abs(block);
      if (magnitude > peak) peak = magnitude;  // NaN is passed over
    }
  }
  // A field of zeros gets factor 0 and so bytes of 0, instead of a division by zero.
  const double factor = peak > 0 ? 127.0 / peak : 0.0;
  std::vector<std::uint8_t> bytes(blocks.size());
  std::transform(blocks.begin(), blocks.end(), bytes.begin(),
                 [factor](double block) { return frame_byte(block, factor); });

  const std::array<double, 2> x = interior_span(grid, view.margins, 0);
  const std::array<double, 2> y = interior_span(grid, view.margins, 1);
  // The upper ends count whole blocks, not the interior's end, so that all blocks are drawn at
  // equal size. With 1000 cells in 334 blocks of 3, the frame spans 1002 cells, two past the
  // interior.
  return run::events::FdtdFrame{
      .step = step,
      .time_um = time_um,
      .field = quantity.text,
      .z_um = view.z_um,
      .nx = o,
      .ny = p,
      .x_um = {x[0], x[0] + grid.dx * static_cast<double>(b * o)},
      .y_um = {y[0], y[0] + grid.dy * static_cast<double>(b * p)},
      .peak = peak,
      .data = encode_base64(bytes),
  };
}

namespace {

// The `field` event of |E|² values over the l × r interior cells of the view's plane (x fastest)
// divided by their peak, at least the smallest normal double.
run::events::Field snapshot_of(const std::vector<double>& values, std::uint64_t l, std::uint64_t r,
                               double wavelength_um, const ::fdtd::Grid3d& grid,
                               const ViewPlane& view, bool three_d) {
  double peak = 0;
  for (const double value : values) {
    if (value > peak) peak = value;  // NaN is passed over
  }
  // Without the floor, the all-zero plane of unstepped_field_event would divide 0 by 0 and fill
  // the raster with NaN.
  peak = std::max(peak, kSmallestNormal);

  const std::array<double, 2> ex = interior_span(grid, view.margins, 0);
  const std::array<double, 2> ey = interior_span(grid, view.margins, 1);
  raster::Raster raster{.values = std::vector<float>(values.size()),
                        .nx = l,
                        .ny = r,
                        .x0 = ex[0],
                        .x1 = ex[1],
                        .y0 = ey[0],
                        .y1 = ey[1]};
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The division is done in double before narrowing, so an |E|² too small or too large for a
    // float still lands between 0 and 1.
    raster.values[i] = static_cast<float>(values[i] / peak);
  }
  std::string label = three_d
                          ? "|E|^2 by FDTD's transform, on z = " + numbers::plain(view.z_um) + " um"
                          : "|E|^2 by FDTD's transform, 2D by the effective index method";
  return run::events::Field{.label = std::move(label),
                            .wavelength_um = wavelength_um,
                            .z_um = view.z_um,
                            .intensity = std::move(raster)};
}

}  // namespace

// Sums |E|² over the three axes at each interior cell from the transform's n-th frequency, then
// leaves scaling and labelling to snapshot_of. `n` indexes transform.frequencies, and
// `wavelength_um` only labels the event, so the caller has to keep the two matched.
run::events::Field field_event(const ::fdtd::monitors::Transform& transform, std::size_t n,
                               double wavelength_um, const ::fdtd::Grid3d& grid,
                               const ViewPlane& view, bool three_d) {
  QL_ASSERT(n < transform.frequencies.size(),
            "a field snapshot is taken at one of its monitor's "
            "frequencies");
  const std::uint64_t mx = view.margins[0];
  const std::uint64_t my = view.margins[1];
  const std::uint64_t l = interior_cells(grid.nx, mx);
  const std::uint64_t r = interior_cells(grid.ny, my);
  std::vector<double> values(l * r, 0.0);
  for (std::uint64_t y = 0; y < r; ++y) {
    for (std::uint64_t x = 0; x < l; ++x) {
      double value = 0;
      for (const Axis axis : {Axis::X, Axis::Y, Axis::Z}) {
        // The transform is addressed by cells of the full grid, hence the margins added to the
        // interior's x and y.
        const auto c = ::fdtd::monitors::transform_value(transform, Field::E, axis,
                                                         {mx + x, my + y, view.plane}, n);
        // A component without a value here adds nothing, so a cell where none has one stays at 0.
        // std::norm is already the squared magnitude.
        if (c) value += std::norm(*c);
      }
      values[y * l + x] = value;
    }
  }
  return snapshot_of(values, l, r, wavelength_um, grid, view, three_d);
}

// Goes through snapshot_of with zeros, so the event has the same shape, extent and label as a
// computed one, with every intensity 0.
run::events::Field unstepped_field_event(double wavelength_um, const ::fdtd::Grid3d& grid,
                                         const ViewPlane& view, bool three_d) {
  const std::uint64_t l = interior_cells(grid.nx, view.margins[0]);
  const std::uint64_t r = interior_cells(grid.ny, view.margins[1]);
  return snapshot_of(std::vector<double>(l * r, 0.0), l, r, wavelength_um, grid, view, three_d);
}

namespace {

// NaN in the error or the decay fails its comparison, and an infinite or NaN amplitude fails the
// last test. The positive decay also guards the division by it in select_resonances.
bool trusted(const ::fdtd::harmonic::Resonance& r) {
  return r.error < kMaxResonanceError && r.decay > 0 && std::isfinite(std::abs(r.amplitude));
}

}  // namespace

double largest_resonance_amplitude(std::span<const ::fdtd::harmonic::Resonance> found) {
  double largest = 0;
  for (const auto& r : found) {
    // Untrusted fits are skipped here as well as in select_resonances; otherwise one spurious
    // large amplitude would raise the threshold and hide real resonances.
    if (!trusted(r)) continue;
    const double a = std::hypot(r.amplitude.real(), r.amplitude.imag());
    if (a > largest) largest = a;
  }
  return largest;
}

// Keeps the order of `found`. `largest` is the reference for the weakness test, normally from
// largest_resonance_amplitude: with a largest amplitude of 2, only those above 2e-6 stay.
std::vector<Resonance> select_resonances(std::span<const ::fdtd::harmonic::Resonance> found,
                                         double largest) {
  std::vector<Resonance> kept;
  for (const auto& r : found) {
    const double a = std::hypot(r.amplitude.real(), r.amplitude.imag());
    // The strict comparison also drops an amplitude of 0 when `largest` is 0, and the negated form
    // drops NaN.
    if (!trusted(r) || !(a > kWeakestShare * largest)) continue;
    // The quality factor pi f / decay belongs to an amplitude that falls as exp(-decay t): f =
    // 0.65 c/um with a decay of 0.001 gives about 2042. Frequencies are in c/um, so the wavelength
    // is simply 1 / f.
    kept.push_back(Resonance{.wavelength_um = 1.0 / r.frequency,
                             .frequency = r.frequency,
                             .q = core::kPi * r.frequency / r.decay,
                             .decay = r.decay,
                             .amplitude = a,
                             .error = r.error});
  }
  return kept;
}

// Finds the resonances in one probe's record, whose sample i is taken as time i dt: skips the
// samples during the pulse, chooses the band, thins the rest and inverts it.
core::Result<std::vector<Resonance>> probe_resonances(std::span<const std::complex<double>> samples,
                                                      std::span<const double> frequencies,
                                                      const ResonanceBand& band) {
  // The first sample at or after the pulse's end: 20 / 0.03 = 666.7 gives index 667. It is held to
  // the record's length because subspan past the end is undefined; a pulse outlasting the record
  // leaves no samples and so no resonances.
  const std::size_t first =
      std::min<std::uint64_t>(samples.size(), to_count(std::ceil(band.pulse_end_um / band.dt)));
  const std::span<const std::complex<double>> after = samples.subspan(first);

  // Starting from opposite infinities makes an empty or all-NaN list fail the `hi > lo` test
  // below.
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  for (const double f : frequencies) {
    if (f < lo) lo = f;  // NaN is passed over
    if (f > hi) hi = f;
  }
  // A single frequency, or none, spans no band, so the pulse's own is used: a carrier of 0.65 with
  // a bandwidth of 0.1 gives 0.60 to 0.70.
  if (!(hi > lo)) {
    lo = band.carrier - band.bandwidth / 2;
    hi = band.carrier + band.bandwidth / 2;
  }
  // Steps of at most a quarter period of the highest frequency, unless dt itself is longer. With
  // dt = 0.02 and hi = 0.7, 0.25 / 0.014 = 17.9 is cut to 17, about 4.2 samples per period.
  const std::uint64_t stride = std::max<std::uint64_t>(1, to_count(0.25 / (band.dt * hi)));

  std::vector<std::complex<double>> decimated;
  for (std::size_t i = 0; i < after.size();) {
    decimated.push_back(after[i]);
    // Stop before the next index passes the end (a huge stride must not wrap around).
    if (decimated.size() == kMaxInversionSamples || after.size() - i <= stride) break;
    i += stride;
  }
  // Comes before the band is checked, so a short record gives an empty list even when its band is
  // invalid.
  if (decimated.size() < kMinInversionSamples) return std::vector<Resonance>{};
  // The fallback's low edge reaches zero or below when the bandwidth is at least twice the
  // carrier; that becomes an error before the inversion.
  QL_TRY(check_frequency(lo));
  QL_TRY(check_frequency(hi));
  // The spacing passed is that of the thinned samples, stride times dt. Passing dt alone would
  // scale the frequencies and decays found by the stride.
  QL_ASSIGN_OR_RETURN(
      const std::vector<::fdtd::harmonic::Resonance> found,
      ::fdtd::harmonic::invert(decimated, static_cast<double>(stride) * band.dt, lo, hi));
  return select_resonances(found, largest_resonance_amplitude(found));
}

run::events::SolveError decay_report(double wavelength_um, double last_ratio) {
  return run::events::SolveError{
      .point = std::nullopt,
      .value = wavelength_um,
      .measure = "field left at the monitors (|field|^2 over its peak, last check)",
      .error = last_ratio};
}

std::string axis_description(const ::fdtd::Boundary& boundary) {
  // std::visit needs a lambda that accepts each alternative of Boundary, so a new kind of boundary
  // must get its text here before this compiles.
  return std::visit(core::Overloaded{[](const ::fdtd::Periodic& p) -> std::string {
                                       if (p.bloch == 0) return "periodic";
                                       return "Bloch-periodic, k = " + numbers::plain(p.bloch) +
                                              " rad/um";
                                     },
                                     [](const ::fdtd::Closed& c) -> std::string {
                                       if (c.low == 0) return "wall";
                                       return "CPMLs of " + numbers::integer(c.low) + " cells";
                                     }},
                    boundary);
}

run::events::Solver solver_event(const SolverFacts& facts, const ::fdtd::Grid3d& grid,
                                 const ::fdtd::Boundaries& boundaries, double dt,
                                 double frame_interval_um, double pulse_end_um) {
  // With time in um/c the speed of light is 1, so the carrier's frequency is the inverse of its
  // wavelength.
  const double carrier = 1.0 / facts.wavelength_um;
  std::vector<std::array<std::string, 2>> details;
  details.push_back({"dimensions", kind_of_run_text(facts.three_d, facts.te, grid)});
  details.push_back({"time step", numbers::fixed(dt, 6) + " um/c, Courant number " +
                                      numbers::plain(facts.courant)});
  details.push_back({"x", axis_description(boundaries.x)});
  details.push_back({"y", axis_description(boundaries.y)});
  if (facts.three_d) details.push_back({"z", axis_description(boundaries.z)});
  details.push_back({"pulse", "Gaussian on a carrier at " + numbers::plain(facts.wavelength_um) +
                                  " um, " + numbers::fixed(facts.bandwidth, 4) +
                                  " c/um wide at half power, over by " +
                                  numbers::fixed(pulse_end_um, 2) + " um/c"});
  details.push_back(
      {"permittivity",
       (facts.three_d ? "the stack's materials at " : "each point's slab mode index squared at ") +
           numbers::plain(facts.wavelength_um) + " um (non-dispersive)"});
  details.push_back({"spectrum", spectrum_text(facts.wavelengths_um)});
  details.push_back({"stops", stops_text(facts.stop, carrier)});
  details.push_back({"frames", facts.view_text + " every " + numbers::fixed(frame_interval_um, 3) +
                                   " um/c at first, fewer as the run goes on (at most " +
                                   numbers::integer(kMaxFrames) + ")"});
  details.push_back({"sources", numbers::integer(facts.sources)});
  details.push_back({"monitors", numbers::integer(facts.monitors)});
  // Six unknowns per cell, the three components of E and of H: 100 x 50 x 20 cells count 600000. A
  // 2D run is counted the same way. The step is converted from nm to um.
  return run::events::Solver{.module = "fdtd",
                             .cells = {grid.nx, grid.ny},
                             .step_um = facts.step_nm / 1000.0,
                             .unknowns = 6 * grid.nx * grid.ny * grid.nz,
                             .details = std::move(details)};
}

}  // namespace job::fdtd
