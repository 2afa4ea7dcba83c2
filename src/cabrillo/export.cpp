#include "cabrillo/export.h"

#include <map>
#include <vector>

#include "base/text.h"
#include "files/atomic.h"

namespace karvex::cabrillo {

namespace {

// The QSO lines are kept in blocks of this size: a log of a million
// contacts holds about 90 MB of text, and blocks never need the copy that
// growing one long text would make.
constexpr std::size_t kChunk = 4 << 20;

}  // namespace

void to_json(nlohmann::ordered_json& j, const CabrilloResult& r) {
  j = nlohmann::ordered_json{{"count", r.count}, {"path", r.path}};
}

std::string MostFrequentContest(const std::map<std::string, std::int64_t>& counts) {
  std::string best;
  std::int64_t most = 0;
  for (const auto& [id, n] : counts) {
    if (n > most) {
      best = id;
      most = n;
    }
  }
  return best;
}

Result<CabrilloResult> Export(const std::string& path, Header header, const Walk& walk) {
  if (path.empty()) return Fail("empty path");

  const std::string own = OwnCall(header);
  std::vector<std::string> chunks(1);
  chunks.back().reserve(kChunk);
  std::map<std::string, std::int64_t> contests;
  std::int64_t count = 0;

  auto st = walk([&](const qso::QSO& q) -> Status {
    if (chunks.back().size() >= kChunk - 512) {
      chunks.emplace_back();
      chunks.back().reserve(kChunk);
    }
    if (AppendQSOLine(chunks.back(), q, own)) ++count;
    if (auto id = TrimSpace(q.contest_id); !id.empty()) ++contests[std::string(id)];
    return {};
  });
  if (!st) return std::unexpected(st.error());

  header.contest = MostFrequentContest(contests);
  auto file = files::AtomicFile::Create(path, 0666);
  if (!file) return std::unexpected(file.error());
  std::string head;
  AppendHeader(head, header);
  if (auto w = file->Write(head); !w) return std::unexpected(w.error());
  for (auto& chunk : chunks) {
    if (auto w = file->Write(chunk); !w) return std::unexpected(w.error());
    std::string().swap(chunk);  // hand the block back as soon as it is written
  }
  std::string foot;
  AppendFooter(foot);
  if (auto w = file->Write(foot); !w) return std::unexpected(w.error());
  if (auto c = file->Commit(); !c) return std::unexpected(c.error());
  return CabrilloResult{count, path};
}

}  // namespace karvex::cabrillo
