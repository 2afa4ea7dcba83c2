// Stand-ins until the awards folder mirror and the whole-list replacement of
// the reference-list operations are in: no mirror run yet, and an imported
// list goes straight to the reference store.
#include "app/app.h"

namespace karvex::app {

void App::mirrorAwards() {}
void App::mirrorAwardsToFolder(const std::vector<award::Def>&) {}

Result<std::int64_t> App::replaceAwardRefsFromImport(const std::string& code, const std::vector<awardref::Ref>& rows) {
  auto refs = awardRefs;
  if (!refs) return Fail("db not initialized");
  return refs->ReplaceAll(code, rows);
}

}  // namespace karvex::app
