#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Korvo3::RozudavInformation {

// Hellinger distance of two distributions, each first divided by its sum; a
// key missing from one side counts there as 0.
template <typename Key>
double hellinger_distance(std::unordered_map<Key, double> p, std::unordered_map<Key, double> q);
// (1 - d^2)^2 for the Hellinger distance d.
template <typename Key>
double hellinger_fidelity(const std::unordered_map<Key, double>& p, const std::unordered_map<Key, double>& q);

extern template double hellinger_distance(std::unordered_map<std::string, double>,
                                          std::unordered_map<std::string, double>);
extern template double hellinger_distance(std::unordered_map<int64_t, double>, std::unordered_map<int64_t, double>);
extern template double hellinger_fidelity(const std::unordered_map<std::string, double>&,
                                          const std::unordered_map<std::string, double>&);
extern template double hellinger_fidelity(const std::unordered_map<int64_t, double>&,
                                          const std::unordered_map<int64_t, double>&);

// sum_i p_i log(p_i / q_i); +inf where p_i > 0 and q_i = 0.
double KL_divergence(const std::vector<double>& p, const std::vector<double>& q);
// Left Riemann sum of p log(p / q) over [x_start, x_end) with step dx.
// std::invalid_argument for a step that cannot finish: one that x + dx would
// not move somewhere in the interval, or more than 1e12 steps.
double KL_divergence(std::function<double(double)> p_pdf, std::function<double(double)> q_pdf, double x_start,
                     double x_end, double dx = 1e-4);

// Derivative of sampled values: central differences inside, one-sided of
// first (edge order 1) or second order (any other) at the ends.
class Gradient {
 public:
  std::vector<double> operator()(const std::vector<double>& fun_vals, double dx, int edge_order = 1) const;
  std::vector<double> operator()(const std::vector<double>& fun_vals, const std::vector<double>& xs,
                                 int edge_order = 1) const;
  // The derivative along `axis` of a row-major array of the given sizes, at
  // every element; `xs` are the coordinates along that axis.
  std::vector<double> operator()(const std::vector<double>& fun_vals, const std::vector<size_t>& dim_sizes,
                                 const std::vector<double>& xs, size_t axis, int edge_order = 1) const;

  void process_interval(const std::vector<double>& f, double dx, std::vector<double>& g) const;
  void process_interval(const std::vector<double>& f, const std::vector<double>& h, std::vector<double>& g) const;
  void process_left_edge(const std::vector<double>& f, double dx, int edge_order, std::vector<double>& g) const;
  void process_left_edge(const std::vector<double>& f, const std::vector<double>& h, int edge_order,
                         std::vector<double>& g) const;
  void process_right_edge(const std::vector<double>& f, double dx, int edge_order, std::vector<double>& g) const;
  void process_right_edge(const std::vector<double>& f, const std::vector<double>& h, int edge_order,
                          std::vector<double>& g) const;
};

// Sum of the partial derivatives of f at x by finite differences.
class Divergence {
 public:
  enum DifferentialT : int { FORWARD = 0, CENTRAL = 1, BACKWARD = 2 };
  using Function = double (*)(std::vector<double>);

  double operator()(Function f, std::vector<double> x, double h) const;
  double operator()(Function f, std::vector<double> x, const std::vector<DifferentialT>& fun_dts, double h) const;
};

}  // namespace Korvo3::RozudavInformation
