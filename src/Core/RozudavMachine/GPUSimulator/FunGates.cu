// The gate functors' host operations (qubit and matrix binding, dagger
// transforms) and the kernels of every functor class.

#include "Core/RozudavMachine/GPUSimulator/internal/FunGates.h"

#include <cmath>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>

#include <thrust/for_each.h>
#include <thrust/functional.h>
#include <thrust/iterator/counting_iterator.h>
#include <thrust/transform_reduce.h>

#include "Core/RozudavCircuit/GateType.h"
#include "Core/RozudavMachine/GPUSimulator/internal/DeviceQPU.h"
#include "KernelLaunch.h"

#if defined(__CUDACC__)
__constant__ double kSqrt2 = 0.7071067811865476;
#else
const double kSqrt2 = 0.7071067811865476;
#endif

namespace QCuda {

KORVO_HOST_DEVICE double HView::operator()(uint64_t i) const {
#if defined(__CUDA_ARCH__) || !defined(__CUDACC__)
  const double c = kSqrt2;
#else
  const double c = 0.7071067811865476;  // the host pass of nvcc cannot read device constants
#endif
  amplitude *a0, *a1;
  if (!pair(i, a0, a1)) return 0;
  const amplitude x = *a0, y = *a1;
  *a0 = (x + y) * c;
  *a1 = (x - y) * c;
  return 0;
}

}  // namespace QCuda

namespace {

using matrix_list = BaseGateFun::matrix_list;

void require_entries(const matrix_list& matrix, size_t entries) {
  if (matrix.size() < entries)
    throw std::invalid_argument("the gate matrix has " + std::to_string(matrix.size()) + " entries; this gate reads " +
                                std::to_string(entries));
}

void conjugate(matrix_list& matrix, std::initializer_list<size_t> indices) {
  for (size_t i : indices) {
    require_entries(matrix, i + 1);
    matrix[i] = std::conj(matrix[i]);
  }
}

// Conjugate transpose of the side x side matrix at the front of the list.
void adjoint_in_place(matrix_list& matrix, size_t side) {
  require_entries(matrix, side * side);
  for (size_t r = 0; r < side; ++r)
    for (size_t c = r + 1; c < side; ++c) std::swap(matrix[r * side + c], matrix[c * side + r]);
  for (size_t i = 0; i < side * side; ++i) matrix[i] = std::conj(matrix[i]);
}

uint64_t bit_of(size_t qubit) {
  if (qubit >= 64) throw std::out_of_range("qubit " + std::to_string(qubit) + " does not fit a 64-bit mask");
  return uint64_t{1} << qubit;
}

}  // namespace

// ---------------------------------------------------------------- binding

void BaseGateFun::set_ptr(QCuda::amplitude* state, thrust::device_vector<size_t>& qubits,
                          thrust::device_vector<QCuda::amplitude>& matrix) {
  m_state = state;
  m_data_ptrs = nullptr;
  m_qubits = thrust::raw_pointer_cast(qubits.data());
  m_matrix = thrust::raw_pointer_cast(matrix.data());
  m_qubit_capacity = qubits.size();
  m_matrix_capacity = matrix.size();
}

void BaseGateFun::set_ptr(QCuda::device_data_ptr* data_ptrs, thrust::device_vector<size_t>& qubits,
                          thrust::device_vector<QCuda::amplitude>& matrix) {
  m_data_ptrs = data_ptrs;
  m_state = nullptr;
  m_qubits = thrust::raw_pointer_cast(qubits.data());
  m_matrix = thrust::raw_pointer_cast(matrix.data());
  m_qubit_capacity = qubits.size();
  m_matrix_capacity = matrix.size();
}

QCuda::GateFunView BaseGateFun::base_view() const {
  QCuda::GateFunView view;
  view.control_mask = m_control_mask;
  view.target_mask = m_target_mask;
  view.target_mask2 = m_target_mask2;
  view.is_dagger = m_is_dagger;
  view.target_count = m_target_count;
  view.data_ptrs = m_data_ptrs;
  view.state = m_state;
  view.matrix = m_matrix;
  view.qubits = m_qubits;
  return view;
}

void BaseGateFun::upload_qubits(const size_t* qubits, size_t count, stream_ref stream) {
  if (count > m_qubit_capacity)
    throw std::length_error(std::to_string(count) + " qubit indices exceed the device's buffer of " +
                            std::to_string(m_qubit_capacity));
  QCuda::runtime::check(QCuda::runtime::copy_to_device_async(m_qubits, qubits, count * sizeof(size_t), stream));
}

