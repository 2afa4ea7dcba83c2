/*
 * Publishes the template store through an atomic pointer, so other threads find either no store or
 * a finished one, and derives the QSL folder's path.
 */
#include "qslcard/service.h"

#include <filesystem>

namespace karvex::qslcard {

Service::Service(Deps deps) : deps_(std::move(deps)) {}

void Service::OpenTemplates(std::shared_ptr<db::DB> settingsDB) {
  if (!settingsDB) return;
  templates_.store(std::make_shared<Repo>(std::move(settingsDB), deps_.now));
}

Result<std::shared_ptr<Repo>> Service::Templates() const {
  auto repo = templates_.load();
  if (!repo) return Fail("db not initialized");
  return repo;
}

std::string Service::QSLDir() const {
  // Without a dataDir function this is the relative path qsl.
  return (std::filesystem::path(deps_.dataDir ? deps_.dataDir() : std::string()) / "qsl").string();
}

}  // namespace karvex::qslcard
