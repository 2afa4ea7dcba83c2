/*
 * Turns a stored JSON text into program entries and back, and starts entries through a spawner the
 * caller hands in. An entry passes through fixed checks (path set, file present, name not already
 * running) before the spawner is called, and each outcome comes back as a status and message, not
 * as an error. Nothing is kept between calls: the running names are a set taken by the caller, so
 * one batch judges its entries by the same set.
 */
#include "core/autostart/autostart.h"

#include <sys/stat.h>

#include <filesystem>

#include "base/text.h"

namespace karvex::autostart {

namespace {

// One template serves both JSON types; the ordered one keeps the members in the order written
// here, which EncodeList relies on for stable text.
template <class J>
J ProgramJSON(const Program& p) {
  return J{{"id", p.id}, {"name", p.name}, {"path", p.path}, {"args", p.args}, {"enabled", p.enabled}};
}

template <class J>
J ResultJSON(const LaunchResult& r) {
  return J{{"id", r.id}, {"name", r.name}, {"status", r.status}, {"message", r.message}};
}

// The last path component; a path typed for another system may use either slash.
std::string_view LastComponent(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// AppendCodePoint copies one UTF-8 sequence (or a lone byte) so that a
// multi-byte character is never split.
std::size_t CodePointLength(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: 0xC3 >> 5 is 6, so "é" takes 2 bytes. A stray continuation
  // byte counts as 1, so the caller's loop moves on.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
  // A sequence cut off at the end of the text is clipped to the bytes left.
  return std::min(n, s.size() - i);
}

}  // namespace

void to_json(nlohmann::json& j, const Program& p) { j = ProgramJSON<nlohmann::json>(p); }
void to_json(nlohmann::ordered_json& j, const Program& p) { j = ProgramJSON<nlohmann::ordered_json>(p); }

// An absent or null member leaves the field as it was; a wrong type throws, which ParseList
// catches.
void from_json(const nlohmann::json& j, Program& p) {
  auto text = [&](const char* name, std::string& out) {
    if (auto it = j.find(name); it != j.end() && !it->is_null()) out = it->get<std::string>();
  };
  text("id", p.id);
  text("name", p.name);
  text("path", p.path);
  text("args", p.args);
  if (auto it = j.find("enabled"); it != j.end() && !it->is_null()) p.enabled = it->get<bool>();
}

void to_json(nlohmann::json& j, const LaunchResult& r) { j = ResultJSON<nlohmann::json>(r); }
void to_json(nlohmann::ordered_json& j, const LaunchResult& r) { j = ResultJSON<nlohmann::ordered_json>(r); }

std::vector<std::string> SplitArgs(std::string_view text) {
  text = TrimSpace(text);
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = CodePointLength(text, i);
    char c = text[i];
    if (n == 1 && c == '"') {
      quoted = !quoted;
    } else if (n == 1 && c == ' ' && !quoted) {
      // An empty piece is dropped, so a run of spaces or a bare pair of quotes gives no argument.
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.append(text.substr(i, n));
    }
    i += n;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::vector<Program> ParseList(std::string_view stored) {
  if (TrimSpace(stored).empty()) return {};
  // With exceptions off, bad text gives a discarded value, tested below.
  nlohmann::json doc = nlohmann::json::parse(stored, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return {};
  try {
    return doc.get<std::vector<Program>>();
  } catch (const nlohmann::json::exception&) {
    return {};  // a member of the wrong type: the list is unreadable as a whole
  }
}

std::string EncodeList(const std::vector<Program>& list) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const Program& p : list) arr.push_back(p);
  // Invalid UTF-8 is written as the replacement character; the default handler would throw.
  return arr.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

LaunchResult Launch(const Program& p, const std::set<std::string>& running, const Spawner& spawn) {
  LaunchResult r{p.id, p.name, "", ""};
  std::string path = Trimmed(p.path);
  if (path.empty()) {
    r.status = "error";
    r.message = "no path configured";
    return r;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    r.status = "missing";
    r.message = "executable not found: " + path;
    return r;
  }
  // The running names are lower-case, so "/opt/Decoder" is looked up as "decoder".
  std::string name = ToLowerASCII(LastComponent(path));
  if (running.contains(name)) {
    r.status = "already_running";
    r.message = name + " already running";
    return r;
  }
  // The program runs in its own folder: "/opt/dec" starts in "/opt".
  if (Status started = spawn(path, SplitArgs(p.args), std::filesystem::path(path).parent_path().string()); !started) {
    r.status = "error";
    r.message = started.error().text;
    return r;
  }
  r.status = "launched";
  r.message = "started " + name;
  return r;
}

std::vector<LaunchResult> LaunchEnabled(const std::vector<Program>& list, const std::set<std::string>& running,
                                        const Spawner& spawn) {
  std::vector<LaunchResult> out;
  for (const Program& p : list) {
    // A failed entry doesn't stop those after it.
    if (p.enabled) out.push_back(Launch(p, running, spawn));
  }
  return out;
}

}  // namespace karvex::autostart