void BaseGateFun::upload_matrix(const matrix_list& matrix, stream_ref stream) {
  if (matrix.size() > m_matrix_capacity)
    throw std::length_error("a matrix of " + std::to_string(matrix.size()) +
                            " entries exceeds the device's buffer of " + std::to_string(m_matrix_capacity));
  static_assert(sizeof(QCuda::amplitude) == sizeof(std::complex<double>));
  QCuda::runtime::check(QCuda::runtime::copy_to_device_async(
      m_matrix, matrix.data(), matrix.size() * sizeof(std::complex<double>), stream));
}

// ---------------------------------------------------------------- qubits

void SingleGateFun::set_qubits(const std::vector<size_t>& qubits, size_t target_count, stream_ref stream) {
  if (qubits.empty()) throw std::invalid_argument("a one-target gate needs a qubit");
  m_target_count = target_count;
  m_control_mask = 0;
  const size_t target = qubits.back();
  m_target_mask = bit_of(target);
  upload_qubits(&target, 1, stream);
  for (size_t i = 0; i + 1 < qubits.size(); ++i) m_control_mask |= bit_of(qubits[i]);
}

void DoubleGateFun::set_qubits(const std::vector<size_t>& qubits, size_t target_count, stream_ref stream) {
  if (qubits.size() < 2) throw std::invalid_argument("a two-target gate needs two qubits");
  m_target_count = target_count;
  m_control_mask = 0;
  const size_t targets[2] = {qubits[qubits.size() - 2], qubits.back()};
  m_target_mask = bit_of(targets[0]);
  m_target_mask2 = bit_of(targets[1]);
  upload_qubits(targets, 2, stream);
  for (size_t i = 0; i + 2 < qubits.size(); ++i) m_control_mask |= bit_of(qubits[i]);
}

void ORACLEFun::set_qubits(const std::vector<size_t>& qubits, size_t target_count, stream_ref stream) {
  if (qubits.size() < target_count)
    throw std::invalid_argument("a gate on " + std::to_string(target_count) + " targets lists only " +
                                std::to_string(qubits.size()) + " qubits");
  for (size_t i = 0; i < target_count; ++i) bit_of(qubits[i]);
  m_target_count = target_count;
  upload_qubits(qubits.data(), target_count, stream);
}

void CORACLEFun::set_qubits(const std::vector<size_t>& targets, const std::vector<size_t>& qubits,
                            stream_ref stream) {
  if (qubits.size() < targets.size())
    throw std::invalid_argument("the qubit list is shorter than the target list");
  for (size_t t : targets) bit_of(t);
  m_control_mask = 0;
  m_target_count = targets.size();
  upload_qubits(targets.data(), targets.size(), stream);
  for (size_t i = 0; i + m_target_count < qubits.size(); ++i) m_control_mask |= bit_of(qubits[i]);
}

// ---------------------------------------------------------------- matrices

void BaseGateFun::record_and_upload(const matrix_list& matrix, bool dagger, stream_ref stream) {
  m_is_dagger = dagger;
  upload_matrix(matrix, stream);
}

void SingleGateFun::set_matrix(matrix_list& matrix, bool dagger, stream_ref stream) {
  if (dagger) adjoint_in_place(matrix, 2);
  record_and_upload(matrix, dagger, stream);
}

void U1Fun::set_matrix(matrix_list& matrix, bool dagger, stream_ref stream) {
  if (dagger) conjugate(matrix, {3});
  record_and_upload(matrix, dagger, stream);
}

void RZFun::set_matrix(matrix_list& matrix, bool dagger, stream_ref stream) {
  if (dagger) conjugate(matrix, {0, 3});
  record_and_upload(matrix, dagger, stream);
}

void DoubleGateFun::set_matrix(matrix_list& matrix, bool dagger, stream_ref stream) {
  if (dagger) adjoint_in_place(matrix, 4);
  record_and_upload(matrix, dagger, stream);
}

void CPFun::set_matrix(matrix_list& matrix, bool dagger, stream_ref stream) {
  if (dagger) conjugate(matrix, {15});
  record_and_upload(matrix, dagger, stream);
}

void ISWAPFun::set_matrix(matrix_list& matrix, bool dagger, stream_ref stream) {
  require_entries(matrix, 16);
  if (dagger) matrix[6] = matrix[9] = std::complex<double>(0, -1);
  record_and_upload(matrix, dagger, stream);
}

void ISWAPThetaFun::set_matrix(matrix_list& matrix, bool dagger, stream_ref stream) {
  if (dagger) conjugate(matrix, {6, 9});
  record_and_upload(matrix, dagger, stream);
}

void CUFun::set_matrix(matrix_list& matrix, bool dagger, stream_ref stream) {
  if (dagger) {
    require_entries(matrix, 16);
    std::swap(matrix[11], matrix[14]);
    conjugate(matrix, {10, 11, 14, 15});
  }
  record_and_upload(matrix, dagger, stream);
}

