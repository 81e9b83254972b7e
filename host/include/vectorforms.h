// Which vector forms of the kernels this processor runs, for the host and
// the plug-ins alike.  Three tiers: the 512-bit forms (AVX-512 F, BW, VL, DQ
// and VBMI; yuvvector512.h), the 256-bit forms (AVX2 with BMI1 and BMI2,
// marked NRV_AVX2) and the 128-bit or per-pixel forms every x86-64
// processor runs.  Each kernel takes the highest tier it has that the
// processor runs; every tier gives the same results bit for bit.
//
// NRV_VECTOR in the environment holds the choice lower than the processor
// allows, for measuring and testing a lower tier on a processor that runs a
// higher one: "avx2" (no 512-bit forms) or "base" (neither 512- nor 256-bit
// forms).  It is read once per process; any other value leaves the choice
// to the processor.
//
// Code marked NRV_AVX2 compiles without fused multiply-adds (the files set
// -ffp-contract=off where their vector and per-pixel forms must round
// alike, and the target names no FMA), so that a product and a sum round
// as the per-pixel form rounds them.
#pragma once

#include "nrv_api.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define NRV_HAVE_AVX2_PATHS 1
#define NRV_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))
// The 256-bit forms that take fused multiply-adds by their intrinsics (and
// only so: -ffp-contract=off still keeps the compiler from fusing a product
// and a sum of its own), where fma_usable().
#define NRV_AVX2_FMA __attribute__((target("avx2,fma,bmi,bmi2,popcnt")))
#include <immintrin.h>
#else
#define NRV_AVX2
#define NRV_AVX2_FMA
#endif

enum class VectorTier { Base = 0, Avx2 = 1, Avx512 = 2 };

// The highest tier NRV_VECTOR allows (Avx512 when it is unset).
NRV_API VectorTier vector_tier_allowed();

// Whether this processor runs the NRV_AVX2 functions, and NRV_VECTOR allows
// them.
NRV_API bool avx2_usable();

// Whether this processor also runs the NRV_AVX2_FMA functions (AVX2 with
// fused multiply-adds), and NRV_VECTOR allows the 256-bit forms.
NRV_API bool fma_usable();

// The widest tier this process runs: the processor's and NRV_VECTOR's say.
NRV_API VectorTier vector_tier_in_use();

// Whether NRV_VECTOR allows the 512-bit forms (the processor's own say is
// yuv_vector512_usable()).
inline bool avx512_allowed() { return vector_tier_allowed() == VectorTier::Avx512; }
