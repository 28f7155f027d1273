// The shortest decimal that reads back to a binary floating-point value, without text.
#pragma once

#include <cstdint>

namespace numbers::internal {

// A decimal significand × 10^exponent. The significand may end in zeros.
struct ShortestPair {
  std::uint64_t significand = 0;
  int exponent = 0;
};

// For a finite, positive value: of the decimals that read back to it (round to nearest, ties to
// even), one with the fewest significant digits; of two such, the nearer to the value, and of two
// as near, the one whose last digit is even. This is the choice of std::to_chars' shortest form.
ShortestPair shortest_pair(double positive);
ShortestPair shortest_pair(float positive);

}  // namespace numbers::internal
