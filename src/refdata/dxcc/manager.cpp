#include "refdata/dxcc/manager.h"

#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

#include "base/text.h"
#include "core/files/files.h"
#include "core/httpc/httpc.h"

namespace karvex::dxcc {

namespace fs = std::filesystem;

Manager::Manager(std::string cacheDir, ManagerOptions options)
    : cacheDir_(std::move(cacheDir)), options_(std::move(options)) {}

std::string Manager::Path() const { return (fs::path(cacheDir_) / "cty.dat").string(); }

Status Manager::EnsureLoaded(std::stop_token stop) {
  std::error_code ec;
  std::string copiedFrom;
  if (!fs::exists(Path(), ec)) {
    if (auto st = Download(stop); !st) {
      // Without a network at the first start, the system's copy (older, but
      // far better than no countries at all) stands in until a refresh.
      if (options_.systemCopy.empty() || stop.stop_requested() || !adoptSystemCopy()) {
        return FailWrap("download cty.dat", st.error());
      }
      copiedFrom = options_.systemCopy.string();
    }
  }
  if (auto st = LoadFromDisk(); !st) return st;
  if (!copiedFrom.empty()) {
    std::unique_lock lock(mu_);
    src_.CopiedFrom = std::move(copiedFrom);
  }
  return {};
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

Status Manager::adoptSystemCopy() {
  const std::string from = options_.systemCopy.string();
  struct stat st{};
  if (::stat(from.c_str(), &st) != 0) return std::unexpected(files::PathError("stat", from, errno));
  if (static_cast<std::size_t>(st.st_size) > options_.maxBytes) return Fail("read cty.dat: the system's copy is too large");
  if (auto db = parseFile(from); !db) return std::unexpected(db.error());
  std::ifstream in(from, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (auto made = files::MkdirAll(cacheDir_, 0755); !made) return made;
  if (auto written = files::WriteFile(Path(), content, 0644); !written) return written;
  // The copy keeps the date of the data it holds, which the page shows.
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, Path().c_str(), times, 0);
  return {};
}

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
