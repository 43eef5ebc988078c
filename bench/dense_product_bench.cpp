// One dense complex route of the library, timed in this process: the
// median of --calls calls, in seconds, on one line. For
// bench/products_beside_numpy.py, which runs it beside NumPy's matmul; alone:
//
//   OMP_NUM_THREADS=4 taskset -c 4-7 build/bench/dense_product_bench
//       --kind matrix|kraus [--side N] [--calls C] [--eigen]
//
//   matrix  Matrix::matrix_multply_on_left of two random complex matrices
//           of side N
//   kraus   Kraus::evolve of two random N x N operators on a density matrix
//           of side N (four products)
//   --eigen the products on Eigen, as where the system's BLAS is missing
//
// The line also names the kernels of the BLAS (OPENBLAS_CORETYPE caps them:
// Haswell for AVX2, Sandybridge for AVX, Prescott for SSE3).

#include <Eigen/Core>
#include <chrono>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Median.h"
#include "RozudavInformation/DensityMatrix.h"
#include "RozudavInformation/Kraus.h"
#include "RozudavInformation/MatrixInterface.h"
#include "Utils/internal/BlasProduct.h"
#include "Utils/internal/Lapack.h"

namespace {

namespace ri = Korvo3::RozudavInformation;
using Dense = Eigen::MatrixXcd;
using CMatrix = ri::Matrix<std::complex<double>>;

template <class Call>
double median_seconds(int calls, Call&& call) {
  std::vector<double> seconds;
  for (int k = 0; k < calls; ++k) {
    const auto start = std::chrono::steady_clock::now();
    call();
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return bench_figures::median(seconds);
}

}  // namespace

int main(int argc, char** argv) {
  std::string kind = "matrix";
  Eigen::Index side = 1024;
  int calls = 3;
  bool eigen = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--kind" && i + 1 < argc) kind = argv[++i];
    else if (arg == "--side" && i + 1 < argc) side = std::atol(argv[++i]);
    else if (arg == "--calls" && i + 1 < argc) calls = std::atoi(argv[++i]);
    else if (arg == "--eigen") eigen = true;
    else {
      std::fprintf(stderr, "usage: %s --kind matrix|kraus [--side N] [--calls C] [--eigen]\n", argv[0]);
      return 2;
    }
  }
  Utils::lapack::set_blas_products(!eigen);
  std::srand(unsigned(side));
  double seconds = 0;
  if (kind == "matrix") {
    const CMatrix a{Dense(Dense::Random(side, side))}, b{Dense(Dense::Random(side, side))};
    a.matrix_multply_on_left(b);  // loads the BLAS
    seconds = median_seconds(calls, [&] {
      const CMatrix product = a.matrix_multply_on_left(b);
      asm volatile("" : : "r"(&product) : "memory");
    });
  } else if (kind == "kraus") {
    const ri::Kraus kraus(std::vector<Dense>{Dense::Random(side, side), Dense::Random(side, side)});
    const Dense g = Dense::Random(side, side);
    const Dense rho = g * g.adjoint() / (g * g.adjoint()).trace();
    const ri::DensityMatrix state(rho);
    kraus.evolve(state);
    seconds = median_seconds(calls, [&] {
      const ri::DensityMatrix image = kraus.evolve(state);
      asm volatile("" : : "r"(&image) : "memory");
    });
  } else {
    std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
    return 2;
  }
  const std::string kernels = eigen ? "eigen" : Utils::lapack::kernels();
  std::printf("%.6f %s\n", seconds, kernels.empty() ? "none" : kernels.c_str());
  return 0;
}
