#include "core/secret/sensitive.h"

#include <algorithm>

namespace karvex::secret {

namespace {

constexpr std::string_view kNames[] = {
    // Callsign lookup and mail.
    "lookup.qrz.password",
    "lookup.hamqth.password",
    "email.smtp_password",
    // Online logbooks and services (their section carries the profile scope
    // inside the names as well).
    "extsvc.clublog.password",
    "extsvc.clublog.api_key",
    "extsvc.qrz.api_key",
    "extsvc.lotw.key_password",
    "extsvc.lotw.web_password",
    "extsvc.hrdlog.code",
    "extsvc.eqsl.password",
    "extsvc.cloudlog.api_key",
    "extsvc.pota.token",
    // Rig control over the network.
    "cat.icom.net.pass",
    // Station accessories.
    "antgenius.password",
    "tunergenius.password",
};

bool listed(std::string_view name) { return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames); }

// The length of a leading profile scope ("p" + decimal id + "."), 0 when none.
std::size_t scopeLength(std::string_view name) {
  if (!name.starts_with('p')) return 0;
  std::size_t i = 1;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
  return (i > 1 && i < name.size() && name[i] == '.') ? i + 1 : 0;
}

}  // namespace

std::span<const std::string_view> SensitiveSettingNames() { return kNames; }

bool IsSensitiveSetting(std::string_view name) {
  if (listed(name)) return true;
  std::size_t scope = scopeLength(name);
  return scope > 0 && listed(name.substr(scope));
}

}  // namespace karvex::secret
