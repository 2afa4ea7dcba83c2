#include "platform/memory/memory.h"

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's own allocator; its run-time library has it, the
// compiler ships no header for it.
extern "C" void __sanitizer_purge_allocator();
#endif

namespace karvex::memory {

void ReturnFreedMemory() {
#if defined(__SANITIZE_ADDRESS__)
  // Under the address sanitizer every allocation is the sanitizer's: the C
  // library's trim would walk arenas that never served one, set up on the
  // spot by whichever threads get there first, and two reapers of idle
  // connections getting there at once brought the program down.
  __sanitizer_purge_allocator();
#else
  malloc_trim(0);
#endif
}

}  // namespace karvex::memory
