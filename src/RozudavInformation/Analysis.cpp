/*
 * Compares probability distributions and estimates the divergence of a function numerically. The
 * discrete measures refuse negative or NaN values and sums off 1, and fidelity is built on the
 * Hellinger distance, so it inherits those checks. The two KL forms, over vectors and over
 * densities, skip points where p is zero and report infinity where p is positive but q is zero.
 * The divergence operators add up one difference quotient per coordinate.
 */
#include "RozudavInformation/Analysis.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

namespace Korvo3::RozudavInformation {
namespace {

const char* const kHellingerNegativeHead =
    "\nError: \t<Code Pos> Analysis hellinger_distance\n\t<Requestment>Probability vals should be no negative.\n";

std::string kl_sum_text(const char* which) {
  return std::string("Error:\n\t<Code Pos> Analysis KL_divergence\n\t<Request> Probability values'sum should be "
                     "1\n\t<Problem> Here, the probability values'sum of ") +
         which + " is not 1 using +- 1e-6 as tolerance \n";
}

std::string kl_negative_text(size_t index, const char* which) {
  return "Error:\n\t<Code Pos> Analysis KL_divergence\n\t<Request> Probability values should not be "
         "negative\n\t<Problem> Here, the " +
         std::to_string(index) + "th probability value of " + which + " is negative\n";
}

std::string density_negative_text(const char* which) {
  return std::string("Error:\n\t<Code Pos> Analysis KL_divergence\n\t<Request> Probability values should not be "
                     "negative\n\t<Problem> Here, generate a negative probability value by probability density "
                     "function ") +
         which + " \n";
}

// NaN or +infinity: no sum of density values would mean anything.
std::string density_not_finite_text(const char* which, double value, double x) {
  return fmt::format("Error:\n\t<Code Pos> Analysis KL_divergence\n\t<Request> Probability values should be "
                     "finite\n\t<Problem> Here, generate the value {} by probability density function {} at x = {} \n",
                     value, which, x);
}

// Refuses a density value that is negative, NaN or infinite.
void check_density_value(double value, const char* which, double x) {
  // NaN fails this comparison and is caught by the next test; minus infinity is reported as
  // negative.
  if (value < 0) throw std::runtime_error(density_negative_text(which));
  if (!std::isfinite(value)) throw std::runtime_error(density_not_finite_text(which, value, x));
}

// The most steps of a density integral, far beyond any accuracy a left sum
// gives.
constexpr double kMaxSteps = 1e12;

// The shortest text that reads back as the same double.
std::string number_text(double value) { return fmt::format("{}", value); }

// The distance from |x| to the next double toward zero.
double spacing_toward_zero(double x) {
  // Next to a power of two the gap below is half the gap above: for 1.0 this gives 2^-53, not
  // 2^-52. Zero gives 0.
  const double magnitude = std::abs(x);
  return magnitude - std::nextafter(magnitude, 0.0);
}

// A NaN sum would pass the negated comparison, hence the separate test. An infinite sum fails it.
bool sum_is_one(double sum) { return !(std::abs(sum - 1) > 1e-6) && !std::isnan(sum); }

// An empty map gives 0, which the caller's sum test then refuses.
template <typename Key>
double checked_sum(const std::unordered_map<Key, double>& values, const char* which) {
  double sum = 0;
  for (const auto& [key, value] : values) {
    if (value < 0 || std::isnan(value))
      throw std::runtime_error(std::string(kHellingerNegativeHead) + "\t<Problem> Here be negative numbers in the " +
                               which + " input probability distribution.\n");
    sum += value;
  }
  return sum;
}

}  // namespace

// Both maps are taken by value because they are rescaled here and q is consumed. With p = {0: 0.5,
// 1: 0.5} and q = {0: 1}, key 0 adds (0.7071 - 1)^2 = 0.0858 and key 1 adds 0.5, so the result is
// sqrt(0.5858) / sqrt(2), about 0.541.
template <typename Key>
double hellinger_distance(std::unordered_map<Key, double> p, std::unordered_map<Key, double> q) {
  const double sum_p = checked_sum(p, "first");
  if (!sum_is_one(sum_p))
    throw std::runtime_error(
        "Error:\n\t<Code Pos> Analysis hellinger_distance\n\t<Request> Probability values'sum should be "
        "1\n\t<Problem> Here, the probability values'sum of p is not 1 using +- 1e-6 as tolerance \n");
  const double sum_q = checked_sum(q, "second");
  if (!sum_is_one(sum_q))
    throw std::runtime_error(
        "\nError:\n\t<Code Pos> Analysis hellinger_distance\n\t<Request> Probability values'sum should be "
        "1\n\t<Problem> Here, the probability values'sum of q is not 1 using +- 1e-6 as tolerance \n");
  // Removes the deviation the tolerance let through, so that both sides sum to 1 up to rounding.
  for (auto& entry : p) entry.second /= sum_p;
  for (auto& entry : q) entry.second /= sum_q;
  double acc = 0;
  for (const auto& [key, p_value] : p) {
    auto found = q.find(key);
    if (found == q.end()) {
      // A key missing from q counts as probability zero, and (sqrt(p) - 0)^2 is p itself.
      acc += p_value;
      continue;
    }
    const double difference = std::sqrt(p_value) - std::sqrt(found->second);
    acc = std::fma(difference, difference, acc);
    // Erasing matched keys leaves in q just those p lacks, which the loop below adds by the same
    // rule.
    q.erase(found);
  }
  for (const auto& entry : q) acc += entry.second;
  // Distributions with no key in common reach acc = 2, so dividing by sqrt(2) scales the distance
  // to at most 1, up to rounding.
  return std::sqrt(acc) / 1.4142135623730951;
}

// Computes (1 - d^2)^2, which equals the squared sum of sqrt(p q) over the keys. A distance of
// 0.541 gives (1 - 0.293)^2, about 0.5.
template <typename Key>
double hellinger_fidelity(const std::unordered_map<Key, double>& p, const std::unordered_map<Key, double>& q) {
  const double d = hellinger_distance(p, q);
  const double inner = std::fma(-d, d, 1.0);
  return inner * inner;
}

// The template bodies live in this source file, so other sources can link only against the key
// types instantiated here.
template double hellinger_distance(std::unordered_map<std::string, double>, std::unordered_map<std::string, double>);
template double hellinger_distance(std::unordered_map<int64_t, double>, std::unordered_map<int64_t, double>);
template double hellinger_fidelity(const std::unordered_map<std::string, double>&,
                                   const std::unordered_map<std::string, double>&);
template double hellinger_fidelity(const std::unordered_map<int64_t, double>&, const std::unordered_map<int64_t, double>&);

// Uses the natural logarithm. For p = {0.5, 0.5} and q = {0.25, 0.75} the terms are 0.347 and
// -0.203, giving about 0.144. Unlike the Hellinger distance, the values are not rescaled by their
// sums.
double KL_divergence(const std::vector<double>& p, const std::vector<double>& q) {
  if (p.empty()) throw std::runtime_error(kl_sum_text("p"));
  // A longer q is accepted, but only its first p.size() values are read, and those alone must sum
  // to 1.
  if (q.size() < p.size())
    throw std::invalid_argument("KL_divergence: q holds " + std::to_string(q.size()) + " values for the " +
                                std::to_string(p.size()) + " of p");
  double result = 0, sum_p = 0, sum_q = 0;
  bool infinite = false;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] < 0 || std::isnan(p[i])) throw std::runtime_error(kl_negative_text(i, "p"));
    if (q[i] < 0 || std::isnan(q[i])) throw std::runtime_error(kl_negative_text(i, "q"));
    sum_p += p[i];
    sum_q += q[i];
    if (p[i] > 0 && q[i] > 0) result = std::fma(std::log(p[i] / q[i]), p[i], result);
    // Recorded rather than returned, so that later values and both sums are still checked before
    // infinity is given.
    if (p[i] > 0 && q[i] == 0) infinite = true;
  }
  if (!sum_is_one(sum_p)) throw std::runtime_error(kl_sum_text("p"));
  if (!sum_is_one(sum_q)) throw std::runtime_error(kl_sum_text("q"));
  return infinite ? std::numeric_limits<double>::infinity() : result;
}

