#pragma once
// The threads that run the library's teams, for the load watch (CoreLoad.h),
// which reads how long our threads ran and waited for their cores. Reading
// every thread of the process costs a file per thread: 8,000 idle threads of
// a server or a large pool made each sample take a quarter of a second, while
// idle threads say nothing about the share that other work leaves ours. Each
// thread that enters a team region is listed here at its first one; the
// sample reads the threads that are in a team or left one recently.

#include <cstdint>
#include <vector>

namespace Korvo3::parallel {

// Marks the calling thread as running a team's work while it lives.
class TeamMember {
 public:
  TeamMember();
  ~TeamMember();
  TeamMember(const TeamMember&) = delete;
  TeamMember& operator=(const TeamMember&) = delete;

  struct Record;  // the thread's entry in the list, made at its first team

 private:
  Record* m_record;
};

// The kernel ids of the threads of this process that are in a team now, or
// left one no more than `horizon_ns` before `now` (steady_ns), ascending.
std::vector<int> recent_team_threads(int64_t now, int64_t horizon_ns);

}  // namespace Korvo3::parallel
