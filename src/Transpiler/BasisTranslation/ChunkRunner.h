#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

namespace Korvo3::detail {

// Runs body(0) .. body(count - 1) on at most the machine's hardware threads.
// Every chunk runs even when another fails; afterwards the exception of the
// lowest failing chunk is rethrown on the calling thread.
inline void run_chunks(size_t count, const std::function<void(size_t)>& body) {
  const size_t hardware = std::max<size_t>(1, std::thread::hardware_concurrency());
  const size_t workers = std::min(count, hardware);
  std::vector<std::exception_ptr> failures(count);
  auto work = [&](size_t first) {
    for (size_t chunk = first; chunk < count; chunk += workers) {
      try {
        body(chunk);
      } catch (...) {
        failures[chunk] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> threads;
  std::exception_ptr start_failure;
  for (size_t w = 1; w < workers; ++w) {
    try {
      threads.emplace_back(work, w);
    } catch (...) {
      start_failure = std::current_exception();
      break;
    }
  }
  if (!start_failure && workers > 0) work(0);
  for (std::thread& thread : threads) thread.join();
  if (start_failure) std::rethrow_exception(start_failure);
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace Korvo3::detail
