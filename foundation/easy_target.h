// Function multiversioning: a hot function built twice, plain and for processors with AVX2 and
// FMA, the loader choosing one at start through an ifunc resolver.
//
// Not under ThreadSanitizer: the loader runs the resolvers while it relocates the program, before
// the sanitizer's run-time is set up, and an instrumented resolver then crashes the program before
// main. Nor with clang (the fuzzing build), which does not take these architecture names. Those
// builds keep the plain version only.
#pragma once

#if defined(__SANITIZE_THREAD__) || defined(__clang__)
#define EASY_TARGET_VERSIONS 0
#define EASY_TARGET_DEFAULT
#define EASY_TARGET_CLONES_AVX2
#else
#define EASY_TARGET_VERSIONS 1                         // 1: the AVX2/FMA versions exist
#define EASY_TARGET_DEFAULT [[gnu::target("default")]] // the plain version of a multiversioned function
#define EASY_TARGET_CLONES_AVX2 __attribute__((target_clones("avx2", "default")))
#endif
