// The process's heap and the system: what the program frees after a large
// read stays in the C library's free lists, counted in the resident size,
// until it is handed back.
#pragma once

namespace karvex::memory {

// ReturnFreedMemory hands the heap's free pages back to the system (every
// thread's arena). It takes a few milliseconds on a large heap, so it is for
// moments after much was freed, not for every small release. Any thread.
void ReturnFreedMemory();

}  // namespace karvex::memory
