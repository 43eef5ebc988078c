/*
 * Estimates derivatives of sampled values by finite differences. The overloads taking dx or xs
 * refuse too short an input, fill the interior points, then let the two edge steps write the first
 * and last element. The overload with an axis cuts a flattened array into lines and sends each
 * through the xs overload, so its results follow the same formulas.
 */
#include <stdexcept>
#include <string>

#include "RozudavInformation/Analysis.h"
#include "RozudavInformation/Reshape.h"

namespace Korvo3::RozudavInformation {
namespace {

void require_points(size_t count, int edge_order) {
  // Any edge_order other than 1 selects the three-point edge formulas. The check must come before
  // the edge steps, which read up to f[n - 3] and h[n - 3].
  const size_t needed = edge_order == 1 ? 2 : 3;
  if (count < needed)
    throw std::runtime_error(
        "Warrning: {Position:RozudavInformation > Analysis > Gradient > operator()}, {Problem: The input parameters "
        "are incorrect. > " +
        std::to_string(count) + " fun_vals are too few for the edge order: at least " + std::to_string(needed) +
        " are needed.");
}

}  // namespace

std::vector<double> Gradient::operator()(const std::vector<double>& fun_vals, double dx, int edge_order) const {
  require_points(fun_vals.size(), edge_order);
  std::vector<double> g(fun_vals.size(), 0.0);
  process_interval(fun_vals, dx, g);
  process_left_edge(fun_vals, dx, edge_order, g);
  process_right_edge(fun_vals, dx, edge_order, g);
  return g;
}

std::vector<double> Gradient::operator()(const std::vector<double>& fun_vals, const std::vector<double>& xs,
                                         int edge_order) const {
  if (fun_vals.size() != xs.size())
    throw std::runtime_error(
        "Warrning: {Position:RozudavInformation > Analysis > Gradient > operator()}, {Problem: The input parameters "
        "are incorrect. > The sizes of fun_vals and xs are different.");
  require_points(fun_vals.size(), edge_order);
  // h[i] is the gap between points i and i + 1, so xs of 0, 1, 3 gives 1, 2. The size cannot wrap
  // below zero, since require_points has already refused fewer than two points.
  std::vector<double> h(xs.size() - 1);
  for (size_t i = 0; i + 1 < xs.size(); ++i) h[i] = xs[i + 1] - xs[i];
  std::vector<double> g(fun_vals.size(), 0.0);
  process_interval(fun_vals, h, g);
  process_left_edge(fun_vals, h, edge_order, g);
  process_right_edge(fun_vals, h, edge_order, g);
  return g;
}

std::vector<double> Gradient::operator()(const std::vector<double>& fun_vals, const std::vector<size_t>& dim_sizes,
                                         const std::vector<double>& xs, size_t axis, int edge_order) const {
  const Reshape positions({fun_vals.size()}, dim_sizes);
  // The axis is tested first, so that dim_sizes[axis] is read only when it exists.
  if (axis >= dim_sizes.size() || xs.size() != dim_sizes[axis])
    throw std::runtime_error(
        "Warrning: {Position:RozudavInformation > Analysis > Gradient > operator()}, {Problem: The input parameters "
        "are incorrect. > The sizes of fun_vals and xs are different.");
  // Row-major: the elements of one line along `axis` are `stride` apart.
  size_t stride = 1;
  // For sizes {2, 3, 4} and axis 1 the stride is 4 and the block 12; outer 0 with inner 1 gathers
  // the elements 1, 5 and 9.
  for (size_t k = axis + 1; k < dim_sizes.size(); ++k) stride *= dim_sizes[k];
  const size_t length = dim_sizes[axis], block = stride * length;
  std::vector<double> result(fun_vals.size());
  for (size_t outer = 0; outer < fun_vals.size(); outer += block)
    for (size_t inner = 0; inner < stride; ++inner) {
      std::vector<double> line(length);
      for (size_t k = 0; k < length; ++k) line[k] = fun_vals[outer + inner + k * stride];
      // The point count is checked here on each line, so an axis too short for edge_order throws
      // even when the whole array is large.
      const std::vector<double> slope = (*this)(line, xs, edge_order);
      for (size_t k = 0; k < length; ++k) result[outer + inner + k * stride] = slope[k];
    }
  (void)positions;
  return result;
}

void Gradient::process_interval(const std::vector<double>& f, double dx, std::vector<double>& g) const {
  for (size_t i = 1; i + 1 < f.size(); ++i) g[i] = (f[i + 1] - f[i - 1]) / (dx + dx);
}

void Gradient::process_interval(const std::vector<double>& f, const std::vector<double>& h,
                                std::vector<double>& g) const {
  for (size_t i = 1; i + 1 < f.size(); ++i) {
    const double a = h[i - 1], b = h[i];
    // The weights make the slope exact for quadratics on uneven gaps: x squared at 0, 1, 3 has a =
    // 1, b = 2 and gives 0.5 + 1.5 = 2 at x = 1. With equal gaps the middle weight vanishes and
    // the central difference remains.
    g[i] = -b / (a * (a + b)) * f[i - 1] + (b - a) / (a * b) * f[i] + a / (b * (a + b)) * f[i + 1];
  }
}

void Gradient::process_left_edge(const std::vector<double>& f, double dx, int edge_order,
                                 std::vector<double>& g) const {
  if (edge_order == 1)
    g[0] = (f[1] - f[0]) / dx;
  else
    g[0] = (-1.5 * f[0] + 2 * f[1] - 0.5 * f[2]) / dx;
}

void Gradient::process_left_edge(const std::vector<double>& f, const std::vector<double>& h, int edge_order,
                                 std::vector<double>& g) const {
  if (edge_order == 1) {
    g[0] = (f[1] - f[0]) / h[0];
    return;
  }
  const double a = h[0], b = h[1];
  // One-sided slope of the parabola through the first three points. For 0, 1, 9 at gaps 1 and 2 it
  // gives 1.5 - 1.5 = 0.
  g[0] = -(2 * a + b) / (a * (a + b)) * f[0] + (a + b) / (a * b) * f[1] - a / (b * (a + b)) * f[2];
}

void Gradient::process_right_edge(const std::vector<double>& f, double dx, int edge_order,
                                  std::vector<double>& g) const {
  // The second-order form mirrors the left edge with the signs reversed: 0, 1, 4 at dx = 1 gives 6
  // - 2 = 4.
  const size_t n = f.size();
  if (edge_order == 1)
    g[n - 1] = (f[n - 1] - f[n - 2]) / dx;
  else
    g[n - 1] = (1.5 * f[n - 1] - 2 * f[n - 2] + 0.5 * f[n - 3]) / dx;
}

void Gradient::process_right_edge(const std::vector<double>& f, const std::vector<double>& h, int edge_order,
                                  std::vector<double>& g) const {
  const size_t n = f.size();
  if (edge_order == 1) {
    g[n - 1] = (f[n - 1] - f[n - 2]) / h[n - 2];
    return;
  }
  // These are the last two gaps, with b the one next to the edge; 0, 1, 9 at gaps 1 and 2 gives
  // -1.5 + 7.5 = 6.
  const double a = h[n - 3], b = h[n - 2];
  g[n - 1] = b / (a * (a + b)) * f[n - 3] - (a + b) / (a * b) * f[n - 2] + (2 * b + a) / (b * (a + b)) * f[n - 1];
}

}  // namespace Korvo3::RozudavInformation
