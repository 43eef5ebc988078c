#include "ChildProcess.h"

#include <strings.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include "Core/Threads/internal/MemoryLeft.h"

namespace engine_test {

pid_t start_child(const std::function<bool()>& check) {
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    bool passed = false;
    try {
      passed = check();
    } catch (...) {
    }
    _exit(passed ? 0 : 1);
  }
  if (child > 0) setpgid(child, child);  // either side may get there first
  return child;
}

std::string wait_for_child(pid_t child, std::chrono::steady_clock::time_point deadline, int seconds) {
  if (child < 0) return "failed: no fork";
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-child, SIGKILL);
      waitpid(child, &status, 0);
      return "killed by its time limit of " + std::to_string(seconds) + " s";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "passed" : "failed";
}

std::string run_in_child(const std::function<bool()>& check, int seconds) {
  const pid_t child = start_child(check);
  return wait_for_child(child, std::chrono::steady_clock::now() + std::chrono::seconds(seconds), seconds);
}

std::optional<std::string> rerun_with_passive_waits(int seconds) {
  const char* const policy = std::getenv("OMP_WAIT_POLICY");
  if (policy != nullptr && strcasecmp(policy, "passive") == 0) return std::nullopt;
  const testing::TestInfo* const test = testing::UnitTest::GetInstance()->current_test_info();
  if (test == nullptr) return "failed: no running test";
  // Everything the child needs is made before the fork: it only execs.
  const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  char log_name[] = "/tmp/korvo_passive_waits_XXXXXX";
  const int log = mkstemp(log_name);
  if (log < 0) return "failed: no log file";
  unlink(log_name);
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable)
    if (std::strncmp(*variable, "OMP_WAIT_POLICY=", 16) != 0) environment.emplace_back(*variable);
  environment.emplace_back("OMP_WAIT_POLICY=passive");
  std::vector<char*> pointers;
  for (std::string& variable : environment) pointers.push_back(variable.data());
  pointers.push_back(nullptr);
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    dup2(log, STDOUT_FILENO);
    const char* const program = "/proc/self/exe";
    execle(program, program, filter.c_str(), static_cast<char*>(nullptr), pointers.data());
    _exit(127);
  }
  if (child > 0) setpgid(child, child);
  const std::string outcome =
      wait_for_child(child, std::chrono::steady_clock::now() + std::chrono::seconds(seconds), seconds);
  // The child's report, here where the test's output is read.
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = pread(log, buffer, sizeof buffer, off_t(text.size()))) > 0;) text.append(buffer, size_t(got));
  close(log);
  std::cout << "run again with OMP_WAIT_POLICY=passive:\n" << text << std::flush;
  if (outcome == "passed" && text.find("[  SKIPPED ]") != std::string::npos) return "skipped";
  return outcome;
}

size_t mapped_bytes() {
  std::FILE* const file = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (file == nullptr) return 0;
  if (std::fscanf(file, "%lu", &pages) != 1) pages = 0;
  std::fclose(file);
  return size_t(pages) * size_t(sysconf(_SC_PAGESIZE));
}

void settle_allocator() {
  // Blocks from 1 MiB on are mapped each time they are made and unmapped as
  // they are freed, so each counts against a limit as it is made rather than
  // being cut from free heap the parent left, which varies from run to run.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // One arena for every thread: a team, whose size follows the load, then
  // reserves no 64 MiB arena per thread.
  mallopt(M_ARENA_MAX, 1);
  // The free top of the heap given back, so that what is mapped is read
  // without it.
  malloc_trim(0);
}

void read_limits_afresh() {
  // A reading the account took before the limit changed grants requests far
  // below it for some milliseconds; the next ones count from this reading.
  Korvo3::parallel::MemoryAccount& account = Korvo3::parallel::process_memory_account();
  account.left(Korvo3::parallel::MemoryAccount::Reach::allocate);
  account.left(Korvo3::parallel::MemoryAccount::Reach::touch);
}

bool cap_address_space(size_t more) {
  settle_allocator();
  // Made before the cap, its own few allocations counted as mapped.
  Korvo3::parallel::process_memory_account();
  const rlim_t cap = mapped_bytes() + more;
  const rlimit limit{cap, cap};
  if (setrlimit(RLIMIT_AS, &limit) != 0) return false;
  read_limits_afresh();
  return true;
}

}  // namespace engine_test
