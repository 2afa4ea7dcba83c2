// Where the program keeps its state: the folder "data" beside the running
// executable, so the whole installation moves or copies as one folder; an
// installed program, which cannot write there, keeps it in the user's XDG
// data folder instead.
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

// userDataDir gives the data folder for the running executable (see
// chooseDataDir), or the error "cannot locate executable: <cause>". It does
// not create the folder.
Result<std::string> userDataDir();

// What the choice of the data folder depends on, gathered from the system
// by dataDirFacts.
struct DataDirFacts {
  std::string exeDir;           // the executable's folder
  bool dataExists = false;      // exeDir/data is a folder already
  bool exeDirWritable = false;  // the user may create files in exeDir
  std::string xdgDataHome;      // $XDG_DATA_HOME, empty when unset
  std::string home;             // $HOME, empty when unset
};

DataDirFacts dataDirFacts(const std::string& exeDir);

// chooseDataDir gives "data" beside the executable when that folder exists
// (a portable installation) or can be made there; for a program installed
// under a "usr" tree (/usr/bin, /usr/local/bin) or in a folder the user
// cannot write, "$XDG_DATA_HOME/karvex", else "$HOME/.local/share/karvex".
// Without a usable home the folder beside the executable is kept, so that
// start-up reports why it cannot be made.
std::string chooseDataDir(const DataDirFacts& facts);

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
