// What the processor offers beyond baseline x86-64, asked once, for the kernels that keep a
// four-wide version beside their plain loop.
#pragma once

namespace cpu {

// Whether the processor runs AVX2; false off x86-64. The answer is read once and kept.
bool has_avx2();

// Whether it runs both AVX2 and FMA; false off x86-64.
bool has_avx2_fma();

// Whether it runs AVX-512 Foundation (which has fused multiply-adds of its own); false off x86-64.
bool has_avx512f();

}  // namespace cpu
