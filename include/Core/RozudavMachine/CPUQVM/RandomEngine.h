#pragma once

#include <cstdint>
#include <random>

namespace Korvo3 {

// A uniform draw in [begin, end) from the calling thread's 64-bit Mersenne
// Twister. Each thread's engine is seeded at its first draw from the clock
// mixed with a value unique to the thread, so concurrent machines never share
// or race on an engine; a child forked from the thread seeds it afresh
// before its first draw there, so forked workers draw streams of their own.
double random_generator19937(double begin, double end);

}  // namespace Korvo3
