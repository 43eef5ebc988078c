#pragma once

#include <string>
#include <vector>

#include "RozudavInformation/RozudavChannel.h"

namespace Korvo3::RozudavInformation {

// The channel as Kraus operators: rho -> sum_k A_k rho B_k^dagger for the
// left list A and the right list B (each A_k with itself when the right list
// is not as long as the left one). Every operator is d_out x d_in.
class Kraus : public RozudavChannel {
 public:
  enum POS : int { LEFT = 0, RIGHT = 1 };

  // The empty channel: no operators, both dimensions 0.
  Kraus();
  // An operator without rows or columns is refused by every constructor.
  explicit Kraus(const Eigen::MatrixXcd& op);
  explicit Kraus(const CMatrix& op);
  // Operators of another size than the first are refused, as is a right list
  // of another (non-zero) length than the left one.
  explicit Kraus(const std::vector<Eigen::MatrixXcd>& left);
  Kraus(const std::vector<Eigen::MatrixXcd>& left, const std::vector<Eigen::MatrixXcd>& right);
  explicit Kraus(const std::vector<CMatrix>& left);
  Kraus(const std::vector<CMatrix>& left, const std::vector<CMatrix>& right);
  explicit Kraus(const RozudavChannel& other);

  const std::vector<CMatrix>& left() const { return m_left; }
  const std::vector<CMatrix>& right() const { return m_right; }

  // Both raise when the operator's size differs from the channel's (once
  // either list holds an operator), or when the first operator has no rows
  // or columns; nothing changes then.
  bool push_back(const CMatrix& op, POS pos);
  bool emplace_back(const CMatrix& op, POS pos);
  bool append(const Kraus& other);
  void clear();
  std::string to_string(bool rows_on_lines = false) const;

  // From a Choi matrix: eigen-decomposition when it is Hermitian (one list;
  // not completely positive raises), singular values otherwise (two lists).
  void from_choi(const RozudavChannel& other);
  void from_superop(const RozudavChannel& other);
  void from_chi(const RozudavChannel& other);
  void from_ptm(const RozudavChannel& other);

  bool is_equal_with(const Kraus& other) const { return RozudavChannel::is_equal_with(other); }
  DensityMatrix evolve(const State& state) const override;

 private:
  void set_lists(std::vector<CMatrix> left, std::vector<CMatrix> right);
  // `source` names the conversion in the errors.
  void decompose_choi(const Eigen::MatrixXcd& choi, const RozudavChannel& source);
};

}  // namespace Korvo3::RozudavInformation
