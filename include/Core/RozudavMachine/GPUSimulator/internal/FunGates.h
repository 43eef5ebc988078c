#pragma once
// The gate functors: one object per class and device, bound to that device's
// buffers, rebound with each gate's qubits and matrix, then handed to a kernel
// as its plain view (GateViews.h). Host operations are virtual; the device
// operations (insert, operator(), operator[]) live on the views.

#include <thrust/device_vector.h>

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Core/RozudavMachine/GPUSimulator/internal/GPURuntime.h"
#include "Core/RozudavMachine/GPUSimulator/internal/GateViews.h"

class BaseGateFun {
 public:
  using matrix_list = std::vector<std::complex<double>>;
  using stream_ref = QCuda::runtime::stream_t&;

  virtual ~BaseGateFun() = default;

  // Applies the class's dagger transform to `matrix` in place when `dagger`
  // is set, records the flag and uploads the list where the class reads it.
  virtual void set_matrix(matrix_list& matrix, bool dagger, stream_ref stream) = 0;
  // Controls first, then the targets, the last `target_count` entries.
  virtual void set_qubits(const std::vector<size_t>& qubits, size_t target_count, stream_ref stream) = 0;
  // The form for a matrix gate under controls.
  virtual void set_qubits(const std::vector<size_t>& targets, const std::vector<size_t>& qubits,
                          stream_ref stream) = 0;

  void set_ptr(QCuda::amplitude* state, thrust::device_vector<size_t>& qubits,
               thrust::device_vector<QCuda::amplitude>& matrix);
  void set_ptr(QCuda::device_data_ptr* data_ptrs, thrust::device_vector<size_t>& qubits,
               thrust::device_vector<QCuda::amplitude>& matrix);

  uint64_t control_mask() const { return m_control_mask; }
  uint64_t target_mask() const { return m_target_mask; }
  uint64_t target_mask2() const { return m_target_mask2; }
  bool is_dagger() const { return m_is_dagger; }
  size_t target_count() const { return m_target_count; }
  QCuda::GateFunView base_view() const;

 protected:
  void upload_qubits(const size_t* qubits, size_t count, stream_ref stream);
  void upload_matrix(const matrix_list& matrix, stream_ref stream);
  void record_and_upload(const matrix_list& matrix, bool dagger, stream_ref stream);

  uint64_t m_control_mask = 0;
  uint64_t m_target_mask = 0;
  uint64_t m_target_mask2 = 0;
  bool m_is_dagger = false;
  size_t m_target_count = 0;
  QCuda::device_data_ptr* m_data_ptrs = nullptr;
  QCuda::amplitude* m_state = nullptr;
  QCuda::amplitude* m_matrix = nullptr;
  size_t* m_qubits = nullptr;

 private:
  // Host-side bounds of the bound buffers, so an upload never writes past them.
  size_t m_matrix_capacity = 0;
  size_t m_qubit_capacity = 0;
};

// Builds the class's view from the bound fields.
template <class View>
View make_view(const BaseGateFun& fun) {
  View view;
  static_cast<QCuda::GateFunView&>(view) = fun.base_view();
  return view;
}

class SingleGateFun : public BaseGateFun {
 public:
  using view_type = QCuda::SingleGateView;
  void set_matrix(matrix_list& matrix, bool dagger, stream_ref stream) override;
  void set_qubits(const std::vector<size_t>& qubits, size_t target_count, stream_ref stream) override;
  void set_qubits(const std::vector<size_t>&, const std::vector<size_t>&, stream_ref) override {}
};

// The classes whose device code reads no matrix: set_matrix records the flag.
template <class View>
class FixedSingleGateFun : public SingleGateFun {
 public:
  using view_type = View;
  void set_matrix(matrix_list&, bool dagger, stream_ref) override { m_is_dagger = dagger; }
};

class XFun : public FixedSingleGateFun<QCuda::XView> {};
class YFun : public FixedSingleGateFun<QCuda::YView> {};
class ZFun : public FixedSingleGateFun<QCuda::ZView> {};
class SFun : public FixedSingleGateFun<QCuda::SView> {};
class HFun : public FixedSingleGateFun<QCuda::HView> {};

class U1Fun : public SingleGateFun {
 public:
  using view_type = QCuda::PhaseView;
  void set_matrix(matrix_list& matrix, bool dagger, stream_ref stream) override;
};

