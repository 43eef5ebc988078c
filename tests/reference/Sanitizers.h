#pragma once
// Whether the test program runs under AddressSanitizer (scripts/test.sh
// --sanitize): instrumented code runs many times slower, so the largest
// cases of a slow test are left to the plain build.

namespace reference {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderSanitizers = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUnderSanitizers = true;
#else
inline constexpr bool kUnderSanitizers = false;
#endif
#else
inline constexpr bool kUnderSanitizers = false;
#endif

}  // namespace reference
