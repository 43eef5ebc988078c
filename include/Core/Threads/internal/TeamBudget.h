#pragma once
// GNU's OpenMP runtime keeps, for every thread that opens a parallel region,
// a pool of that team's other threads, idle between regions until the thread
// ends (a smaller team shrinks it, a team of one leaves it as it is). So a
// process whose many threads call the library (a server's pool of workers)
// would hold a team for each of them: 2,500 callers on four cores held
// 10,000 threads, and a thread the system refused (an address-space limit,
// a container's count of tasks) ended the process inside the runtime with
// "Thread creation failed", past any handler. Every team of the library
// (its loops, Eigen's products, OpenBLAS's calls, all sized by
// machine_team or product_team) draws on one budget of team threads for the
// whole process: a thread's pool counts from the team that made it until the
// thread ends or lets it go (before a fork); a team beyond the budget gets
// the threads its caller already holds, down to the calling thread alone.
// A pool grows only within what the system's caps leave at that moment
// (ThreadHeadroom.h: tasks under RLIMIT_NPROC and the cgroups' pids.max,
// address space under RLIMIT_AS), so no team of the library meets a refusal
// unless other processes of the user take more than the spare tasks at the
// moment a pool grows; a call that gets no team runs in its calling thread.

namespace Korvo3::parallel {

// Team threads (besides the threads that open the regions) the process's
// pools may hold in all: four per core the process may run on (its
// affinity, read again at every growth). A pool grows past what it holds
// only where the caps leave room for its new threads besides those the
// pools hold, counted twice: alive, and as threads the runtime may start
// again (a smaller team ends a pool's surplus threads, a larger one starts
// them anew without asking).
int team_thread_budget();

// Team threads the pools hold now, as counted.
int team_threads_held();

// The team the calling thread may open when `team` is asked for: `team`
// where its pool already holds team - 1 threads or the budget has room for
// the rest, else as many as its pool and the budget's room give (1: no
// region). The pool counts from here as holding what the team takes.
int budgeted_team(int team);

// The calling thread's pool has been let go (omp_pause_resource_all): its
// threads go back to the budget.
void pool_let_go();

}  // namespace Korvo3::parallel
