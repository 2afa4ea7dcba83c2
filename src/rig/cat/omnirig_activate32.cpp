// The second way to reach the OmniRig server: when the ordinary creation
// fails (a 64-bit program and a 32-bit server registered only in the 32-bit
// registry view), look its class id up in both registry views and ask for a
// 32-bit local server of that class directly.
#include <cctype>

#include <fmt/format.h>

#include "rig/cat/omnirig.h"

namespace karvex::cat {

namespace automation = platform::automation;

namespace {

// A class id as the registry stores it: 8-4-4-4-12 hexadecimal digits in
// braces.
bool IsBracedClassID(std::string_view s) {
  static constexpr std::string_view shape = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  if (s.size() != shape.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (shape[i] == 'X') {
      if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    } else if (s[i] != shape[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<std::string> omnirigCLSIDFromRegistry(automation::Runtime& rt, std::string_view progID) {
  for (auto view : {automation::RegistryView::Default, automation::RegistryView::Bits32}) {
    auto id = rt.RegistryClassID(progID, view);
    if (id && !id->empty() && IsBracedClassID(*id)) return *id;
  }
  return Failf("no CLSID registered for {} in either registry view", progID);
}

Result<std::shared_ptr<automation::Object>> createOmniRig32(automation::Runtime& rt, std::string_view progID) {
  auto id = omnirigCLSIDFromRegistry(rt, progID);
  if (!id) return std::unexpected(id.error());
  auto made = rt.CreateLocalServer32(*id);
  if (!made) return FailWrap("CoCreateInstance(32-bit local server) failed", made.error());
  automation::Ref basic(std::move(*made));
  auto dispatch = basic->QueryDispatch();
  if (!dispatch) return FailWrap("query IDispatch", dispatch.error());
  return std::move(*dispatch);
}

}  // namespace karvex::cat
