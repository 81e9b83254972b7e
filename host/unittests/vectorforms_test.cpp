/*
 * Works out from NRV_VECTOR and the processor's feature bits which vector tier should be allowed
 * and in use, and checks that the library's own queries agree.
 */
#include "vectorforms.h"

#include "bytetables.h"
#include "yuvvector512.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

// The tier follows the processor, held lower by NRV_VECTOR; host_test runs
// these once as it is and once under each setting of NRV_VECTOR.
TEST(VectorForms, TierFollowsTheProcessorAndTheEnvironment) {
  const char* limit = std::getenv("NRV_VECTOR");
  // Unset, or set to anything but "avx2" or "base", the variable sets no limit.
  VectorTier allowed = VectorTier::Avx512;
  if (limit && std::strcmp(limit, "avx2") == 0) allowed = VectorTier::Avx2;
  if (limit && std::strcmp(limit, "base") == 0) allowed = VectorTier::Base;
  EXPECT_EQ(vector_tier_allowed(), allowed);

  // One missing feature, say avx512vbmi alone, rules out the whole 512-bit tier.
  const bool cpu512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
                      __builtin_cpu_supports("avx512vbmi");
  const bool cpu256 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                      __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  EXPECT_EQ(yuv_vector512_usable(), cpu512 && allowed == VectorTier::Avx512);
  EXPECT_EQ(byte_tables_vectorised(), cpu512 && allowed == VectorTier::Avx512);
  // A limit of "avx2" still permits this tier, so only "base" turns it off.
  EXPECT_EQ(avx2_usable(), cpu256 && allowed != VectorTier::Base);
  // The limit is a ceiling: with none set, a processor with just the AVX2 group has Avx512 allowed
  // but Avx2 in use.
  const VectorTier in_use = yuv_vector512_usable() ? VectorTier::Avx512
                            : avx2_usable()        ? VectorTier::Avx2
                                                   : VectorTier::Base;
  EXPECT_EQ(vector_tier_in_use(), in_use);
}
