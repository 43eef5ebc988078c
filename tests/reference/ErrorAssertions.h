#pragma once

#include <exception>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace reference {

// Runs `call`, expecting an exception of type E whose text is exactly `text`.
template <typename E>
void expect_error(const std::function<void()>& call, const std::string& text) {
  try {
    call();
    ADD_FAILURE() << "no exception, expected: " << text;
  } catch (const E& e) {
    EXPECT_EQ(std::string(e.what()), text);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "wrong exception type: " << e.what();
  }
}

// The text of whatever std::exception `call` throws, or "no exception".
template <class F>
std::string error_text(F&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no exception";
}

// The text of the E that `call` throws; another exception's text behind
// "another exception: ", or "no exception".
template <class E, class F>
std::string error_text_of(F&& call) {
  try {
    call();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("another exception: ") + e.what();
  }
  return "no exception";
}

}  // namespace reference
