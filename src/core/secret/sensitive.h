// The settings that hold passwords and keys of outside services. Their values
// never sit in the settings table in the clear: they are sealed under the
// passphrase's key while one is set, under the user's own at-rest key
// otherwise. A subsystem that keeps a credential in the settings adds its
// name to the list in sensitive.cpp; nothing else decides what is sensitive.
#pragma once

#include <span>
#include <string_view>

namespace karvex::secret {

// SensitiveSettingNames: every sensitive setting name, bare.
std::span<const std::string_view> SensitiveSettingNames();

// IsSensitiveSetting tells whether a setting name, as the settings store
// receives it, holds a secret: one of the names above, bare or behind one
// profile scope ("p3.extsvc.clublog.password", the form in which the
// sections that carry the scope inside their names pass them).
bool IsSensitiveSetting(std::string_view name);

}  // namespace karvex::secret
