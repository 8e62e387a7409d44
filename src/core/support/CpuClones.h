#pragma once
// KESTREL_CPU_CLONES: compiles a hot function once per processor level
// (x86-64-v4, v3 and the baseline); the loader picks the best at start-up.
//
// The pick runs in an ifunc resolver before any sanitizer runtime has
// started, which ThreadSanitizer cannot survive; the sanitizer builds
// (KESTREL_NO_CPU_CLONES, set by CMake) get the plain baseline function.
#if defined(KESTREL_NO_CPU_CLONES) || !defined(__x86_64__)
#define KESTREL_CPU_CLONES
#else
#define KESTREL_CPU_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#endif
