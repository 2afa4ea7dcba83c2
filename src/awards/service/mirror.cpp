// The awards folder: one bundle file per award, named after its code, so
// that a user can pass an award on by sending its file. Every run rewrites
// the files of the current definitions and deletes the ".json" files of
// awards that no longer exist; nothing else in the folder is touched.
#include <chrono>
#include <filesystem>
#include <set>
#include <system_error>

#include <unistd.h>

#include "awards/service/service.h"
#include "core/applog/applog.h"
#include "awards/refs/bundle.h"
#include "base/text.h"
#include "core/files/files.h"

namespace karvex::awards {

namespace {

namespace fs = std::filesystem;

// fileNameFor: the award's file name, or "" when its code key could name
// anything but a plain file directly in the folder.
std::string fileNameFor(const std::string& key) {
  if (key.empty() || key == "." || key == "..") return {};
  for (unsigned char c : key) {
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f) return {};
  }
  return ToLowerASCII(key) + ".json";
}

}  // namespace

void MirrorQueue::Start(std::vector<award::Def> defs) {
  std::lock_guard lock(mu_);
  pending_ = std::move(defs);
  if (running_) return;
  running_ = true;
  if (!submit_([this] { drain(); })) {
    running_ = false;
    pending_.reset();
  }
}

void MirrorQueue::drain() {
  for (;;) {
    std::vector<award::Def> defs;
    {
      std::lock_guard lock(mu_);
      if (!pending_) {
        running_ = false;
        return;
      }
      defs = std::move(*pending_);
      pending_.reset();
    }
    run_(defs);
  }
}

void Service::mirrorAwards() {
  if (!settings()) return;
  awardMirror.Start(awardDefs());
}

void Service::mirrorAwardsToFolder(const std::vector<award::Def>& defs) {
  auto repo = awardRefs();
  const std::string dir = dataDir();
  if (dir.empty() || !repo) return;
  const fs::path folder = fs::path(dir) / "awards";
  if (auto st = files::MkdirAll(folder.string(), 0755); !st) {
    applog::Printf("awards: cannot create {}: {}", folder.string(), st.error().text);
    return;
  }

  std::set<std::string> keep;
  for (const auto& def : defs) {
    const std::string key = award::CodeKey(def.Code);
    const std::string name = fileNameFor(key);
    if (name.empty()) continue;
    keep.insert(name);
    auto refs = repo->List(def.Code);
    if (!refs) {
      applog::Printf("awards: mirror {}: {}", key, refs.error().text);
      continue;
    }
    auto text = awardref::EncodeBundle({{def, std::move(*refs)}}, std::chrono::system_clock::now());
    if (!text) continue;
    if (auto st = files::WriteFile((folder / name).string(), *text, 0644); !st) {
      applog::Printf("awards: mirror {}: {}", key, st.error().text);
    }
  }

  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const auto& entry : it) {
    // Only plain files: a folder or a link someone put here is not ours.
    std::error_code sec;
    if (!entry.is_regular_file(sec) || entry.is_symlink(sec)) continue;
    const std::string name = entry.path().filename().string();
    const std::string lower = ToLowerASCII(name);
    if (!lower.ends_with(".json") || keep.contains(lower)) continue;
    if (::unlink((folder / name).c_str()) == 0) {
      applog::Printf("awards: removed {} (award no longer exists)", name);
    }
  }
}

}  // namespace karvex::awards
