/*
 * Hands each thread its own MpsScratch, made on first call and reused after.
 */
#include "Core/RozudavMachine/MPSQVM/internal/Scratch.h"

#include "Core/Threads/internal/PerThread.h"

namespace Korvo3::internal {

MpsScratch& mps_scratch() { return parallel::first_use([] { return new MpsScratch(); }); }

}  // namespace Korvo3::internal
