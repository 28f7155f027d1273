// The one-column kernels over interleaved complex values: the four-wide ones against the plain
// ones.
#include "core/complex_products.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/cpu.h"

namespace core::products {
namespace {

std::vector<Complex> random_values(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<Complex> v(n);
  for (auto& z : v) z = Complex(value(rng), value(rng));
  return v;
}

#if defined(__x86_64__)
// Both forms do the same roundings in the same order, so they agree bit for bit on every length,
// odd ones (a scalar tail) included.
TEST(ComplexProductsTest, FourWideKernelsGiveThePlainOnesBits) {
  if (!cpu::has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  constexpr std::size_t kLd = 41;
  const std::vector<Complex> columns = random_values(4 * kLd, 1);
  const std::vector<Complex> x = random_values(4, 2);
  for (const std::size_t rows : {0u, 1u, 2u, 3u, 8u, 37u}) {
    const std::vector<Complex> start = random_values(rows, 3 + std::uint32_t(rows));
    auto plain = start, wide = start;
    subtract(columns.data(), x[0], plain.data(), rows);
    subtract_avx2(columns.data(), x[0], wide.data(), rows);
    EXPECT_TRUE(plain == wide) << "subtract " << rows;
    plain = wide = start;
    add(columns.data(), x[1], plain.data(), rows);
    add_avx2(columns.data(), x[1], wide.data(), rows);
    EXPECT_TRUE(plain == wide) << "add " << rows;
    plain = wide = start;
    add4(columns.data(), kLd, x.data(), plain.data(), rows);
    add4_avx2(columns.data(), kLd, x.data(), wide.data(), rows);
    EXPECT_TRUE(plain == wide) << "add4 " << rows;
    // And the plain ones are the products they claim: against std::complex, up to its rounding.
    for (std::size_t i = 0; i < rows; ++i) {
      const Complex sum = x[0] * columns[i] + x[1] * columns[kLd + i] +
                          x[2] * columns[2 * kLd + i] + x[3] * columns[3 * kLd + i];
      EXPECT_LT(std::abs(plain[i] - start[i] - sum), 1e-14) << "add4 " << rows << " row " << i;
    }
  }
}
#endif

}  // namespace
}  // namespace core::products
