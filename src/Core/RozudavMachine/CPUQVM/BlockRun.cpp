/*
 * Applies a list of one- and two-qubit gates to a state vector one block of 2^kBlockQubits
 * consecutive amplitudes at a time: a block gets the whole list, in order, before its thread moves
 * on to the next. This works because gates on qubits below kBlockQubits never mix amplitudes of
 * different blocks. The two predicates state which gates and weights qualify; run_in_blocks does
 * not check again, so callers must ask them first.
 */
#include "Core/RozudavMachine/CPUQVM/internal/BlockRun.h"

#include <algorithm>
#include <optional>

#include "Core/Threads/internal/ParallelLoop.h"
#include "EngineKernels.h"

namespace Korvo3::engine {

namespace {
// True for an empty list, so a gate without controls passes.
bool low(const std::vector<size_t>& qubits) {
  return std::all_of(qubits.begin(), qubits.end(), [](size_t q) { return q < kBlockQubits; });
}
}  // namespace

bool gate_fits_block_run(size_t qubits, const BlockGate& gate) {
  const size_t k = gate.targets.size();
  if (qubits <= kBlockQubits || k == 0 || k > 2 || !low(gate.targets) || !low(gate.controls)) return false;
  const KindUse use = k == 1 ? single_kind_use(gate.type) : double_kind_use(gate.type);
  if (use == KindUse::unsupported || (k == 2 && gate.targets[0] == gate.targets[1])) return false;
  for (size_t c : gate.controls)
    if (std::find(gate.targets.begin(), gate.targets.end(), c) != gate.targets.end()) return false;
  // Other kinds must bring a full matrix: 4 entries for one target, 16 for two.
  return use == KindUse::named || use == KindUse::nothing || (gate.matrix && gate.matrix->size() == (k == 1 ? 4u : 16u));
}

bool weight_fits_block_run(size_t qubits, const std::vector<size_t>& weight_qubits) {
  const size_t k = weight_qubits.size();
  return qubits > kBlockQubits && (k == 1 || (k == 2 && weight_qubits[0] != weight_qubits[1])) && low(weight_qubits);
}

double run_in_blocks(std::complex<double>* amps, size_t qubits, const std::vector<BlockGate>& gates,
                     const std::vector<size_t>& weight_qubits, const std::vector<std::complex<double>>* weight) {
  // A block's groups of a two-qubit weight fill whole chunks.
  static_assert(((uint64_t{1} << (kBlockQubits - 2)) % parallel::kReduceChunk) == 0);
  const uint64_t block = uint64_t{1} << kBlockQubits;
  // Needs qubits >= kBlockQubits, or the shift count wraps; three qubits more give 8 blocks.
  const uint64_t blocks = uint64_t{1} << (qubits - kBlockQubits);
  // transformed_norm sums reduce's chunks of groups in chunk order; a block
  // holds whole chunks (its groups are consecutive, as the weight's qubits
  // are below the block's), so the chunks' sums are kept to be added so.
  std::optional<TransformedNorm<double>> norm;
  uint64_t chunks_per_block = 0;
  std::vector<double> chunks;
  if (weight) {
    norm.emplace(ConstStateView<double>{amps, qubits}, weight_qubits, *weight);
    // Two weight qubits leave block / 4 groups, one leaves block / 2; both divide evenly by
    // kReduceChunk.
    chunks_per_block = (block >> weight_qubits.size()) / parallel::kReduceChunk;
    chunks.assign(blocks * chunks_per_block, 0.0);
  }
  parallel::for_range(blocks, parallel::team(parallel::Work::gate, uint64_t{1} << qubits),
                      [&](uint64_t first, uint64_t last, int) {
                        for (uint64_t b = first; b < last; ++b) {
                          // Each block poses as a whole state of kBlockQubits qubits, so the
                          // gates' qubit numbers hold unchanged.
                          const StateView<double> view{amps + b * block, kBlockQubits};
                          for (const BlockGate& g : gates) {
                            if (g.targets.size() == 1)
                              route_single(view, g.targets[0], g.controls, *g.matrix, g.dagger, g.type);
                            else
                              route_double(view, g.targets[0], g.targets[1], g.controls, *g.matrix, g.dagger, g.type);
                          }
                          // Block b writes only its own chunks_per_block slots, so threads need no
                          // lock.
                          if (norm)
                            norm->chunk_sums(b * chunks_per_block, chunks_per_block, chunks.data() + b * chunks_per_block);
                        }
                      });
  // Added serially, as floating-point sums depend on order; without a weight the result is 0.
  double total = 0;
  for (double part : chunks) total += part;
  return total;
}

}  // namespace Korvo3::engine
