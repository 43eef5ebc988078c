#pragma once

#include "RozudavInformation/RozudavChannel.h"

namespace Korvo3::RozudavInformation {

// The channel as its chi matrix: to_pauli of the Choi matrix, so that
// rho -> 2^-n sum_{k,l} chi(k, l) P_k rho P_l^dagger.
class Chi : public RozudavChannel {
 public:
  explicit Chi(const RozudavChannel& other);

  void from_kraus(const RozudavChannel& other);
  void from_choi(const RozudavChannel& other);
  void from_superop(const RozudavChannel& other);
  void from_ptm(const RozudavChannel& other);

  bool is_equal_with(const Chi& other) const { return RozudavChannel::is_equal_with(other); }
  DensityMatrix evolve(const State& state) const override;
};

}  // namespace Korvo3::RozudavInformation
