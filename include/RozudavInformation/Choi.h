#pragma once

#include "RozudavInformation/RozudavChannel.h"

namespace Korvo3::RozudavInformation {

// The channel as its Choi matrix L = sum_k vec(A_k) vec(B_k)^dagger:
// L[a*d_out + b][c*d_out + e] is element (b, e) of the image of |a><c|.
class Choi : public RozudavChannel {
 public:
  explicit Choi(const RozudavChannel& other);

  void from_kraus(const RozudavChannel& other);
  void from_superop(const RozudavChannel& other);
  void from_chi(const RozudavChannel& other);
  void from_ptm(const RozudavChannel& other);

  bool is_equal_with(const Choi& other) const { return RozudavChannel::is_equal_with(other); }
  DensityMatrix evolve(const State& state) const override;

 private:
  // from_kraus and from_superop; whether every element of the result is finite.
  bool take_kraus(const RozudavChannel& other);
  bool take_superop(const RozudavChannel& other);
};

}  // namespace Korvo3::RozudavInformation