void ORACLEFun::set_matrix(matrix_list& matrix, bool dagger, stream_ref stream) {
  if (dagger) {
    const auto side = static_cast<size_t>(std::pow(2.0f, static_cast<float>(m_target_count)));
    adjoint_in_place(matrix, side);
  }
  record_and_upload(matrix, dagger, stream);
}

// ---------------------------------------------------------------- kernels

namespace QCuda {
namespace {

[[noreturn]] void unknown_kind(int32_t kind) {
  throw std::runtime_error("Error: gate type: " + std::to_string(kind));
}

template <class F, class View = typename F::view_type>
void launch_as(int32_t kind, BaseGateFun& fun, const GateLaunch& launch) {
  F* concrete = dynamic_cast<F*>(&fun);
  if (concrete == nullptr) unknown_kind(kind);
  launch_view(make_view<View>(*concrete), launch);
}

void launch_oracle(const ORACLEFun& fun, const GateLaunch& launch) {
  if (fun.target_count() <= 6)
    return launch_view(make_view<OracleView<kSmallOracleSide>>(fun), launch);
  if (fun.target_count() <= kMaxOracleTargets)
    return launch_view(make_view<OracleView<kLargeOracleSide>>(fun), launch);
  throw std::invalid_argument("an oracle on " + std::to_string(fun.target_count()) +
                              " targets exceeds the device kernels' " + std::to_string(kMaxOracleTargets));
}

}  // namespace

bool launch_gate_kernel(int32_t kind, BaseGateFun& fun, const GateLaunch& launch) {
  using namespace Korvo3;
  switch (static_cast<GateType>(kind)) {
    case GateType::I:
    case GateType::BARRIER:
      return false;
    case GateType::P0: case GateType::P1: case GateType::X1: case GateType::Y1: case GateType::RX:
    case GateType::RY: case GateType::RPHI: case GateType::U2: case GateType::U3: case GateType::U4:
      launch_as<SingleGateFun>(kind, fun, launch);
      return true;
    case GateType::X: launch_as<XFun>(kind, fun, launch); return true;
    case GateType::Y: launch_as<YFun>(kind, fun, launch); return true;
    case GateType::Z: launch_as<ZFun>(kind, fun, launch); return true;
    case GateType::S: launch_as<SFun>(kind, fun, launch); return true;
    case GateType::H: launch_as<HFun>(kind, fun, launch); return true;
    case GateType::T: case GateType::U1: launch_as<U1Fun>(kind, fun, launch); return true;
    case GateType::P: launch_as<PFun>(kind, fun, launch); return true;
    case GateType::Z1: case GateType::RZ: launch_as<RZFun>(kind, fun, launch); return true;
    case GateType::P00: case GateType::P11: case GateType::MS: case GateType::RYY: case GateType::RXX:
    case GateType::RZZ: case GateType::RZX:
      launch_as<DoubleGateFun>(kind, fun, launch);
      return true;
    case GateType::CNOT: launch_as<CNOTFun>(kind, fun, launch); return true;
    case GateType::CZ: launch_as<CZFun>(kind, fun, launch); return true;
    case GateType::CU: launch_as<CUFun>(kind, fun, launch); return true;
    case GateType::CP: launch_as<CPFun>(kind, fun, launch); return true;
    case GateType::ISWAP: launch_as<ISWAPFun>(kind, fun, launch); return true;
    case GateType::SQISWAP: launch_as<ISWAPThetaFun>(kind, fun, launch); return true;
    case GateType::SWAP: launch_as<SWAPFun>(kind, fun, launch); return true;
    case GateType::ORACLE: {
      auto* oracle = dynamic_cast<ORACLEFun*>(&fun);
      if (oracle == nullptr) unknown_kind(kind);
      launch_oracle(*oracle, launch);
      return true;
    }
    default:
      unknown_kind(kind);
  }
}

void launch_controlled_oracle_kernel(CORACLEFun& fun, const GateLaunch& launch) { launch_oracle(fun, launch); }

}  // namespace QCuda

// ---------------------------------------------------------------- measurement reductions

QCuda::OutcomeWeights DeviceQPU::exec_measure(MeasureFun& fun, size_t count, CUstream_st*& stream) {
  const thrust::counting_iterator<uint64_t> first(0);
  return thrust::transform_reduce(QCuda::execution_policy(stream), first, first + count,
                                  make_view<QCuda::MeasureView>(fun), QCuda::OutcomeWeights{},
                                  thrust::plus<QCuda::OutcomeWeights>());
}

void DeviceQPU::exec_normalize(NormlizeFun& fun, size_t count, CUstream_st*& stream) {
  const thrust::counting_iterator<uint64_t> first(0);
  thrust::for_each(QCuda::execution_policy(stream), first, first + count, fun.view());
}
