#pragma once

// Function attributes of the arithmetic kernels that are built once per vector width (AVX-512, AVX2, the
// baseline) with the version chosen at run time. The AVX-512 version is x86-64-v4 (AVX512F with VL, BW, DQ, CD),
// never AVX512F alone: without VL, GCC moves values between xmm0-15 and xmm16-31 through whole zmm registers and
// returns without vzeroupper, which leaves every later SSE and scalar instruction of the thread many times
// slower. Their source files are built with -ffp-contract=off, so that a
// product and a sum are never fused into one rounding and every version gives the same bits.
#if defined(__clang__) || defined(__SANITIZE_THREAD__)
// clang wants the clones on every declaration, the header's too; its builds (the fuzz targets) do without. The
// thread sanitizer instruments the run-time chooser of the versions, which runs before the sanitizer itself is
// ready: such builds take the baseline version only.
#define KERNEL_CLONES
#else
#define KERNEL_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#endif
#define KERNEL_PORTABLE __attribute__((optimize("no-tree-vectorize")))
#define KERNEL_INLINE inline __attribute__((always_inline))
