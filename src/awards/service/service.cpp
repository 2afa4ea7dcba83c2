// The awards service's own plumbing: what it reads through its Deps, the
// settings it writes, and its start-up steps.
#include "awards/service/service.h"

#include "core/applog/applog.h"
#include "base/text.h"

namespace karvex::awards {

Service::Service(Deps deps) : deps_(std::move(deps)) {
  // A reference list or the definitions changed: the contacts' labels follow.
  startAwardRecompute = [this] { recomputeAwardRefsAsync(); };
}

void Service::OpenReferences(std::shared_ptr<db::DB> db) {
  auto refs = std::make_shared<awardref::Repo>(std::move(db));
  // Without the search index the reference search reads every row, slowly
  // on a large list but with the same answers.
  if (auto s = refs->PrepareSearch(); !s) applog::Printf("awards: reference search index: {}", s.error().text);
  awardRefs_.store(std::move(refs));
}

void Service::StartDefinitions() {
  migrateAwardDefs();
  // The seeding writes some twelve thousand references and their search
  // index into a new data folder, most of its start: it runs beside the
  // rest of the start, the first page does not wait for it, and the lists'
  // users do (awardRefs). The folder is written from the seeded lists after.
  {
    std::lock_guard lock(seedingMu_);
    seeding_ = true;
  }
  auto seed = [this] {
    {
      // Over however the seeding ends, so that no reader waits for ever.
      struct Done {
        Service& svc;
        ~Done() {
          {
            std::lock_guard lock(svc.seedingMu_);
            svc.seeding_ = false;
          }
          svc.seedingDone_.notify_all();
        }
      } done{*this};
      seedBuiltinReferences();
    }
    if (!stopped_.load()) mirrorAwards();
  };
  // Without a pool the start waits for it.
  if (!spawn(seed)) seed();
}

std::shared_ptr<awardref::Repo> Service::awardRefs() const {
  std::unique_lock lock(seedingMu_);
  seedingDone_.wait(lock, [this] { return !seeding_; });
  return awardRefs_.load();
}

std::shared_ptr<settings::Store> Service::settings() const { return deps_.settings ? deps_.settings() : nullptr; }

std::shared_ptr<qso::Repo> Service::logbook() const { return deps_.logbook ? deps_.logbook() : nullptr; }

std::string Service::dataDir() const { return deps_.dataDir ? deps_.dataDir() : std::string(); }

void Service::setSetting(const std::string& key, const std::string& value) {
  auto store = settings();
  if (!store) return;
  if (auto s = store->Set(key, value); !s) {
    applog::Printf("settings: set {} failed: {}", Quote(key), s.error().text);
  }
}

void Service::setSettingGlobal(const std::string& key, const std::string& value) {
  auto store = settings();
  if (!store) return;
  if (auto s = store->SetGlobal(key, value); !s) {
    applog::Printf("settings: set global {} failed: {}", Quote(key), s.error().text);
  }
}

void Service::emit(const std::string& name, const nlohmann::json& payload) {
  if (deps_.emit) deps_.emit(name, payload);
}

bool Service::spawn(std::function<void()> work) {
  // Without a pool nothing runs: running the work here could take a lock
  // its caller holds (the mirror queue starts its run under its own).
  return deps_.spawn && deps_.spawn(std::move(work));
}

}  // namespace karvex::awards
