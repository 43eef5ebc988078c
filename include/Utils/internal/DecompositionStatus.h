#pragma once
// Eigen's decompositions report failure only through info() and leave their
// results uncomputed; these checks turn a failure into an error naming the
// operation and the size of what was decomposed, before anything is read.

#include <string_view>

#include "Core/EigenConfig.h"
#include <Eigen/Core>

namespace Utils {

// Throws std::runtime_error unless `info` is Eigen::Success. The text reads
// "<operation> of the <rows>x<cols> <subject> <outcome>", for instance
// "QSDecomposition::_qs_demultiplex: the Schur decomposition of the 4x4 block product did not converge".
void require_decomposed(Eigen::ComputationInfo info, std::string_view operation, Eigen::Index rows,
                        Eigen::Index cols, std::string_view subject = "matrix");

// For a decomposition that reports no status (HouseholderQR has no info()):
// throws in the same words when its factors are not all finite.
void require_finite_factors(bool factors_finite, std::string_view operation, Eigen::Index rows, Eigen::Index cols,
                            std::string_view subject = "matrix");

}  // namespace Utils
