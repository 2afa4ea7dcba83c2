// A working TQSL for tests: a private TQSL folder holding a W1AW callsign
// certificate (made here with openssl under a test root and CA, valid for
// contacts from 1945-11-01 to 2099-12-31, DXCC 291) and the station
// location "Home", and a settings file sending uploads to a loopback stub.
//
// TQSL finds its folder through TQSLDIR and its settings through HOME: the
// fixture sets both for its lifetime, so one fixture lives at a time. TQSL
// needs a display (tests run under xvfb-run).
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"
#include "testsupport/testsupport.h"

namespace karvex::extsvc::testing {

inline constexpr const char* kTQSLProgram = "/usr/bin/tqsl";

// TQSLAvailable: the program is installed and a display is there for it.
bool TQSLAvailable();

class TQSLHome {
 public:
  TQSLHome();
  // Make builds the certificates and loads them into TQSL's folder.
  Status Make();
  // SetUploadURL points TQSL's uploads at an address.
  void SetUploadURL(const std::string& url);

  const std::filesystem::path& dir() const { return tmp_.path(); }

 private:
  karvex::testing::TempDir tmp_;
  karvex::testing::EnvScope env_;
};

}  // namespace karvex::extsvc::testing
