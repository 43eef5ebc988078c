/*
 * Asks glibc to return free heap memory to the system; elsewhere does nothing.
 */
#include "Transpiler/internal/Graph/FreedPages.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace Korvo3::freed_pages {

void give_back() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace Korvo3::freed_pages
