// What an update leaves behind: the previous executable beside the new one,
// with ".old" appended to its name.
#pragma once

#include <string>

namespace karvex::main {

// cleanupOldUpdateBinary deletes "<running executable>.old"; every failure
// is ignored (the copy is then removed by a later update).
void cleanupOldUpdateBinary();
void cleanupOldUpdateBinaryAt(const std::string& exePath);

}  // namespace karvex::main
