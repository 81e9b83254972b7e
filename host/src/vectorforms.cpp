/*
 * Decides which vector tier may run: the environment sets an upper limit, then the build's paths
 * and the processor's features can lower it. The limit and the processor checks are cached in
 * function statics at first use.
 */
#include "vectorforms.h"

#include "yuvvector512.h"

#include <cstdlib>
#include <cstring>

VectorTier vector_tier_allowed() {
  // Read once, so later changes to NRV_VECTOR have no effect. An unset or unrecognised value
  // leaves the limit at Avx512.
  static const VectorTier tier = [] {
    const char* limit = std::getenv("NRV_VECTOR");
    if (limit && std::strcmp(limit, "avx2") == 0) return VectorTier::Avx2;
    if (limit && std::strcmp(limit, "base") == 0) return VectorTier::Base;
    return VectorTier::Avx512;
  }();
  return tier;
}

bool avx2_usable() {
#ifdef NRV_HAVE_AVX2_PATHS
  static const bool yes = vector_tier_allowed() != VectorTier::Base && __builtin_cpu_supports("avx2") &&
                          __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                          __builtin_cpu_supports("popcnt");
  return yes;
#else
  return false;
#endif
}

bool fma_usable() {
#ifdef NRV_HAVE_AVX2_PATHS
  // Builds on avx2_usable, so a limit of base turns FMA off as well.
  static const bool yes = avx2_usable() && __builtin_cpu_supports("fma");
  return yes;
#else
  return false;
#endif
}

VectorTier vector_tier_in_use() {
#ifdef NRV_HAVE_AVX512_PATHS
  if (yuv_vector512_usable()) return VectorTier::Avx512;
#endif
  return avx2_usable() ? VectorTier::Avx2 : VectorTier::Base;
}
