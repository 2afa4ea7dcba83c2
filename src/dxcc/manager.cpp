#include "dxcc/manager.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <set>

#include "base/text.h"
#include "files/files.h"
#include "httpc/httpc.h"

namespace karvex::dxcc {

namespace fs = std::filesystem;

Manager::Manager(std::string cacheDir, ManagerOptions options)
    : cacheDir_(std::move(cacheDir)), options_(std::move(options)) {}

std::string Manager::Path() const { return (fs::path(cacheDir_) / "cty.dat").string(); }

Status Manager::EnsureLoaded(std::stop_token stop) {
  std::error_code ec;
  if (!fs::exists(Path(), ec)) {
    if (auto st = Download(stop); !st) return FailWrap("download cty.dat", st.error());
  }
  return LoadFromDisk();
}

namespace {

// parseFile reads a country file from disk. A file without a single entity
// (an HTML maintenance page answered with 200, say) parses without error but
// would leave every lookup unresolved, so it is refused like a broken one.
Result<std::shared_ptr<const DB>> parseFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return std::unexpected(files::PathError("open", path, errno));
  auto db = Load(in);
  if (!db) return std::unexpected(db.error());
  if ((*db)->Entities().empty()) return Fail("read cty.dat: no entities in the file");
  return db;
}


}  // namespace

Status Manager::LoadFromDisk() {
  const std::string path = Path();
  struct stat st{};
  std::optional<std::chrono::system_clock::time_point> modTime;
  if (::stat(path.c_str(), &st) == 0) {
    modTime = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  }
  auto db = parseFile(path);
  if (!db) return std::unexpected(db.error());

  std::unique_lock lock(mu_);
  db_ = *db;
  src_ = CtySource{path, std::chrono::system_clock::now(), modTime, static_cast<int>(db_->Entities().size())};
  return {};
}

Status Manager::Download(std::stop_token stop) {
  bool idle = false;
  if (!loading_.compare_exchange_strong(idle, true)) return Fail("cty.dat download already in progress");
  struct Clear {
    std::atomic<bool>& flag;
    ~Clear() { flag = false; }
  } clear{loading_};

  // The file decides every contact's country: it is only taken from a
  // publisher whose identity was checked.
  if (!StartsWithNoCaseASCII(options_.publisher, "https://")) return Fail("publisher address is not https");
  if (auto made = files::MkdirAll(cacheDir_, 0755); !made) return std::unexpected(made.error());
  httpc::Request req;
  req.url = options_.publisher + "/cty/cty.dat";
  req.timeout = options_.timeout;
  req.maxBody = options_.maxBytes;
  req.caFile = options_.caFile;
  req.cancel = stop;
  // The answer is staged beside the old file and renamed over it only once
  // it is whole and reads as a country file: a cut transfer, an over-long
  // line or a maintenance page must not take the place of a good file, which
  // would then stay (it exists, so nothing downloads it again) and leave
  // every lookup unresolved after the next start.
  files::StagedFile staged;
  if (auto reserved = staged.Reserve(cacheDir_, "cty-"); !reserved) return reserved;
  if (auto r = httpc::Download(req, staged.path(), "cty-", ".tmp"); !r) return std::unexpected(r.error());
  if (auto db = parseFile(staged.path()); !db) return std::unexpected(db.error());
  if (auto renamed = staged.RenameTo(Path()); !renamed) return renamed;
  return {};
}

Status Manager::Refresh(std::stop_token stop) {
  if (auto st = Download(stop); !st) return st;
  return LoadFromDisk();
}

std::shared_ptr<const DB> Manager::installed() const {
  std::shared_lock lock(mu_);
  return db_;
}

std::optional<Match> Manager::Lookup(std::string_view callsign) const {
  auto db = installed();
  if (!db) return std::nullopt;
  return db->Lookup(callsign);
}

std::vector<std::string> Manager::EntityNames() const {
  std::vector<std::string> names;
  auto db = installed();
  if (!db) return names;
  std::set<std::string_view> seen;
  for (const auto& e : db->Entities()) {
    auto name = TrimSpace(e->Name);
    if (!name.empty() && seen.insert(name).second) names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

CtySource Manager::Info() const {
  std::shared_lock lock(mu_);
  return src_;
}

}  // namespace karvex::dxcc