// A left Riemann sum of p log(p / q). The densities are checked point by point, but their
// integrals are not compared with 1.
double KL_divergence(std::function<double(double)> p_pdf, std::function<double(double)> q_pdf, double x_start,
                     double x_end, double dx) {
  // Reversed, empty or NaN bounds return 0 here, before the step is checked and without calling
  // either density.
  if (!(x_end > x_start)) return 0;
  if (!(dx > 0) || !std::isfinite(dx) || !std::isfinite(x_start) || !std::isfinite(x_end))
    throw std::invalid_argument("KL_divergence: the step must be positive and the bounds finite");
  // A step too small to move x somewhere in the interval, or more steps
  // than the limit, would never finish. x + dx surely moves x only when dx
  // passes half the spacing of doubles next to x in the direction of the
  // step (exactly half may tie back to x). That spacing grows with |x| and is
  // widest just below x_end for positive x and at x_start for negative x.
  const double spacing_at_start = spacing_toward_zero(x_start), spacing_at_end = spacing_toward_zero(x_end);
  const bool start_decides = spacing_at_start > spacing_at_end;
  const double spacing = start_decides ? spacing_at_start : spacing_at_end;
  // For bounds 0 and 1e16, doubles lie 2 apart just below the end, so dx = 1 is refused while dx =
  // 1.5 passes.
  if (!(dx > spacing / 2))
    throw std::invalid_argument("KL_divergence: the step is too small for the interval: x + dx rounds back to x "
                                "near x = " + number_text(start_decides ? x_start : x_end) + ", where doubles lie " +
                                number_text(spacing) + " apart (dx = " + number_text(dx) + ")");
  // If the difference or the quotient overflows to infinity, the limit below refuses it too.
  const double steps = (x_end - x_start) / dx;
  if (steps > kMaxSteps)
    throw std::invalid_argument("KL_divergence: the step is too small for the interval: it takes " +
                                fmt::format("{:.3g}", steps) + " steps, more than the limit of 1e12");
  double result = 0;
  bool infinite = false;
  double x = x_start;
  // The interval is not empty here, so x_start is always sampled. Each sample has the full weight
  // dx, even when the last step passes x_end: from 0 to 1 with dx = 0.4, the samples 0, 0.4 and
  // 0.8 cover a width of 1.2.
  do {
    const double pv = p_pdf(x);
    check_density_value(pv, "p", x);
    const double qv = q_pdf(x);
    check_density_value(qv, "q", x);
    if (pv > 0 && qv > 0) result = std::fma(pv * std::log(pv / qv), dx, result);
    if (pv > 0 && qv == 0) infinite = true;
    x += dx;
  } while (x_end > x);
  return infinite ? std::numeric_limits<double>::infinity() : result;
}

