// Repo: the store of the UDP links, table integrations_udp of the settings
// database. The two listening options of a link that the table has no column
// for (ListenAll, AllowedSenders) are global settings keyed by the row id,
// "udp.link.<id>.listen_all" and "udp.link.<id>.allowed_senders", written
// with the row and emptied when it is deleted.
//
// Thread rules: no cache and no lock; every operation may run on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/db/db.h"
#include "core/settings/store.h"
#include "interchange/udp/config.h"

namespace karvex::udp {

// SplitSenders gives the entries of an allowed-senders text (commas and
// white space separate them).
std::vector<std::string> SplitSenders(std::string_view text);

class Repo {
 public:
  // Without a settings store the listening options read as off and empty and
  // are not stored.
  Repo(std::shared_ptr<db::DB> db, std::shared_ptr<settings::Store> options = nullptr);

  // List: every row by direction, sort_order and id. Errors: "list udp: …",
  // a row's scan error unchanged.
  Result<std::vector<Config>> List();
  // Save inserts a row with ID 0 (writing the new id back) or updates the
  // row of its id (no such row: nothing stored, no error). Errors: "invalid
  // direction \"…\"", "name required", "allowed senders: \"…\" is not an
  // IPv4 address" (nothing written), "update udp: …", "insert udp: …",
  // the settings store's for the listening options (the row stays saved).
  Status Save(Config& c);
  // Delete removes the row of that id and its listening options; no row is
  // no error. The database error is returned unchanged; a failure to empty
  // the options is only logged.
  Status Delete(std::int64_t id);

 private:
  void readOptions(Config& c);
  Status writeOptions(const Config& c);

  std::shared_ptr<db::DB> db_;
  std::shared_ptr<settings::Store> options_;
};

}  // namespace karvex::udp
