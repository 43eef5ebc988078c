#pragma once
// A step that asked the memory account for everything it holds at once,
// the LAPACK and BLAS operands it makes among them (Utils/internal/
// BlasOperand.h): while its cover is in force on a thread, the operands
// that thread makes draw on the step's bytes instead of asking the account
// again. Asked again, they would be counted twice, once in the step's
// grant and once beside it, and a step that fits would be refused.

#include <cstddef>

namespace Korvo3::parallel {

class StepCover {
 public:
  // `bytes`: what the step was granted. Covers nest: the innermost serves.
  explicit StepCover(size_t bytes);
  ~StepCover();
  StepCover(const StepCover&) = delete;
  StepCover& operator=(const StepCover&) = delete;

 private:
  friend bool draw_on_step_cover(size_t bytes);
  size_t m_left;
  StepCover* m_outer;
};

// `bytes` drawn from the innermost cover in force on this thread: false
// where none is, or where less than `bytes` is left of it (the buffer then
// asks the account as any allocation does). Drawn bytes are not given back:
// a step that makes and frees buffers again and again asks for the later
// ones once its cover is spent.
bool draw_on_step_cover(size_t bytes);

}  // namespace Korvo3::parallel
