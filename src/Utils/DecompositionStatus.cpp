/*
 * Turns the outcome of a matrix decomposition into a plain return or a std::runtime_error that
 * names the operation, the matrix's size and its subject. The check for finite factors maps its
 * flag to an Eigen status and passes through the same throw, so both kinds of failure are worded
 * alike.
 */
#include "Utils/internal/DecompositionStatus.h"

#include <stdexcept>

#include <fmt/format.h>

namespace Utils {
namespace {

std::string_view outcome_text(Eigen::ComputationInfo info) {
  switch (info) {
    case Eigen::NoConvergence: return "did not converge";
    // The singular value decompositions refuse a matrix whose largest
    // magnitude is not finite.
    case Eigen::InvalidInput: return "was refused: an element is NaN or infinite, or too large in magnitude";
    case Eigen::NumericalIssue: return "gave numbers that are NaN or infinite";
    // Success would land here too, but require_decomposed returns before asking for a text.
    default: return "failed";
  }
}

}  // namespace

void require_decomposed(Eigen::ComputationInfo info, std::string_view operation, Eigen::Index rows,
                        Eigen::Index cols, std::string_view subject) {
  if (info == Eigen::Success) return;
  throw std::runtime_error(fmt::format("{} of the {}x{} {} {}", operation, rows, cols, subject, outcome_text(info)));
}

void require_finite_factors(bool factors_finite, std::string_view operation, Eigen::Index rows, Eigen::Index cols,
                            std::string_view subject) {
  require_decomposed(factors_finite ? Eigen::Success : Eigen::NumericalIssue, operation, rows, cols, subject);
}

}  // namespace Utils
