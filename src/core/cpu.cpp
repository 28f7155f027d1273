// The processor's vector extensions, read once.
#include "core/cpu.h"

namespace cpu {
namespace {

struct Features {
  bool avx2 = false;
  bool fma = false;
  bool avx512f = false;
};

Features read_features() {
  Features f;
#if defined(__x86_64__)
  // Harmless when the runtime has already filled its table; needed if this runs before that.
  __builtin_cpu_init();
  f.avx2 = __builtin_cpu_supports("avx2");
  f.fma = __builtin_cpu_supports("fma");
  f.avx512f = __builtin_cpu_supports("avx512f");
#endif
  return f;
}

const Features& features() {
  static const Features kept = read_features();
  return kept;
}

}  // namespace

bool has_avx2() { return features().avx2; }

bool has_avx2_fma() { return features().avx2 && features().fma; }

bool has_avx512f() { return features().avx512f; }

}  // namespace cpu
