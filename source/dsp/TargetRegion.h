#pragma once

// A region of a source file compiled for a wider instruction set than the file's own flags
// (x86-64's SSE2 baseline): every function between the BEGIN and END lines carries the target,
// so it may use those instructions; such a function runs only after the processor check.
#define VANTREL_TARGET_REGION_PRAGMA(text) _Pragma (#text)
#if defined(__clang__)
#define VANTREL_TARGET_REGION_BEGIN(instructions) \
    VANTREL_TARGET_REGION_PRAGMA (clang attribute push (__attribute__ ((target (instructions))), apply_to = function))
#define VANTREL_TARGET_REGION_END _Pragma ("clang attribute pop")
#elif defined(__GNUC__)
#define VANTREL_TARGET_REGION_BEGIN(instructions) \
    _Pragma ("GCC push_options") VANTREL_TARGET_REGION_PRAGMA (GCC target (instructions))
#define VANTREL_TARGET_REGION_END _Pragma ("GCC pop_options")
#else
#define VANTREL_TARGET_REGION_BEGIN(instructions)
#define VANTREL_TARGET_REGION_END
#endif
