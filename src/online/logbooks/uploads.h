// The manager's table of upload functions: one entry per service that can
// send a single contact, each turning an UploadCall into its client's call.
#pragma once

#include "online/logbooks/manager.h"

namespace karvex::extsvc {

// Slot: the table index of a service.
constexpr std::size_t Slot(Service s) { return static_cast<std::size_t>(s); }

// UploadFunctions: the table the running program gives the manager.
UploadTable UploadFunctions();

}  // namespace karvex::extsvc
