#include "platform/memory/memory.h"

#include <malloc.h>

namespace karvex::memory {

void ReturnFreedMemory() { malloc_trim(0); }

}  // namespace karvex::memory
