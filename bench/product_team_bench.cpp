// Coarse dense products beside busy neighbours, each way of sizing and
// sharing the team side by side in one process, in a shuffled order:
//
//   matrix512, matrix1024  Matrix::matrix_multply_on_left of two random
//                          complex matrices of that side
//   kraus512               Kraus::evolve of two random 512 x 512 operators on
//                          a 9-qubit density matrix (four products)
//   gram1024               the Gram product behind Matrix::L2 of a random
//                          1024 x 1024 matrix, on the system's BLAS (its
//                          fixed ways are the BLAS's own even split)
//
//   1, 2, 3, 4  Eigen's even split on a fixed team (what OMP_NUM_THREADS=k
//               gave before the blocks); best = the fastest of the four
//   watched     Eigen's even split on the load-watched team (machine_team,
//               as at 3400e22)
//   old         Eigen's even split on every allowed core whatever the load
//               (the rule of 0a93578 to 7bb8a1f, the "old" build)
//   even        Eigen's even split on product_team's team for an even
//               split (the rule a BLAS called by the library gets): the free
//               cores while more than half are free, else every allowed core
//   b1 .. b4    the library's call on a fixed team (the load watch off):
//               its tiles on the BLAS taken in turn by that many threads;
//               best BLAS = the fastest of the four
//   new         the library as built: tiles on the system's BLAS taken in
//               turn on every allowed core (team_product; blocks of columns
//               of Eigen's product where the BLAS is missing)
//
// The old ways of kraus512 are its four Eigen products as 7bb8a1f ran them
// (one block of columns each at this size), under the team named; new is the
// library's own call, which also copies the state in and the result out.
//
// Busy loops are child processes that spin (started and ended here, by
// their process ids); they inherit this program's CPUs, so run it pinned:
//
//   taskset -c 4-7 build/bench/product_team_bench [--rounds R] [--calls C]
//       [--loops 0,1,2,3] [--kinds matrix512,matrix1024,kraus512,gram1024]
//
// For each number of loops the table gives, per kind, the medians over the
// rounds of each way's median call (ms), and the medians (with ranges) of
// each round's ratios new / best fixed team, new / old and even / best fixed.
//
// Measured on the 8-core machine, cores 4-7 quiet (other work on 0-3), 5
// rounds of 2 calls:
//
//   kind        loops  best fixed  old     even    new     new/best fixed     new/old
//   matrix512   0       59.8 (4)    55.0    56.4    49.3   0.82 (0.72-1.13)   1.07 (0.76-1.21)
//   matrix1024  0      442.5 (4)   453.3   434.2   449.7   0.99 (0.86-1.21)   1.01 (0.67-1.06)
//   kraus512    0      224.7 (4)   252.7   236.7   213.6   0.95 (0.90-1.07)   0.84 (0.79-1.03)
//   gram1024    0      262.5 (4)   261.1   240.2   236.8   1.08 (0.71-1.27)   0.94 (0.90-1.52)
//   matrix512   1       64.5 (3)    85.4    52.4    66.5   1.05 (0.88-1.21)   0.78 (0.67-0.86)
//   matrix1024  1      575.6 (3)   662.2   549.3   487.7   0.95 (0.66-1.13)   0.83 (0.62-0.88)
//   kraus512    1      306.7 (3)   385.8   318.4   279.9   0.91 (0.83-1.17)   0.72 (0.59-0.83)
//   gram1024    1      302.6 (3)   369.1   342.4   293.0   0.97 (0.89-1.12)   0.78 (0.70-0.85)
//   matrix512   2       84.5 (2)   111.0    95.1    81.7   1.11 (0.74-1.27)   0.87 (0.70-1.15)
//   matrix1024  2      782.9 (4)   704.3   878.4   702.4   0.91 (0.85-1.07)   0.91 (0.85-1.00)
//   kraus512    2      380.1 (2)   419.7   400.8   314.9   0.90 (0.68-0.99)   0.82 (0.67-0.86)
//   gram1024    2      440.3 (2)   439.1   470.6   407.1   0.86 (0.76-0.93)   0.86 (0.70-1.01)
//   matrix512   3      115.3 (4)   118.0   118.6   109.4   1.06 (0.73-1.32)   0.84 (0.71-1.36)
//   matrix1024  3      865.0 (4)   816.1   820.0   859.3   1.02 (0.86-1.18)   1.05 (0.80-1.23)
//   kraus512    3      459.3 (4)   451.4   484.0   394.3   0.86 (0.79-0.96)   0.94 (0.70-1.03)
//   gram1024    3      466.4 (4)   474.0   426.9   394.0   1.04 (0.80-1.11)   1.11 (0.68-1.12)
//
// (ms; best fixed is the lowest median of the four fixed teams, its team in
// brackets; the ratios are each round's.) Before the last blocks were cut
// into pieces of rows, a thread on a shared core that took a whole block
// last held the product up by up to that block's time: 1.16-1.57 times
// the best fixed team beside three loops, 1.24 beside one (side 512).
// Where the ways ran in a fixed order, a way inherited where the one before
// it left the busy loops, which moved its median by a quarter.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Eigen/Core>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Core/Threads/internal/CpuQuota.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Median.h"
#include "RozudavInformation/DensityMatrix.h"
#include "RozudavInformation/Kraus.h"
#include "RozudavInformation/MatrixInterface.h"
#include "RozudavInformation/ProductByColumns.h"
#include "Utils/internal/Lapack.h"

