// A consumer's file that uses Eigen alone, built with the package's
// definitions and the consumer's vector flags (consumer_products.cpp).
#include <Eigen/Core>

Eigen::MatrixXcd sandwich(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b) { return a * b * a.adjoint(); }
