// For the tests of the award definitions and bundle files: an App started
// on a data folder of its own with its page operations, and the stored
// definition list read and written as the editor's operations see it.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/apptest.h"
#include "award/catalog.h"
#include "testsupport/testsupport.h"

namespace karvex::app::awardtest {

struct StartedApp {
  karvex::testing::TempDir tmp;
  apptest::QuietWindow window;
  App app{(tmp / "data").string()};
  apptest::PageOps ops;
  std::shared_ptr<dialogs::QueueDialogs> dialogs = std::make_shared<dialogs::QueueDialogs>();
  // The folders the file manager was asked to show.
  std::vector<std::string> shownFolders;

  StartedApp() {
    app.dialogs = dialogs;
    app.fileManager = [this](const std::string& folder) -> Status {
      shownFolders.push_back(folder);
      return {};
    };
    apptest::StartQuietly(app, window);
    app.RegisterOperations(ops.table);
  }

  void storeDefs(const std::vector<award::Def>& defs) {
    ASSERT_TRUE(app.settings->SetGlobal("awards.defs", award::EncodeDefs(defs)));
  }
  // storedDefs: the list as stored, neither migrated nor merged.
  std::vector<award::Def> storedDefs() {
    auto text = app.settings->GetGlobal("awards.defs");
    if (!text) return {};
    return award::DecodeDefs(*text).value_or(std::vector<award::Def>{});
  }
  std::string global(const std::string& key) { return app.settings->GetGlobal(key).value_or("<error>"); }
  std::int64_t refCount(const std::string& award) { return app.awards->awardRefs()->Count(award).value_or(-1); }
};

// Catalog gives a copy of the catalog's award of that code.
inline award::Def Catalog(std::string_view code) { return award::DefByCode(award::Defaults(), code); }

// Row: a reference row with a code and a name.
inline awardref::Ref Row(std::string code, std::string name) {
  awardref::Ref r;
  r.Code = std::move(code);
  r.Name = std::move(name);
  return r;
}

// Own builds a user's award that the catalog lacks.
inline award::Def Own(std::string code, std::string name = "Mine") {
  award::Def d;
  d.Code = std::move(code);
  d.Name = std::move(name);
  d.Valid = true;
  d.Type = "QSOFIELDS";
  d.Field = "qth";
  return d;
}

}  // namespace karvex::app::awardtest