namespace {

namespace parallel = Korvo3::parallel;
namespace ri = Korvo3::RozudavInformation;
using Dense = Eigen::MatrixXcd;
using CMatrix = ri::Matrix<std::complex<double>>;
using bench_figures::median;

std::vector<pid_t> start_busy_loops(int count) {
  std::vector<pid_t> loops;
  for (int i = 0; i < count; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (;;) asm volatile("");
    }
    if (child > 0) loops.push_back(child);
  }
  return loops;
}

void stop_busy_loops(const std::vector<pid_t>& loops) {
  for (const pid_t child : loops) kill(child, SIGKILL);
  for (const pid_t child : loops) waitpid(child, nullptr, 0);
}

// The team each old way puts Eigen's product on; 0 for the library's own call.
int old_team(const std::string& way) {
  const int asked = omp_get_max_threads();
  if (way == "watched") return parallel::machine_team(asked);
  if (way == "even") return parallel::product_team(asked, parallel::DenseWork::product(512, 512, 512));
  if (way == "old")
    return std::min({asked, parallel::usable_cores(), parallel::cpu_quota_cores().value_or(asked)});
  if (way == "new") return 0;
  return std::min(asked, std::stoi(way));
}

struct Kind {
  std::string name;
  std::function<void(int team)> call;  // team 0: the library's own call
};

Kind matrix_kind(Eigen::Index n) {
  std::srand(unsigned(n));
  auto a = std::make_shared<CMatrix>(Dense(Dense::Random(n, n)));
  auto b = std::make_shared<CMatrix>(Dense(Dense::Random(n, n)));
  auto c = std::make_shared<Dense>(n, n);
  return {"matrix" + std::to_string(n), [a, b, c](int team) {
            if (team == 0) {
              const CMatrix product = a->matrix_multply_on_left(*b);
              asm volatile("" : : "r"(&product) : "memory");
              return;
            }
            const parallel::TeamCap cap(team);
            c->noalias() = a->dense() * b->dense();
          }};
}

// The Gram matrix a^H a of a 1024 x 1024 matrix, the product behind
// Matrix::L2, on the system's BLAS: the old ways make the BLAS's own calls
// (one per block of columns, as gram_by_columns made them before the
// pieces) under the team named; new is the library's call.
Kind gram_kind() {
  constexpr int n = 1024;
  std::srand(11);
  auto a = std::make_shared<Dense>(Dense::Random(n, n));
  auto c = std::make_shared<Dense>(n, n);
  return {"gram1024", [a, c](int team) {
            if (team == 0) {
              const Dense gram = ri::gram_by_columns(*a);
              asm volatile("" : : "r"(gram.data()) : "memory");
              return;
            }
            const parallel::TeamCap cap(team);
            const Utils::lapack::Routines& call = Utils::lapack::routines();
            const std::complex<double> one(1), zero(0);
            const int side = n, block = int(ri::columns_per_checkpoint(double(n) * n / 2));
            for (int first = 0; first < side; first += block) {
              const int width = std::min(block, side - first), rows = side - first;
              call.zgemm("C", "N", &rows, &width, &side, &one, a->data() + Eigen::Index(first) * side, &side,
                         a->data() + Eigen::Index(first) * side, &side, &zero, &(*c)(first, first), &side, 1, 1);
            }
          }};
}

