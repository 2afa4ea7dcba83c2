// Stand-ins for the awards folder mirror until the bundle writer joins.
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
