/*
 * Answers lookups by scanning a table of names and byte ranges linked into the program; the views
 * it gives point into that table's data and copy nothing.
 */
#include "core/resources/resources.h"

#include <cstddef>

namespace karvex::resources::detail {
struct Entry {
  const char* name;
  const char* begin;
  const char* end;
};
extern const Entry kEntries[];
extern const std::size_t kEntryCount;
}  // namespace karvex::resources::detail

namespace karvex::resources {

std::optional<std::string_view> Find(std::string_view path) {
  for (std::size_t i = 0; i < detail::kEntryCount; ++i) {
    const auto& e = detail::kEntries[i];
    // The end is one past the last byte, so contents may hold zero bytes.
    if (path == e.name) return std::string_view(e.begin, static_cast<std::size_t>(e.end - e.begin));
  }
  return std::nullopt;
}

std::vector<std::string_view> List(std::string_view prefix) {
  std::vector<std::string_view> names;  // the table is generated in sorted order
  for (std::size_t i = 0; i < detail::kEntryCount; ++i) {
    // The names keep the table's order; nothing is sorted here.
    std::string_view name = detail::kEntries[i].name;
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

}  // namespace karvex::resources
