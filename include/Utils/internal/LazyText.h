#pragma once
// The text of an error, given as the text itself or as a callable that
// builds it: a check that passes on a small call then builds no text.

#include <string>
#include <type_traits>

namespace Korvo3 {

template <class Text>
std::string text_of(const Text& text) {
  if constexpr (std::is_invocable_r_v<std::string, const Text&>)
    return text();
  else
    return std::string(text);
}

}  // namespace Korvo3
