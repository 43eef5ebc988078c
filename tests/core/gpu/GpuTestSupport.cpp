/*
 * Builds the inputs of the GPU tests and compares what comes back: sizes for emulated devices,
 * random states, layouts of chunks over devices, and the largest gap between two states. Every
 * layout is made by chunks, which numbers the devices from 0 in list order; uneven_chunks only
 * picks the sizes for it. The helpers keep no state between calls, so equal seeds give equal
 * layouts.
 */
#include "GpuTestSupport.h"

namespace gpu_test {

QCuda::emulation::DeviceMemory room_for(uint64_t amplitudes) {
  return {kReserve + 16 * amplitudes, size_t{8} << 30};
}

void remove_table_segment() {
  // Size 0 without IPC_CREAT only looks the segment up, so nothing is created here and a missing
  // segment gives -1.
  const int id = shmget(QCuda::table::current_key(), 0, 0);
  if (id >= 0) shmctl(id, IPC_RMID, nullptr);
}

std::vector<cd> row_major(const Matrix& m) {
  std::vector<cd> list;
  for (Eigen::Index r = 0; r < m.rows(); ++r)
    for (Eigen::Index c = 0; c < m.cols(); ++c) list.push_back(m(r, c));
  return list;
}

std::vector<cd> random_state(size_t n, uint64_t seed) {
  const reference::Vector v = reference::random_state(n, seed);
  return std::vector<cd>(v.data(), v.data() + v.size());
}

Layout chunks(const std::vector<uint64_t>& sizes) {
  Layout layout;
  for (size_t i = 0; i < sizes.size(); ++i) layout.push_back({static_cast<int32_t>(i), sizes[i]});
  return layout;
}

Layout uneven_chunks(size_t n, size_t devices, uint64_t seed) {
  const uint64_t total = uint64_t{1} << n;
  std::mt19937_64 engine(seed);
  std::vector<uint64_t> sizes(devices, 1);
  // Every device starts with 1 amplitude and the rest is dealt out in pieces of 1 to 13, so the
  // sizes add up to 2^n. The subtraction is unsigned: devices must lie between 1 and 2^n.
  for (uint64_t left = total - devices; left > 0;) {
    const uint64_t piece = std::min<uint64_t>(left, 1 + engine() % 13);
    sizes[engine() % devices] += piece;
    left -= piece;
  }
  return chunks(sizes);
}

std::string describe(const Layout& layout) {
  std::string text;
  for (const auto& chunk : layout) {
    if (!text.empty()) text += '+';
    text += std::to_string(chunk.size);
  }
  return text;
}

double max_difference(const std::vector<cd>& a, const std::vector<cd>& b) {
  // Larger than any tolerance in use, so states of different length fail the comparison instead of
  // being read past the end.
  if (a.size() != b.size()) return 1e300;
  double worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

std::vector<cd> read_state(DeviceQPU& device) {
  std::vector<cd> state;
  device.get_qstate(state);
  return state;
}

}  // namespace gpu_test
