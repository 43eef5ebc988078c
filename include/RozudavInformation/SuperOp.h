#pragma once

#include "RozudavInformation/RozudavChannel.h"

namespace Korvo3::RozudavInformation {

// The channel as its superoperator S: vec(E(rho)) = S vec(rho), column
// stacking; S = sum_k conj(B_k) (x) A_k.
class SuperOp : public RozudavChannel {
 public:
  explicit SuperOp(const RozudavChannel& other);

  void from_kraus(const RozudavChannel& other);
  void from_choi(const RozudavChannel& other);
  void from_chi(const RozudavChannel& other);
  void from_ptm(const RozudavChannel& other);

  bool is_equal_with(const SuperOp& other) const { return RozudavChannel::is_equal_with(other); }
  DensityMatrix evolve(const State& state) const override;

 private:
  // from_choi; whether every element of the result is finite.
  bool take_choi(const RozudavChannel& other);
};

}  // namespace Korvo3::RozudavInformation