Kind kraus_kind() {
  constexpr Eigen::Index n = 512;
  std::srand(9);
  auto ops = std::make_shared<std::vector<Dense>>(std::vector<Dense>{Dense::Random(n, n), Dense::Random(n, n)});
  auto kraus = std::make_shared<ri::Kraus>(*ops);
  const Dense g = Dense::Random(n, n);
  const Dense rho_dense = g * g.adjoint() / (g * g.adjoint()).trace();
  auto rho = std::make_shared<ri::DensityMatrix>(rho_dense);
  auto rho_copy = std::make_shared<Dense>(rho_dense);
  return {"kraus512", [ops, kraus, rho, rho_copy](int team) {
            if (team == 0) {
              const ri::DensityMatrix image = kraus->evolve(*rho);
              asm volatile("" : : "r"(&image) : "memory");
              return;
            }
            const parallel::TeamCap cap(team);
            Dense image = Dense::Zero(n, n);
            for (const Dense& k : *ops) {
              const Dense left = k * *rho_copy;
              image += left * k.adjoint();
            }
            asm volatile("" : : "r"(image.data()) : "memory");
          }};
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream stream(text);
  for (std::string item; std::getline(stream, item, ',');) items.push_back(item);
  return items;
}

std::string spread(const std::vector<double>& values) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", median(values), *std::min_element(values.begin(), values.end()),
                *std::max_element(values.begin(), values.end()));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7, calls = 5;
  std::string loop_counts = "0,1,2,3", kind_names = "matrix512,matrix1024,kraus512,gram1024";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--rounds") rounds = std::stoi(value);
    if (flag == "--calls") calls = std::stoi(value);
    if (flag == "--loops") loop_counts = value;
    if (flag == "--kinds") kind_names = value;
  }
  std::vector<Kind> kinds;
  for (const std::string& name : split(kind_names)) {
    if (name == "matrix512") kinds.push_back(matrix_kind(512));
    if (name == "matrix1024") kinds.push_back(matrix_kind(1024));
    if (name == "kraus512") kinds.push_back(kraus_kind());
    if (name == "gram1024") kinds.push_back(gram_kind());
  }
  const std::vector<std::string> ways = {"1", "2", "3", "4", "b1", "b2", "b3", "b4", "watched", "old", "even", "new"};
  std::printf("cores %d, OpenMP threads %d, %d rounds of %d calls\n\n", parallel::usable_cores(),
              omp_get_max_threads(), rounds, calls);
  std::printf("| kind | busy loops | 1 | 2 | 3 | 4 | b1 | b2 | b3 | b4 | watched | old | even | new | new / best fixed | "
              "new / best BLAS | new / old | even / best fixed |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const std::string& count : split(loop_counts)) {
    const std::vector<pid_t> loops = start_busy_loops(std::stoi(count));
    usleep(500'000);
    // times[kind][way][round]: the round's median call, ms
    std::map<std::string, std::map<std::string, std::vector<double>>> times;
    // Each round takes the ways in an order of its own: a way that always
    // followed the same one would inherit where the scheduler left the busy
    // loops, which moved a way's median by a quarter.
    std::mt19937 shuffler(7);
    for (int r = 0; r < rounds; ++r)
      for (const Kind& kind : kinds) {
        std::vector<std::string> order = ways;
        std::shuffle(order.begin(), order.end(), shuffler);
        for (const std::string& way : order) {
          std::vector<double> each;
          for (int c = 0; c <= calls; ++c) {
            const int64_t start = parallel::steady_ns();
            if (way[0] == 'b') {
              const parallel::TeamRules rules = parallel::team_rules();
              parallel::set_team_rules({rules.break_even, false});
              const parallel::TeamCap cap(std::stoi(way.substr(1)));
              kind.call(0);
              parallel::set_team_rules(rules);
            } else {
              kind.call(old_team(way));
            }
            if (c > 0) each.push_back(double(parallel::steady_ns() - start) / 1e6);
          }
          times[kind.name][way].push_back(median(each));
        }
      }
    stop_busy_loops(loops);
    for (const Kind& kind : kinds) {
      auto& t = times[kind.name];
      std::vector<double> to_best, to_blas, to_old, even_to_best;
      for (int r = 0; r < rounds; ++r) {
        const double best = std::min({t["1"][r], t["2"][r], t["3"][r], t["4"][r]});
        to_best.push_back(t["new"][r] / best);
        to_blas.push_back(t["new"][r] / std::min({t["b1"][r], t["b2"][r], t["b3"][r], t["b4"][r]}));
        to_old.push_back(t["new"][r] / t["old"][r]);
        even_to_best.push_back(t["even"][r] / best);
      }
      std::printf("| %s | %s |", kind.name.c_str(), count.c_str());
      for (const std::string& way : ways) std::printf(" %.1f |", median(t[way]));
      std::printf(" %s | %s | %s | %s |\n", spread(to_best).c_str(), spread(to_blas).c_str(), spread(to_old).c_str(),
                  spread(even_to_best).c_str());
    }
    std::fflush(stdout);
  }
}
