// Where the program keeps its state: the folder "data" beside the running
// executable, so the whole installation moves or copies as one folder.
// Paths inside the installation are stored relative to its folder
// ("data/settings.db") and resolved against it when read back.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace karvex::app {

// executablePath gives the running executable's path (/proc/self/exe).
Result<std::string> executablePath();

// appDir gives the folder of the running executable, or the empty text when
// it cannot be found.
std::string appDir();

// userDataDir gives "data" in the executable's folder, or the error
// "cannot locate executable: <cause>". It does not create the folder.
Result<std::string> userDataDir();

// fileExists tells whether path names an existing regular file; a folder,
// link, device, pipe or socket does not count.
bool fileExists(const std::string& path);

// portablePath gives the form in which a path is stored: relative to the
// program folder (with forward slashes) when it lies inside it, otherwise
// the path itself, trimmed.
std::string portablePath(std::string_view path);
std::string portablePathFrom(const std::string& programDir, std::string_view path);

// resolvePath gives the path to use for a stored one. A relative path is
// relative to the program folder. An absolute path whose file is gone is
// replaced by a file of the same name in baseDir when there is one (the
// installation was moved), with a log line saying so.
std::string resolvePath(const std::string& baseDir, std::string_view stored);
std::string resolvePathFrom(const std::string& programDir, const std::string& baseDir, std::string_view stored);

}  // namespace karvex::app
