#pragma once

// Function attributes of the arithmetic kernels that are built once per vector width (AVX-512, AVX2, the
// baseline) with the version chosen at run time. Their source files are built with -ffp-contract=off, so that a
// product and a sum are never fused into one rounding and every version gives the same bits.
#if defined(__clang__) || defined(__SANITIZE_THREAD__)
// clang wants the clones on every declaration, the header's too; its builds (the fuzz targets) do without. The
// thread sanitizer instruments the run-time chooser of the versions, which runs before the sanitizer itself is
// ready: such builds take the baseline version only.
#define KERNEL_CLONES
#else
#define KERNEL_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#endif
#define KERNEL_PORTABLE __attribute__((optimize("no-tree-vectorize")))
#define KERNEL_INLINE inline __attribute__((always_inline))
