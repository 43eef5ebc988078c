#pragma once
// A large buffer's pages written a stretch at a time, each stretch only where
// what is left still holds the rest. The kernel charges a page to a memory
// cgroup when it is first written, so processes under one cgroup that were
// granted the same room at once see each other's pages only as they are
// written: those that no longer fit stop before the limit kills them, where
// their stretches in flight fit the spare.

#include <cstddef>
#include <functional>
#include <optional>

#include "Core/Threads/internal/MemoryLeft.h"

namespace Korvo3 {

inline constexpr size_t kConfirmedStretch = size_t{32} << 20;
inline constexpr size_t kConfirmedSpare = size_t{64} << 20;

// Writes a byte of every page of [data, data + bytes) on `team` threads,
// kConfirmedStretch bytes at a time. `grant` holds the bytes asked for the
// buffer; before each stretch past the first it is given back and what is
// left to write asked again beside kConfirmedSpare. Where that no longer
// fits, stops and returns what was left: the caller frees the buffer and
// refuses it. A byte of each page is zero afterwards: the buffer's
// contents are to be written after. `between`, where given, runs on the
// calling thread before each stretch past the first, so that a caller can
// end a long write there (a Python caller looks at its signals); whatever
// it throws leaves the buffer to the caller, as a refusal does.
std::optional<size_t> write_pages_in_stretches(void* data, size_t bytes, parallel::MemoryGrant& grant, int team,
                                               const std::function<void()>& between = {});

// Whether a buffer of `bytes` just granted may have its pages written by
// whatever first writes all of it (a product, a copy) instead, the grant held
// until then: where it is one stretch and needs no writers' turn,
// write_pages_in_stretches only writes them, with no check of its own, and
// the pages written twice (once here, once by the writer) cost a pass over
// memory that the buffer's writer does not need.
bool pages_left_to_writer(size_t bytes);

}  // namespace Korvo3
