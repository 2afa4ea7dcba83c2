#include "awards/engine/catalog.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "base/json_members.h"
#include "base/text.h"
#include "core/resources/resources.h"

namespace karvex::award {

namespace {

constexpr std::string_view kFolder = "catalog/";

// The pattern DDFM definitions carried before the catalog's: it captured the
// digits without the "D", so found references never matched the list.
constexpr std::string_view kOldDDFMPattern = R"((?i)\bD(\d{1,2}[AB]?)\b)";

// refsText keeps a reference array as text; null and [] count as none.
std::string refsText(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (it->is_array() && it->empty()) return {};
  return it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool hasCode(const Def& d) { return !TrimSpace(d.Code).empty(); }

// FirstReference has the parser keep of each "references" member only its
// first element (or first member), skipping the rest unbuilt: the
// definitions are read from files whose reference lists take almost all of
// their bytes (a list of thousands of places), and whether an award has a
// list at all is told by what is kept, as refsText tells it.
class FirstReference {
 public:
  bool operator()(int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (valueNext_) {  // the start of the member's own value
      valueNext_ = false;
      inside_ = event == Event::object_start || event == Event::array_start;
      return true;
    }
    if (inside_ && depth <= depth_) inside_ = false;  // past the member's value
    if (inside_) {
      // Children of the value start one level down; what lies deeper is the
      // first child's own, or is skipped with the child it belongs to.
      const bool childStart = depth == depth_ + 1 && (event == Event::object_start ||
                                                       event == Event::array_start || event == Event::value);
      if (childStart && ++children_ > 1) return false;
      return true;
    }
    if (event == Event::key && parsed == "references") {
      valueNext_ = true;
      depth_ = depth;
      children_ = 0;
    }
    return true;
  }

 private:
  bool valueNext_ = false;
  bool inside_ = false;
  int depth_ = 0;
  int children_ = 0;
};

// parseFile reads one catalog file, with its reference lists whole or with
// the first reference of each only (see FirstReference); a file of the wrong
// shape gives nothing.
std::vector<CatalogEntry> parseFile(const std::string& text, bool references) {
  std::vector<CatalogEntry> out;
  try {
    auto j = references ? nlohmann::json::parse(text) : nlohmann::json::parse(text, FirstReference());
    MustBeObject(j, "catalog file");
    std::vector<CatalogEntry> awards;
    if (auto it = j.find("awards"); it != j.end() && !it->is_null()) {
      if (!it->is_array()) return {};
      for (const auto& el : *it) {
        MustBeObject(el, "catalog award");
        CatalogEntry e;
        ReadMember(el, "def", e.def);
        e.references = refsText(el, "references");
        awards.push_back(std::move(e));
      }
    }
    Def single;
    ReadMember(j, "def", single);
    std::string topCode;
    ReadMember(j, "code", topCode);

    if (!awards.empty()) {
      for (auto& e : awards) {
        if (hasCode(e.def)) out.push_back(std::move(e));
      }
    } else if (hasCode(single)) {
      out.push_back({std::move(single), refsText(j, "references")});
    } else if (!TrimSpace(topCode).empty()) {
      out.push_back({j.get<Def>(), {}});
    }
  } catch (const nlohmann::json::exception&) {
    return {};
  }
  return out;
}

}  // namespace

Source BuiltinSource() {
  Source s;
  s.list = [] {
    std::vector<std::string> names;
    for (auto name : resources::List(kFolder)) names.emplace_back(name.substr(kFolder.size()));
    return names;
  };
  s.read = [](const std::string& name) -> std::optional<std::string> {
    auto bytes = resources::Find(std::string(kFolder) + name);
    if (!bytes) return std::nullopt;
    return std::string(*bytes);
  };
  return s;
}

Source FolderSource(std::filesystem::path dir) {
  Source s;
  s.list = [dir] {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      auto name = it->path().filename().string();
      names.push_back(it->is_directory(ec) ? name + "/" : name);
    }
    return names;
  };
  s.read = [dir](const std::string& name) -> std::optional<std::string> {
    std::ifstream in(dir / name, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(text).str();
  };
  return s;
}

namespace {

std::vector<CatalogEntry> readCatalog(const Source& source, bool references) {
  std::vector<CatalogEntry> out;
  if (!source.list || !source.read) return out;
  auto names = source.list();
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    if (name.find('/') != std::string::npos || !name.ends_with(".json")) continue;
    auto text = source.read(name);
    if (!text) continue;
    for (auto& e : parseFile(*text, references)) out.push_back(std::move(e));
  }
  for (auto& e : out) e.def.Builtin = true;
  std::stable_sort(out.begin(), out.end(),
                   [](const CatalogEntry& a, const CatalogEntry& b) { return a.def.Code < b.def.Code; });
  return out;
}

}  // namespace

std::vector<CatalogEntry> ReadCatalog(const Source& source) { return readCatalog(source, true); }

std::vector<Def> ReadCatalogDefs(const Source& source) {
  std::vector<Def> defs;
  for (auto& e : readCatalog(source, false)) defs.push_back(std::move(e.def));
  return defs;
}

namespace {

// The built-in catalog with the first reference of each list only: every
// award operation reads the definitions, the first one after a start
// included, and each start asks for the lists of the awards whose stored
// list is empty, which most of them have none of; the whole lists are read
// only when one is seeded.
const std::vector<CatalogEntry>& builtinOutline() {
  static const std::vector<CatalogEntry> outline = readCatalog(BuiltinSource(), false);
  return outline;
}

}  // namespace

namespace {

const std::vector<CatalogEntry>& builtinCatalog() {
  static const std::vector<CatalogEntry> parsed = ReadCatalog(BuiltinSource());
  return parsed;
}

}  // namespace

std::vector<CatalogEntry> Catalog() { return builtinCatalog(); }

std::vector<Def> Defaults() {
  static const std::vector<Def> defs = [] {
    std::vector<Def> d;
    for (const auto& e : builtinOutline()) d.push_back(e.def);
    return d;
  }();
  return defs;
}

std::optional<std::string> CatalogRefs(std::string_view code) {
  std::string want = CodeKey(code);
  const auto& outline = builtinOutline();
  if (std::ranges::none_of(outline, [&](const CatalogEntry& e) {
        return ToUpperASCII(e.def.Code) == want && !e.references.empty();
      })) {
    return std::nullopt;
  }
  // Only the one list is copied: the seeding asks for each list in turn.
  for (const auto& e : builtinCatalog()) {
    if (ToUpperASCII(e.def.Code) == want && !e.references.empty()) return e.references;
  }
  return std::nullopt;
}

std::pair<std::vector<Def>, bool> Migrate(const std::vector<Def>& stored) { return Migrate(stored, Defaults()); }

std::pair<std::vector<Def>, bool> Migrate(const std::vector<Def>& stored, const std::vector<Def>& catalog) {
  std::map<std::string, const Def*> index;
  for (const auto& d : catalog) index[ToUpperASCII(d.Code)] = &d;

  std::vector<Def> out;
  out.reserve(stored.size());
  bool changed = false;
  for (Def d : stored) {
    if (d.Type.empty()) {
      d.Valid = true;
      auto it = index.find(ToUpperASCII(d.Code));
      if (it != index.end()) {
        const Def& c = *it->second;
        d.Type = c.Type;
        d.ExactMatch = c.ExactMatch;
        d.Dynamic = c.Dynamic;
        d.Protected = c.Protected;
        if (d.Validate.empty()) d.Validate = c.Validate;
        if (ToUpperASCII(d.Code) == "DDFM" && (d.Pattern.empty() || d.Pattern == kOldDDFMPattern)) {
          d.Pattern = c.Pattern;
        }
      } else {
        d.Type = "QSOFIELDS";
      }
      changed = true;
    }
    out.push_back(std::move(d));
  }
  return {std::move(out), changed};
}

}  // namespace karvex::award
