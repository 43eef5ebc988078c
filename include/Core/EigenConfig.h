#pragma once
// The library's types hold Eigen matrices, so every translation unit that sees
// them must agree on how Eigen allocates and aligns them, whatever vector
// flags it was built with. With -mavx2, -mavx512f or -march=native Eigen
// otherwise allocates its heap blocks by hand on 32- or 64-byte boundaries
// (keeping the offset in front of the block), and a matrix allocated on one
// side of the library border is then freed with the other side's rules.
// Fixing the alignment at 16 bytes and the allocator at the system's malloc,
// which already gives 16 bytes on every 64-bit glibc system, makes both sides
// agree; wider vector code then uses unaligned loads.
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
#define EIGEN_MAX_ALIGN_BYTES 16
#endif
#ifndef EIGEN_MAX_STATIC_ALIGN_BYTES
#define EIGEN_MAX_STATIC_ALIGN_BYTES 16
#endif
#ifndef EIGEN_MALLOC_ALREADY_ALIGNED
#define EIGEN_MALLOC_ALREADY_ALIGNED 1
#endif
#ifndef EIGEN_STACK_ALLOCATION_LIMIT
#define EIGEN_STACK_ALLOCATION_LIMIT 0
#endif

#if EIGEN_MAX_ALIGN_BYTES != 16 || EIGEN_MAX_STATIC_ALIGN_BYTES != 16 || EIGEN_MALLOC_ALREADY_ALIGNED != 1 || \
    EIGEN_STACK_ALLOCATION_LIMIT != 0
#error "Korvo3 is built with EIGEN_MAX_ALIGN_BYTES=16, EIGEN_MAX_STATIC_ALIGN_BYTES=16, EIGEN_MALLOC_ALREADY_ALIGNED=1 and EIGEN_STACK_ALLOCATION_LIMIT=0: include Korvo3 headers before Eigen's, or define these"
#endif
