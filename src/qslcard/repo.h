// The store of card designs: one row of table qsl_templates per design, the
// document kept as the text Encode wrote. A template belongs to one station
// profile or, without one, is shared by all; each profile, and the shared
// templates, has at most one default.
//
// Thread rules: the Repo holds no lock of its own; the settings database
// handle may be used from any thread, and SetDefault is one transaction.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/db/db.h"

namespace karvex::qslcard {

using TimePoint = std::chrono::sys_time<std::chrono::milliseconds>;

struct Record {
  std::int64_t ID = 0;  // 0 for a template not yet stored
  std::string Name;
  std::optional<std::int64_t> ProfileID;  // absent: shared by all profiles
  std::string JSON;
  bool IsDefault = false;
  // Absent when the stored text is not a time.
  std::optional<TimePoint> CreatedAt;
  std::optional<TimePoint> UpdatedAt;
};

// FormatStoredTime writes "2026-05-17T14:02:07.250Z".
std::string FormatStoredTime(TimePoint t);
// ParseStoredTime reads RFC 3339 text with an optional fraction of the
// second; nothing for any other text.
std::optional<TimePoint> ParseStoredTime(std::string_view s);

class Repo {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  explicit Repo(std::shared_ptr<db::DB> db, Clock now = {});

  // All rows, defaults first, then by id, highest first.
  Result<std::vector<Record>> List() const;
  // The rows of a profile and the shared ones, in the same order.
  Result<std::vector<Record>> ListFor(std::int64_t profileID) const;
  // The row with that id, or the database layer's no-rows failure.
  Result<Record> Get(std::int64_t id) const;
  // Save inserts a record with ID 0 (filling in its ID) or updates the name,
  // owner and document of an existing one. Errors: "template name
  // required", "template json required", "update template: …" (also for an
  // id that names no row, so a design is never silently lost), "insert
  // template: …".
  Status Save(Record& r) const;
  // Delete of an id that names no row is no failure.
  Status Delete(std::int64_t id) const;
  // SetDefault makes the template the only default among its profile's
  // templates (or among the shared ones). An unknown id gives the no-rows
  // failure and changes nothing.
  Status SetDefault(std::int64_t id) const;
  // DefaultFor picks the template a profile uses: its own default, else the
  // shared default, else its newest, else the newest shared one; the
  // no-rows failure when there is none.
  Result<Record> DefaultFor(std::int64_t profileID) const;

 private:
  Result<std::vector<Record>> query(std::string_view sql, const db::Args& args) const;
  TimePoint now() const;

  std::shared_ptr<db::DB> db_;
  Clock now_;
};

// scanRecord reads the columns id, name, profile_id, json, is_default,
// created_at, updated_at in this order.
Record scanRecord(const db::Row& row);

}  // namespace karvex::qslcard
