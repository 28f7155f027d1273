// The four-wide Gram-Schmidt sweep against the plain kernel on random data: every written entry,
// coefficient and norm must be the same bits, for every variant and for lengths that leave
// 0 to 3 entries over.
#include "eigen/internal/sweep.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "core/cpu.h"

namespace eigen::internal {
namespace {

#if defined(__x86_64__)
// An entry is complex and takes two doubles, so 3 entries make 6 values. The engine comes by
// reference and moves on, which makes w0, s and t differ.
std::vector<double> random_parts(std::size_t entries, std::mt19937_64& engine) {
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> parts(2 * entries);
  for (double& x : parts) x = uniform(engine);
  return parts;
}

// Bit patterns tell 0.0 from -0.0, which == takes as equal, and let identical NaNs match.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

template <bool kSubtract, bool kDot, bool kSquares>
void expect_same_bits(std::size_t begin, std::size_t end, std::mt19937_64& engine) {
  // Three spare entries catch a kernel that rounds its last step up to four: with one entry left
  // over, it would write exactly these.
  const std::size_t n = end + 3;
  const std::vector<double> w0 = random_parts(n, engine);
  const std::vector<double> s = random_parts(n, engine);
  const std::vector<double> t = random_parts(n, engine);
  const Complex c(0.37, -1.21);
  std::vector<double> w_plain = w0;
  std::vector<double> w_wide = w0;
  const SweepSums plain =
      sweep_kernel<kSubtract, kDot, kSquares>(w_plain.data(), s.data(), t.data(), c, begin, end);
  const SweepSums wide = sweep_kernel_avx2<kSubtract, kDot, kSquares>(w_wide.data(), s.data(),
                                                                      t.data(), c, begin, end);
  // The loop covers the whole buffer, so a stray write before begin or from end on shows too.
  for (std::size_t k = 0; k < w_plain.size(); ++k) {
    ASSERT_EQ(bits(w_plain[k]), bits(w_wide[k])) << "entry part " << k;
  }
  EXPECT_EQ(bits(plain.dot.real()), bits(wide.dot.real()));
  EXPECT_EQ(bits(plain.dot.imag()), bits(wide.dot.imag()));
  EXPECT_EQ(bits(plain.squares), bits(wide.squares));
}

TEST(GramSchmidtSweepTest, FourWideKernelGivesThePlainKernelsBits) {
  // This has to come before the first wide call, since AVX2 instructions fault on a processor
  // without them.
  if (!cpu::has_avx2()) GTEST_SKIP() << "this processor has no AVX2";
  std::mt19937_64 engine(20261217);
  for (const std::size_t begin : {0u, 1u, 5u}) {
    // Length 0 is an empty range, and 67 makes 16 full groups of four with 3 over.
    for (std::size_t length = 0; length <= 67; ++length) {
      const std::size_t end = begin + length;
      expect_same_bits<false, true, true>(begin, end, engine);
      expect_same_bits<false, true, false>(begin, end, engine);
      expect_same_bits<true, false, true>(begin, end, engine);
      expect_same_bits<true, false, false>(begin, end, engine);
      expect_same_bits<true, true, false>(begin, end, engine);
    }
  }
}
#endif

}  // namespace
}  // namespace eigen::internal
