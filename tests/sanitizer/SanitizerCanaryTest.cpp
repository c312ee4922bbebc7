// Built only with VANTREL_SANITIZER_CANARY=ON, never in the suite. Every check below holds, so
// the test passes unless the sanitizer's report ends it: under -fsanitize=undefined it must fail
// with "runtime error: signed integer overflow" in its output.

#include <gtest/gtest.h>

#include <climits>

TEST (SanitizerCanary, UndefinedBehaviourFailsTheTest)
{
    volatile int largest = INT_MAX; // volatile: the compiler cannot fold or drop the overflow
    const int wrapped = largest + 1;
    EXPECT_NE (wrapped, 0);
}
