// Files built into the executable: the page ("page/…" from frontend/dist),
// the QSL card flags, fonts and flag table ("assets/…", made at build time),
// the schema migrations ("migrations/…") and the award catalog
// ("catalog/…" from src/awards/engine/catalog). The program is self-contained; no
// resource is read from disk at run time.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace karvex::resources {

// Find gives the bytes of one built-in file, e.g. "page/index.html".
std::optional<std::string_view> Find(std::string_view path);

// List gives the names of the built-in files under a prefix such as
// "migrations/", in ascending byte order.
std::vector<std::string_view> List(std::string_view prefix);

}  // namespace karvex::resources
