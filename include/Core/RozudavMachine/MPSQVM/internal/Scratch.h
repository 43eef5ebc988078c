#pragma once
// Buffers a thread keeps between the chain's steps, so that a gate or a noise
// node on sites that keep their shapes allocates nothing: an assignment of
// the same size keeps a matrix's memory, and new sites made here are swapped
// into the chain, whose old ones then serve the next step. Those grown past
// kKeptScratchEntries complex entries are let go after use: one large bond
// must not hold its memory for the rest of the thread's life. The buffers
// live on the heap (parallel::first_use), not in thread-local storage.
// Includes Eigen: keep it out of widely used headers.

#include <array>
#include <cstddef>
#include <vector>

#include "Core/RozudavMachine/MPSQVM/MPSTensor.h"
#include "Core/RozudavMachine/MPSQVM/internal/ThinSvd.h"

namespace Korvo3::internal {

inline constexpr Eigen::Index kKeptScratchEntries = 4096;

// The block and factors of a split, kept per shape of block.
struct SplitWork {
  Eigen::Index rows = -1, cols = -1;
  Eigen::MatrixXcd block;
  ThinSvd svd;
};

// Each member serves one step, none of which runs inside another's use of
// the same member.
struct MpsScratch {
  MPS_Tensor read_site;                            // read-outs of one site
  MPS_Tensor density_site;                         // QStateMPS::qubit_density's site,
  const void* density_chain = nullptr;             // read from this chain
  size_t density_position = 0;                     // at this position
  MPS_Tensor total_site;                           // the chain's total probability
  MPS_Tensor unitary_site;                         // a one-site unitary
  MPS_Tensor a, b, pair, new_left, new_right;      // a two-site split
  SchmidtVector lambda;                            // its Schmidt vector
  std::vector<MPSMatrix> spare;                    // MPS_Tensor::apply_matrix
  MPSMatrix product;                               // the unitarity check
  MPSMatrix gate;                                  // a noise node's scaled operator
  MPSMatrix named_gate;                            // a one- or two-qubit gate's matrix
  Eigen::MatrixXcd v_adjoint;                      // sites_from_factors
  std::array<SplitWork, 8> split_work;             // decompose_counting, by shape
  size_t next_split_work = 0;
};

// The calling thread's buffers.
MpsScratch& mps_scratch();

template <class Matrix>
void release_if_large(Matrix& m) {
  if (m.size() > kKeptScratchEntries) Matrix().swap(m);
}

inline void release_if_large(std::vector<MPSMatrix>& matrices) {
  Eigen::Index entries = 0;
  for (const auto& m : matrices) entries += m.size();
  if (entries > kKeptScratchEntries) std::vector<MPSMatrix>().swap(matrices);
}

inline void release_if_large(MPS_Tensor& tensor) { release_if_large(tensor.m_data); }

}  // namespace Korvo3::internal
