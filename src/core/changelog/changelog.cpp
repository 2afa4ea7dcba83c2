/*
 * Turns the change log's JSON text into entries and picks out those a given running version should
 * show. Decode keeps what it can read and records a problem beside the entries, so an error can
 * come with usable entries. Both selections filter through Shown and neither sorts, so results
 * keep the order of the text.
 */
#include "core/changelog/changelog.h"

#include "base/text.h"
#include "core/resources/resources.h"
#include "core/update/update.h"

namespace karvex::changelog {

namespace {

void Note(Decoded& d, std::string text) {
  // The first problem is kept and later ones are dropped.
  if (!d.error) d.error = std::move(text);
}

std::string Text(Decoded& d, const nlohmann::json& obj, const char* name, std::size_t index) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  Note(d, fmt::format("entry {}: {} is not a text", index, name));
  return {};
}

std::vector<std::string> Lines(Decoded& d, const nlohmann::json& obj, const char* name, std::size_t index) {
  std::vector<std::string> out;
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return out;
  if (!it->is_array()) {
    Note(d, fmt::format("entry {}: {} is not a list", index, name));
    return out;
  }
  for (const auto& line : *it) {
    if (line.is_string()) {
      out.push_back(line.get<std::string>());
    } else {
      Note(d, fmt::format("entry {}: a line of {} is not a text", index, name));
    }
  }
  return out;
}

bool Shown(const Entry& e, std::string_view running) {
  // With 0.22.6 running, 0.22.6 itself passes and 0.23.0 does not; a blank version is refused
  // before any comparison.
  return !TrimSpace(e.version).empty() && !update::versionLess(running, e.version);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Entry& e) {
  j = nlohmann::ordered_json{{"version", e.version}, {"date", e.date}, {"en", e.en}, {"fr", e.fr}};
}

void to_json(nlohmann::json& j, const Entry& e) {
  j = nlohmann::json{{"version", e.version}, {"date", e.date}, {"en", e.en}, {"fr", e.fr}};
}

Decoded Decode(std::string_view text) {
  Decoded d;
  // The false turns exceptions off, so malformed text comes back as a discarded value.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    d.error = "not well-formed JSON";
    return d;
  }
  if (!doc.is_array()) {
    d.error = "not a list of entries";
    return d;
  }
  for (std::size_t i = 0; i < doc.size(); ++i) {
    const auto& obj = doc[i];
    if (!obj.is_object()) {
      Note(d, fmt::format("entry {} is not an object", i));
      continue;
    }
    // Braces evaluate left to right, so of two bad members the one listed first here is reported.
    d.entries.push_back(Entry{Text(d, obj, "version", i), Text(d, obj, "date", i), Lines(d, obj, "en", i),
                              Lines(d, obj, "fr", i)});
  }
  return d;
}

std::string_view BuiltIn() { return resources::Find("changelog/changelog.json").value_or("[]"); }

std::vector<Entry> Visible(const std::vector<Entry>& log, std::string_view running) {
  std::vector<Entry> out;
  for (const Entry& e : log) {
    if (Shown(e, running)) out.push_back(e);
  }
  return out;
}

std::vector<Entry> WhatsNew(const std::vector<Entry>& log, std::string_view lastSeen, std::string_view running) {
  std::vector<Entry> out;
  for (const Entry& e : log) {
    if (!Shown(e, running)) continue;
    // An empty lastSeen must not reach versionLess, or a first run could list old entries too.
    // From 0.22.4 to 0.22.6, both 0.22.5 and 0.22.6 are new.
    bool isNew = lastSeen.empty() ? e.version == running : update::versionLess(lastSeen, e.version);
    if (isNew) out.push_back(e);
  }
  return out;
}

}  // namespace karvex::changelog
