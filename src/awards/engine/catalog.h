// The built-in award catalog: 20 award files built into the program under
// "catalog/", each in one of three forms told apart by their keys:
//   bundle: {"awards": [{"def": {...}, "references": [...]}, ...]}
//   single: {"def": {...}, "references": [...]}   (references optional)
//   bare:   {"code": ..., ...}                     (a definition alone)
// The catalog reports no errors: a file that cannot be read or parsed, or
// that has no code in any of the three places, contributes nothing.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "awards/engine/def.h"

namespace karvex::award {

// Source is where catalog files come from: the names of the folder's
// entries (relative, "ddfm.json"; a name with "/" is a sub-folder's) and
// the bytes of one of them.
struct Source {
  std::function<std::vector<std::string>()> list;
  std::function<std::optional<std::string>(const std::string& name)> read;
};

// BuiltinSource reads the program's "catalog/" resources; FolderSource a
// folder on disk (fixtures, or a catalog being edited).
Source BuiltinSource();
Source FolderSource(std::filesystem::path dir);

// ReadCatalog reads every ".json" file of the source, in name order, and
// gives the entries sorted by code bytes with Builtin set on each.
std::vector<CatalogEntry> ReadCatalog(const Source& source);
// ReadCatalogDefs gives the definitions of ReadCatalog, in its order, without
// reading the reference lists whole.
std::vector<Def> ReadCatalogDefs(const Source& source);

// Catalog is ReadCatalog of the built-in resources. The resources never
// change while the program runs, so they are parsed once; every call hands
// out a fresh copy that the caller may change.
std::vector<CatalogEntry> Catalog();

// Defaults: the definitions of Catalog, one for one, in its order.
std::vector<Def> Defaults();

// CatalogRefs gives the raw reference array of the first catalog award
// whose upper-case code equals the asked code trimmed and in upper case and
// that has references; nothing when there is none.
std::optional<std::string> CatalogRefs(std::string_view code);

// Migrate upgrades definitions stored before the award type existed (empty
// Type): each becomes valid, and takes type, matching flags and, where it
// had none, the validating sources from the catalog award of the same code;
// one the catalog lacks becomes "QSOFIELDS". Definitions with a type are
// copied unchanged. Gives the new list (same length and order) and whether
// any definition changed.
std::pair<std::vector<Def>, bool> Migrate(const std::vector<Def>& stored);
std::pair<std::vector<Def>, bool> Migrate(const std::vector<Def>& stored, const std::vector<Def>& catalog);

}  // namespace karvex::award
