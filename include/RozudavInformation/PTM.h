#pragma once

#include "RozudavInformation/RozudavChannel.h"

namespace Korvo3::RozudavInformation {

// The channel as its Pauli transfer matrix R(p, q) = 2^-n Tr(P_p E(P_q)):
// to_pauli of the superoperator.
class PTM : public RozudavChannel {
 public:
  explicit PTM(const RozudavChannel& other);

  void from_kraus(const RozudavChannel& other);
  void from_choi(const RozudavChannel& other);
  void from_superop(const RozudavChannel& other);
  void from_chi(const RozudavChannel& other);

  bool is_equal_with(const PTM& other) const { return RozudavChannel::is_equal_with(other); }
  DensityMatrix evolve(const State& state) const override;
};

}  // namespace Korvo3::RozudavInformation
