// Shortest round-trip decimals by one scaled multiplication per bound: the Schubfach method of
// Raffaello Giulietti, "The Schubfach way to render doubles" (2020, revised 2022), whose names
// (cb, cbl, cbr, vb, vbl, vbr, g, h) and round-to-odd step are followed here.
//
// A value v = c * 2^q reads back from every decimal inside its rounding interval: from halfway to
// the float below to halfway to the float above (a quarter of the way below at the first value of
// a binade, where the spacing halves), the bounds included when c is even. With k the exponent for
// which the interval's width scaled by 10^-k lies in [1, 10), the scaled interval holds at most one
// multiple of 10 and at least one of the two integers around the scaled value. So a multiple of 10
// inside is the single shortest decimal; otherwise the nearer of the two integers inside is.
// (At most one multiple of 10 lies inside, as the width is below 10; both in is not a case.)
//
// The value and both bounds, in quarters of a unit, are scaled by a 126-bit (doubles) or 64-bit
// (floats) upper approximation g of 10^-k, and rounded to odd: the floor of the product with its
// lowest bit set whenever a bit below it is. That keeps every comparison with the multiples of a
// unit exact, so no case needs wider arithmetic.
#include "core/internal/shortest.h"

#include <bit>
#include <cstdint>

#include "core/assert.h"
#include "core/internal/pow10_table.h"

