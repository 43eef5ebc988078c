#pragma once
// For tests: whether pages_left_to_writer (WrittenInStretches.h) may leave a
// buffer's pages to its writer at all. Off, every measured buffer has its
// pages written in checked stretches, as before the writers took them: the
// two roads can then be compared bit for bit.

namespace Korvo3 {

void leave_pages_to_writers_for_tests(bool on);

}  // namespace Korvo3
