/*
 * Keeps nested byte allowances per thread, where a draw is charged to the innermost one alone.
 */
#include "Core/Threads/internal/StepCover.h"

namespace Korvo3::parallel {
namespace {

thread_local StepCover* g_cover = nullptr;

}  // namespace

StepCover::StepCover(size_t bytes) : m_left(bytes), m_outer(g_cover) { g_cover = this; }

StepCover::~StepCover() { g_cover = m_outer; }

bool draw_on_step_cover(size_t bytes) {
  StepCover* const cover = g_cover;
  // Nothing is taken in part: with 100 left, a draw of 120 fails and leaves 100.
  if (cover == nullptr || cover->m_left < bytes) return false;
  cover->m_left -= bytes;
  return true;
}

}  // namespace Korvo3::parallel
