#include "interchange/cabrillo/export.h"

#include <map>
#include <vector>

#include "base/text.h"
#include "core/files/atomic.h"

namespace karvex::cabrillo {

namespace {

// The QSO lines are handed to the spool file in blocks of about this size.
constexpr std::size_t kBlock = 64 << 10;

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

  // The header names the contest most contacts carry, known only after the
  // walk; the QSO lines wait in a temporary file beside the target rather
  // than in memory (some 90 MB for a million contacts).
  auto lines = files::AtomicFile::Create(path, 0600);
  if (!lines) return std::unexpected(lines.error());
  const std::string own = OwnCall(header);
  std::string block;
  block.reserve(kBlock);
  std::map<std::string, std::int64_t> contests;
  std::int64_t count = 0;

  auto st = walk([&](const qso::QSO& q) -> Status {
    if (AppendQSOLine(block, q, own)) ++count;
    if (auto id = TrimSpace(q.contest_id); !id.empty()) ++contests[std::string(id)];
    if (block.size() < kBlock) return {};
    auto w = lines->Write(block);
    block.clear();
    return w;
  });
  if (!st) return std::unexpected(st.error());
  if (auto w = lines->Write(block); !w) return std::unexpected(w.error());

  header.contest = MostFrequentContest(contests);
  auto file = files::AtomicFile::Create(path, 0666);
  if (!file) return std::unexpected(file.error());
  std::string head;
  AppendHeader(head, header);
  if (auto w = file->Write(head); !w) return std::unexpected(w.error());
  if (auto w = lines->AppendTo(*file); !w) return std::unexpected(w.error());
  std::string foot;
  AppendFooter(foot);
  if (auto w = file->Write(foot); !w) return std::unexpected(w.error());
  if (auto c = file->Commit(); !c) return std::unexpected(c.error());
  return CabrilloResult{count, path};
}

}  // namespace karvex::cabrillo
