#pragma once
// A long circuit moves through forms held in many small blocks (graph nodes,
// gates' lists) and in single arrays (gate lists, the program returned). The
// allocator keeps the pages of freed small blocks for later small blocks, and
// takes fresh pages for a large array, so that the two add up: a transpile
// of a long circuit hands the freed pages back between passes and while it
// writes its program.

#include <cstddef>

namespace Korvo3::freed_pages {

// Graphs of at least this many gates hand pages back; for smaller ones the
// pages are few and the call would cost more than it gives.
inline constexpr size_t kLargeGraph = size_t{1} << 15;

// A long graph written out as its program hands pages back this many times
// over the writing, and at most once in kLargeGraph / 4 nodes: the sooner the
// pages go, the less of the graph is held beside the program, but each call
// walks every block freed so far.
inline constexpr size_t kWritingSteps = 24;

void give_back();

}  // namespace Korvo3::freed_pages