namespace numbers::internal {
namespace {

__extension__ using u128 = unsigned __int128;  // GCC and Clang: no warning under -Wpedantic

constexpr std::uint64_t kMask63 = (std::uint64_t{1} << 63) - 1;
constexpr std::uint64_t kMask32 = (std::uint64_t{1} << 32) - 1;

// floor(q * log10(2)), floor(log10(3/4 * 2^q)) and floor(e * log2(10)), exact for |q|, |e| up to
// well beyond the exponents of a double.
int floor_log10_pow2(int q) { return static_cast<int>((q * std::int64_t{661971961083}) >> 41); }
int floor_log10_three_quarters_pow2(int q) {
  return static_cast<int>((q * std::int64_t{661971961083} - std::int64_t{274743187321}) >> 41);
}
int floor_log2_pow10(int e) { return static_cast<int>((e * std::int64_t{913124641741}) >> 38); }

const ScaledPow10& scaled_pow10(int k) {
  QL_ASSERT(k >= kPow10MinK && k <= kPow10MaxK, "a decimal exponent lies within the table");
  return kScaledPow10[k - kPow10MinK];
}

// floor(g * cp / 2^127), rounded to odd, for the 126-bit g.
std::uint64_t round_to_odd(const ScaledPow10& g, std::uint64_t cp) {
  const u128 low = static_cast<u128>(g.low) * cp;
  const u128 high = static_cast<u128>(g.high) * cp;
  const auto x1 = static_cast<std::uint64_t>(low >> 64);
  const auto y0 = static_cast<std::uint64_t>(high);
  const auto y1 = static_cast<std::uint64_t>(high >> 64);
  const std::uint64_t z = (y0 >> 1) + x1;
  const std::uint64_t floor = y1 + (z >> 63);
  return floor | (((z & kMask63) + kMask63) >> 63);
}

// floor(g * cp / 2^95), rounded to odd, for a 64-bit g.
std::uint64_t round_to_odd(std::uint64_t g, std::uint64_t cp) {
  const auto x1 = static_cast<std::uint64_t>((static_cast<u128>(g) * cp) >> 64);
  return (x1 >> 31) | (((x1 & kMask32) + kMask32) >> 32);
}

// The choice among the candidates, from the scaled value vb and bounds vbl, vbr (in quarters);
// `open` is 1 when the bounds are left out of the interval. Every candidate is weighed and the
// choice made by selection, without branches: which case applies is as good as random.
ShortestPair choose(std::uint64_t vb, std::uint64_t vbl, std::uint64_t vbr, std::uint64_t open,
                    int k) {
  const std::uint64_t s = vb >> 2;
  const std::uint64_t t = s + 1;
  // The multiples of 10 around s, shorter than s and t (for s of two digits or more, as every
  // normal value's is); below 10 they are left out.
  const std::uint64_t sp10 = s / 10 * 10;
  const std::uint64_t tp10 = sp10 + 10;
  const bool lower10_in = s >= 10 && vbl + open <= sp10 << 2;
  const bool upper10_in = s >= 10 && (tp10 << 2) + open <= vbr;
  const bool lower_in = vbl + open <= s << 2;
  const bool upper_in = (t << 2) + open <= vbr;
  // Where both s and t read back: the nearer, and of two as near the even one.
  const std::uint64_t middle = (s + t) << 1;
  const bool s_nearer = vb < middle || (vb == middle && (s & 1) == 0);
  const std::uint64_t unit = lower_in != upper_in ? (lower_in ? s : t) : (s_nearer ? s : t);
  const std::uint64_t tens = lower10_in ? sp10 : tp10;
  return {lower10_in != upper10_in ? tens : unit, k};
}

// A value c * 2^q and its rounding interval in quarters of 2^q: the value cb = 4c and the bounds
// cbl, cbr; `open` is 1 when the bounds are left out (c odd); k is the decimal exponent that
// scales the interval's width into [1, 10).
struct Interval {
  std::uint64_t cb = 0;
  std::uint64_t cbl = 0;
  std::uint64_t cbr = 0;
  std::uint64_t open = 0;
  int q = 0;
  int k = 0;
};

// The interval of the finite, positive binary value whose bits (fraction in the low kFraction
// bits, biased exponent in the kExponent bits above them) are `bits`.
template <int kFraction, int kExponent>
Interval interval(std::uint64_t bits) {
  constexpr std::uint64_t kFirst = std::uint64_t{1} << kFraction;
  constexpr int kBias = (1 << (kExponent - 1)) - 1 + kFraction;
  const std::uint64_t fraction = bits & (kFirst - 1);
  const auto biased = static_cast<int>(bits >> kFraction);
  QL_ASSERT(biased > 0 || fraction != 0, "a shortest decimal is asked of a nonzero value");
  QL_ASSERT(biased < (1 << kExponent) - 1,
            "a shortest decimal is asked of a finite, positive value");
  Interval v;
  const std::uint64_t c = biased == 0 ? fraction : kFirst | fraction;
  v.q = biased == 0 ? 1 - kBias : biased - kBias;
  v.open = c & 1;
  v.cb = c << 2;
  v.cbr = v.cb + 2;
  v.cbl = v.cb - 2;
  v.k = floor_log10_pow2(v.q);
  if (c == kFirst && biased > 1) {  // the spacing below is half the spacing above
    v.cbl = v.cb - 1;
    v.k = floor_log10_three_quarters_pow2(v.q);
  }
  return v;
}

}  // namespace

ShortestPair shortest_pair(double positive) {
  const Interval v = interval<52, 11>(std::bit_cast<std::uint64_t>(positive));
  const int h = v.q + floor_log2_pow10(-v.k) + 2;
  const ScaledPow10& g = scaled_pow10(v.k);
  return choose(round_to_odd(g, v.cb << h), round_to_odd(g, v.cbl << h),
                round_to_odd(g, v.cbr << h), v.open, v.k);
}

ShortestPair shortest_pair(float positive) {
  const Interval v = interval<23, 8>(std::bit_cast<std::uint32_t>(positive));
  const int h = v.q + floor_log2_pow10(-v.k) + 33;
  // The upper 63 bits of the 126-bit g, rounded up: enough for the 24-bit significands.
  const std::uint64_t g = scaled_pow10(v.k).high + 1;
  return choose(round_to_odd(g, v.cb << h), round_to_odd(g, v.cbl << h),
                round_to_odd(g, v.cbr << h), v.open, v.k);
}

}  // namespace numbers::internal