// Central differences, two calls of f per coordinate, with the others held at x. For f = x^2 at 3
// with h = 0.1, (9.61 - 8.41) / 0.2 gives 6. An empty x gives 0.
double Divergence::operator()(Function f, std::vector<double> x, double h) const {
  double sum = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    std::vector<double> raised = x, lowered = x;
    raised[i] += h;
    lowered[i] -= h;
    // Kept in its own statement to fix the call order: C++ does not say which operand of a
    // subtraction is evaluated first, which matters if f has state.
    const double up = f(raised);
    sum += (up - f(lowered)) / (h + h);
  }
  return sum;
}

// Each coordinate chooses its own difference. For x^2 at 3 with h = 0.1, forward gives (9.61 - 9)
// / 0.1 = 6.1 and backward (9 - 8.41) / 0.1 = 5.9.
double Divergence::operator()(Function f, std::vector<double> x, const std::vector<DifferentialT>& fun_dts,
                              double h) const {
  if (fun_dts.size() != x.size())
    throw std::runtime_error(
        "Warrning: {Position:RozudavInformation > Analysis > KLDivergence > operator()}, {Problem: The input "
        "parameters are incorrect. > The sizes of fun_dts and xs are different.");
  double sum = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    std::vector<double> a = x, b = x;
    // The divisor must match the distance between a and b: 2h when both move, h when one stays at
    // x. A value other than FORWARD or BACKWARD takes the central form.
    double step = h + h;
    if (fun_dts[i] == FORWARD) {
      a[i] += h;
      step = h;
    } else if (fun_dts[i] == BACKWARD) {
      b[i] -= h;
      step = h;
    } else {
      a[i] += h;
      b[i] -= h;
    }
    const double fa = f(a);
    sum += (fa - f(b)) / step;
  }
  return sum;
}

}  // namespace Korvo3::RozudavInformation
