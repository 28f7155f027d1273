#!/usr/bin/env python3
"""Writes src/core/pow10_table.cpp: the scaled powers of ten of the shortest-digits algorithm.

Run from anywhere: python3 scripts/pow10_table.py. For every decimal exponent k of a double's
rounding interval, from -324 to 292, the table holds g = floor(10^-k * 2^-r) + 1, where r is chosen
so that 2^125 <= g < 2^126, split into its upper 63 bits and its lower 63 bits. The integers are
exact (Python's own), so the table needs no checking beyond the bounds asserted here.
"""

import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUTPUT = os.path.join(HERE, "..", "src", "core", "pow10_table.cpp")
K_MIN, K_MAX = -324, 292


def floor_log2_pow10(e):
    """floor(log2(10^e)), exactly."""
    if e >= 0:
        return (10**e).bit_length() - 1
    # 2^j <= 10^e < 2^(j+1) with j < 0: j = -ceil(log2(10^-e)).
    d = 10**-e
    j = -(d.bit_length() - 1)
    return j if d == 1 << -j else j - 1


def scaled(k):
    e = -k
    r = floor_log2_pow10(e) - 125
    if e >= 0:
        num, den = 10**e, 1
    else:
        num, den = 1, 10**-e
    if r >= 0:
        den <<= r
    else:
        num <<= -r
    g = num // den + 1
    assert 1 << 125 <= g < 1 << 126, k
    return g


def main():
    mask = (1 << 63) - 1
    lines = [
        "// Scaled powers of ten of the shortest-digits algorithm, for decimal exponents k from",
        f"// {K_MIN} to {K_MAX}: g = floor(10^-k * 2^-r) + 1 with 2^125 <= g < 2^126, as its upper",
        "// and lower 63 bits. Do not edit: regenerate with scripts/pow10_table.py.",
        '#include "core/internal/pow10_table.h"',
        "",
        "namespace numbers::internal {",
        "",
        "// clang-format off",
        "const ScaledPow10 kScaledPow10[kPow10Count] = {",
    ]
    for k in range(K_MIN, K_MAX + 1):
        g = scaled(k)
        lines.append(f"    {{0x{g >> 63:016X}, 0x{g & mask:016X}}},  // {k}")
    lines += ["};", "// clang-format on", "", "}  // namespace numbers::internal", ""]
    with open(OUTPUT, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
