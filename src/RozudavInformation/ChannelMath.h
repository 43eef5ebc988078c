#pragma once
// Dense channel arithmetic shared by the five representations. Conventions:
// rho -> sum_k A_k rho B_k^dagger (B = A when the right list is not paired),
// Choi index (input)*d_out + (output), column-stacking vectorisation.

#include <algorithm>
#include <complex>
#include <cstddef>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "ProductByColumns.h"
#include "RozudavInformation/DensityMatrix.h"
#include "RozudavInformation/MatrixInterface.h"
#include "RozudavInformation/State.h"
#include "Utils/internal/LazyText.h"
#include "Utils/internal/MeasuredMatrix.h"

namespace Korvo3::RozudavInformation::channel_math {

using Dense = Eigen::MatrixXcd;
using OperatorList = std::vector<Matrix<std::complex<double>>>;

// The right partner of each left operator: the right list when it is exactly
// as long, otherwise the left list itself.
const OperatorList& partners(const OperatorList& left, const OperatorList& right);

// Where `finite` is given, it is set to whether every element of the result
// is finite, read as each column is written: the conversion then needs no
// pass of its own over the result.

// sum_k vec(A_k) vec(B_k)^dagger
Dense choi_from_kraus(const OperatorList& left, const OperatorList& right, size_t d_in, size_t d_out,
                      bool* finite = nullptr);
// sum_k conj(B_k) (x) A_k, acting on column-stacked density matrices
Dense superop_from_kraus(const OperatorList& left, const OperatorList& right, size_t d_in, size_t d_out);
// The two reshuffles, element for element the Reshuffle's.
Dense superop_from_choi(const Dense& choi, size_t d_in, size_t d_out, bool* finite = nullptr);
Dense choi_from_superop(const Dense& superop, size_t d_in, size_t d_out, bool* finite = nullptr);

// std::range_error when an element of `values` is NaN or infinite, in the
// words "<what> is not finite: element (r, c) is (x+yj); ...": channels and
// states of finite values can still overflow on the way. `what` is a text,
// or a callable that builds it only then.
void refuse_first_not_finite(const Dense& values, const std::string& what);
template <class What>
void require_finite(const Dense& values, const What& what) {
  if (!values.allFinite()) refuse_first_not_finite(values, text_of(what));
}

// A rows x cols matrix whose elements the caller writes, asked of the memory
// account first and written in checked stretches (measured_matrix);
// refused, the text names `what` and its shape.
Dense fresh_result(Eigen::Index rows, Eigen::Index cols, const char* what);
// The same for a writer of every element, which may be left its pages
// (measured_for_writer): the grant is let go once it is done.
GrantedMatrix<Dense> fresh_for_writer(Eigen::Index rows, Eigen::Index cols, FirstWriter writer, const char* what);

// The state's density matrix after the checks every evolve makes: the input
// dimension must be 2^(qubits of the state) (`dimension_error` otherwise) and
// the density matrix d_in square. Read in place where the state is a density
// matrix (a copy of 16 MB at ten qubits is a pass of its own), made once as
// the outer product of a state vector; the state must outlive it.
class InputDensity {
 public:
  InputDensity(const State& state, size_t d_in, const char* dimension_error);
  const Dense& elements() const { return *m_elements; }

 private:
  Dense m_made;
  const Dense* m_elements = &m_made;
};

// un-vec(S vec(rho)) as a DensityMatrix on the qubits log2(d_out)-1 .. 0;
// `operation` names the evolve in the error of a result that is not finite.
DensityMatrix apply_superop(const Dense& superop, const Dense& rho, size_t d_out, const char* operation);
DensityMatrix density_on_output(const Dense& elements, const char* operation);
// The same, the elements taken over, not copied.
DensityMatrix density_on_output(Dense&& elements, const char* operation);

}  // namespace Korvo3::RozudavInformation::channel_math