class PFun : public U1Fun {};

class RZFun : public SingleGateFun {
 public:
  using view_type = QCuda::RZView;
  void set_matrix(matrix_list& matrix, bool dagger, stream_ref stream) override;
};

class MeasureFun : public SingleGateFun {
 public:
  using view_type = QCuda::MeasureView;
};

class NormlizeFun : public SingleGateFun {
 public:
  NormlizeFun() = default;
  NormlizeFun(double factor, bool outcome) : factor(factor), outcome(outcome) {}
  void set_measure_out(double new_factor, bool new_outcome) {
    factor = new_factor;
    outcome = new_outcome;
  }

  QCuda::NormalizeView view() const {
    QCuda::NormalizeView result = make_view<QCuda::NormalizeView>(*this);
    result.factor = factor;
    result.outcome = outcome;
    return result;
  }

  double factor = 0.0;
  bool outcome = false;
};

class DoubleGateFun : public BaseGateFun {
 public:
  using view_type = QCuda::DoubleGateView;
  void set_matrix(matrix_list& matrix, bool dagger, stream_ref stream) override;
  void set_qubits(const std::vector<size_t>& qubits, size_t target_count, stream_ref stream) override;
  void set_qubits(const std::vector<size_t>&, const std::vector<size_t>&, stream_ref) override {}
};

template <class View>
class FixedDoubleGateFun : public DoubleGateFun {
 public:
  using view_type = View;
  void set_matrix(matrix_list&, bool dagger, stream_ref) override { m_is_dagger = dagger; }
};

class CNOTFun : public FixedDoubleGateFun<QCuda::CNOTView> {};
class CZFun : public FixedDoubleGateFun<QCuda::CZView> {};
class SWAPFun : public FixedDoubleGateFun<QCuda::SWAPView> {};

class CPFun : public DoubleGateFun {
 public:
  using view_type = QCuda::CPView;
  void set_matrix(matrix_list& matrix, bool dagger, stream_ref stream) override;
};

class ISWAPFun : public DoubleGateFun {
 public:
  void set_matrix(matrix_list& matrix, bool dagger, stream_ref stream) override;
};

class ISWAPThetaFun : public DoubleGateFun {
 public:
  void set_matrix(matrix_list& matrix, bool dagger, stream_ref stream) override;
};

class CUFun : public DoubleGateFun {
 public:
  using view_type = QCuda::CUView;
  void set_matrix(matrix_list& matrix, bool dagger, stream_ref stream) override;
};

class ORACLEFun : public DoubleGateFun {
 public:
  void set_matrix(matrix_list& matrix, bool dagger, stream_ref stream) override;
  void set_qubits(const std::vector<size_t>& qubits, size_t target_count, stream_ref stream) override;
  void set_qubits(const std::vector<size_t>&, const std::vector<size_t>&, stream_ref) override {}
};

class CORACLEFun : public ORACLEFun {
 public:
  void set_qubits(const std::vector<size_t>&, size_t, stream_ref) override {}
  void set_qubits(const std::vector<size_t>& targets, const std::vector<size_t>& qubits,
                  stream_ref stream) override;
};

namespace QCuda {

enum class KernelFamily {
  whole_state,  // exec_gate_kernel: the functor is bound to one device's chunk
  chunk_chain,  // exec_gate_kernel_multi: the functor is bound to a chain
};

// The groups [first_group, first_group + chunk_group_count) of group_count
// on one device, launched on its stream.
struct GateLaunch {
  KernelFamily family = KernelFamily::whole_state;
  runtime::stream_t stream = nullptr;
  uint64_t group_count = 0;
  uint64_t first_group = 0;
  uint64_t chunk_group_count = 0;
};

// Launches the kernel of `fun`'s class (which must be `F` for the kind).
// Returns false for the kinds that launch nothing (I, BARRIER); a kind
// outside the functor table raises "Error: gate type: <n>".
bool launch_gate_kernel(int32_t kind, BaseGateFun& fun, const GateLaunch& launch);
// The controlled-oracle kernel, whatever the gate's kind.
void launch_controlled_oracle_kernel(CORACLEFun& fun, const GateLaunch& launch);

// Oracles of more targets than this have no kernel.
inline constexpr size_t kMaxOracleTargets = 10;

}  // namespace QCuda
