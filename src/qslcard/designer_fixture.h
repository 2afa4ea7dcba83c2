// The designer's service on a temporary data folder, a migrated settings
// database with a station profile, photos written by the test and the
// queue dialogs, called through the operation table as the page calls it.
// Shared by the tests of the designer's and the card mail's operations.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "core/db/migrate.h"
#include "online/email/service.h"
#include "qslcard/files.h"
#include "qslcard/service.h"
#include "core/secret/cipher.h"
#include "testsupport/testsupport.h"

namespace karvex::qslcard::testing {

namespace fs = std::filesystem;
using karvex::testing::TempDir;

// A landscape photo with a calm sky over a busy ground, so the proposer
// finds a place for the callsign.
inline void writePhoto(const fs::path& path, int w = 900, int h = 600) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = PNG_FORMAT_RGB;
  std::vector<png_byte> px(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      png_byte* p = &px[(static_cast<std::size_t>(y) * w + x) * 3];
      const bool ground = y > h / 2;
      const png_byte noise = static_cast<png_byte>((x * 7919 + y * 104729) % 251);
      p[0] = ground ? noise : 90;
      p[1] = ground ? static_cast<png_byte>(255 - noise) : 140;
      p[2] = ground ? 40 : static_cast<png_byte>(180 + y * 60 / h);
    }
  }
  ASSERT_TRUE(png_image_write_to_file(&img, path.c_str(), 0, px.data(), 0, nullptr)) << img.message;
}

inline std::string decode64(std::string_view text) {
  auto raw = secret::DecodeBase64(text);
  EXPECT_TRUE(raw) << raw.error().text;
  return raw ? std::string(raw->begin(), raw->end()) : std::string();
}

inline std::set<std::string> folderNames(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

struct Designer {
  TempDir tmp;
  std::shared_ptr<db::DB> db;
  std::shared_ptr<profile::Repo> profiles;
  std::shared_ptr<operating::Repo> operating;
  std::shared_ptr<dialogs::QueueDialogs> dialogs = std::make_shared<dialogs::QueueDialogs>();
  std::vector<std::string> logged;
  std::unique_ptr<Service> service;
  bridge::OperationTable ops;
  profile::Profile me;

  // Card mail: the logbook, the settings store, the mail layer and the page.
  std::shared_ptr<qso::Repo> logbook;
  std::shared_ptr<settings::Store> settings;
  email::Config connection;
  std::function<Status(const std::string&, const std::string&, const std::string&, const std::vector<std::string>&,
                       const email::Config&)>
      send = [](const std::string& to, const std::string& subject, const std::string& body,
                const std::vector<std::string>& files, const email::Config& c) {
        return email::SendFiles(to, subject, body, files, c);
      };
  // The e-mail service fills the card mail's texts, with this station's callsign.
  std::unique_ptr<email::Service> mail;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  bool attached = true;
  std::chrono::system_clock::time_point clock = std::chrono::sys_days{std::chrono::year{2026} / 5 / 17} +
                                                std::chrono::hours{14} + std::chrono::minutes{5} +
                                                std::chrono::milliseconds{9750};

  explicit Designer(bool withStore = true) {
    email::Service::Deps mailDeps;
    mailDeps.myCall = [this] { return me.callsign; };
    mail = std::make_unique<email::Service>(std::move(mailDeps));
    auto opened = db::OpenSQLiteTemp();
    EXPECT_TRUE(opened) << opened.error().text;
    db = *opened;
    EXPECT_TRUE(db::Migrate(*db, {}));
    profiles = std::make_shared<profile::Repo>(db);
    operating = std::make_shared<operating::Repo>(db);
    service = std::make_unique<Service>(Service::Deps{
        .dataDir = [this] { return (tmp / "data").string(); },
        .now = [this] { return clock; },
        .profiles = [this] { return profiles; },
        .operating = [this] { return operating; },
        .lookup = {},
        .dialogs = [this] { return dialogs; },
        .log = [this](const std::string& line) { logged.push_back(line); },
        // No system font folder: the built-in fonts only.
        .fontDirs = [] { return std::vector<fs::path>{}; },
        .logbook = [this] { return logbook; },
        .settings = [this] { return settings; },
        .mailConnection = [this] { return connection; },
        .sendMail =
            [this](const std::string& to, const std::string& subject, const std::string& body,
                   const std::vector<std::string>& files, const email::Config& c) {
              return send(to, subject, body, files, c);
            },
        .fillMail = [this](const std::string& text, const qso::QSO& q) { return mail->fillTemplate(text, q); },
        .emit = [this](const std::string& name, const nlohmann::json& payload) { events.emplace_back(name, payload); },
        .pageAttached = [this] { return attached; },
    });
    if (withStore) service->OpenTemplates(db);
    service->RegisterOperations(ops);
    me.name = "Home";
    me.callsign = "DL1ABC";
    me.op_name = "Anna";
    me.my_cq_zone = 14;
    me.my_itu_zone = 28;
  }

  void activate() {
    ASSERT_TRUE(profiles->Save(me));
    ASSERT_TRUE(profiles->SetActive(me.id));
    if (settings) settings->SetProfile(me.id);
  }

  // The logbook and the settings live in the same database here.
  void withLogbookAndSettings() {
    logbook = std::make_shared<qso::Repo>(db);
    settings = std::make_shared<settings::Store>(db);
    if (me.id != 0) settings->SetProfile(me.id);
  }

  std::string qslDir() const { return (tmp / "data" / "qsl").string(); }
  fs::path templateDir(std::int64_t id) const { return TemplateDir(qslDir(), id); }

  // The page's call: its answer, or the error text prefixed with "error: ".
  nlohmann::json call(std::string_view name, nlohmann::json args = nlohmann::json::array()) {
    auto r = ops.Call(name, args);
    if (!r) return "error: " + r.error();
    return *r;
  }

  // The answer's text as it goes to the page, members in the order written.
  std::string text(std::string_view name, nlohmann::json args = nlohmann::json::array()) {
    auto r = ops.Answer(name, args);
    if (!r) return "error: " + r.error();
    return std::move(*r).Text();
  }

  // One proposal of the photos at these paths, as the page gets it.
  std::string proposal(const std::vector<std::string>& paths) {
    auto designs = service->QSLGenerateProposals(paths);
    EXPECT_TRUE(designs) << designs.error().text;
    return designs && !designs->empty() ? designs->front() : std::string();
  }

  std::vector<Record> rows() {
    auto repo = service->Templates();
    auto all = (*repo)->List();
    EXPECT_TRUE(all) << all.error().text;
    return all.value_or(std::vector<Record>{});
  }
};

}  // namespace karvex::qslcard::testing
