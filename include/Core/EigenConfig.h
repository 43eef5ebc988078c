#pragma once
// The library's types hold Eigen matrices, so every translation unit that sees
// them must agree on how Eigen allocates and aligns them, whatever vector
// flags it was built with (-mavx2, -mavx512f, -march=native or none).
//
// Eigen aligns its heap blocks by hand on EIGEN_DEFAULT_ALIGN_BYTES, the
// larger of EIGEN_MAX_ALIGN_BYTES and what the unit's vector flags would like
// (16 bytes for SSE, 32 for AVX, 64 for AVX-512), keeping the system's pointer
// in front of the block, and its product kernels load their packed blocks on
// that boundary. A maximum of 64 makes that boundary 64 bytes in every unit:
// a block allocated on one side of the library border is freed, grown and
// read on the other with the same rules, and an Eigen function instantiated
// on both sides, which the linker keeps once, keeps its promise to either.
// (Taking the system's malloc as aligned instead, with a smaller maximum,
// hands a unit built with AVX 16-byte blocks where its kernels load 32.)
// Fixed-size matrices stay on 16 bytes, so that the library's objects that
// hold them have one layout; wider vector code reads them unaligned.
//
// Eigen puts the temporary buffers of its products (the packed blocks of a
// matrix product, up to EIGEN_STACK_ALLOCATION_LIMIT bytes, 128 KiB by
// default) on the stack of the thread that computes, also on the OpenMP
// workers of a parallel product, whose stacks OMP_STACKSIZE may make as small
// as 16 KiB: a larger block runs off the stack's end. A limit of 0 puts every
// such buffer on the heap; it also lifts the size check on fixed-size
// matrices, which the library keeps small. The limit changes Eigen's
// templates, so every unit must see the same one.
//
// Public headers include this file before any Eigen header.

#ifndef EIGEN_MAX_ALIGN_BYTES
#define EIGEN_MAX_ALIGN_BYTES 64
#endif
#ifndef EIGEN_MAX_STATIC_ALIGN_BYTES
#define EIGEN_MAX_STATIC_ALIGN_BYTES 16
#endif
#ifndef EIGEN_STACK_ALLOCATION_LIMIT
#define EIGEN_STACK_ALLOCATION_LIMIT 0
#endif

#if EIGEN_MAX_ALIGN_BYTES != 64 || EIGEN_MAX_STATIC_ALIGN_BYTES != 16 || EIGEN_STACK_ALLOCATION_LIMIT != 0
#error "Korvo3 is built with EIGEN_MAX_ALIGN_BYTES=64, EIGEN_MAX_STATIC_ALIGN_BYTES=16 and EIGEN_STACK_ALLOCATION_LIMIT=0: include Korvo3 headers before Eigen's, or define these"
#endif
// Eigen's blocks carry their own alignment; taken from the system's malloc
// as they come, they would not have the 64 bytes the kernels count on.
#if defined(EIGEN_MALLOC_ALREADY_ALIGNED) && EIGEN_MALLOC_ALREADY_ALIGNED
#error "Korvo3 needs Eigen's own aligned blocks: leave EIGEN_MALLOC_ALREADY_ALIGNED undefined, or 0"
#endif
