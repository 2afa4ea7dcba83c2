// The close-time uploads: the services in "on_close" mode are not fed after
// each logged contact; their waiting contacts go up when the program closes.
// LoTW's go as signed batches, one TQSL run per batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "online/logbooks/config.h"
#include "online/logbooks/manager.h"

namespace karvex::extsvc {

// A batch holds at most this many contacts, so that TQSL (about a thousand
// contacts a second) signs each within its time limit: one batch too large
// for it would fail at every close, for ever.
inline constexpr std::size_t kLoTWBatchLimit = 10000;

// CloseServices: the services, in their fixed order, whose entry is armed,
// in "on_close" mode and has an upload function.
std::vector<Service> CloseServices(const ExternalServices& cfg, const UploadTable& uploads);

// FlushLoTW uploads the listed contacts of the logbook `open` to LoTW (through the table's LoTW
// function, with no deadline of its own): contacts not eligible or without
// a record are left out; the rest go in batches of at most kLoTWBatchLimit,
// in order. Each batch logs its line and either marks its contacts (all but
// those the upload names as left out) or reports its failure once, with
// the contact id 0, marking none. Gives how many contacts were stored.
std::int64_t FlushLoTW(const Deps& deps, const LogbookRef& open, const ServiceConfig& entry,
                       const std::vector<std::int64_t>& ids);

}  // namespace karvex::extsvc
