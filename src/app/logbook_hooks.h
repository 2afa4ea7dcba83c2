// The logbook's seams as the subsystems wired here implement them; the
// interfaces belong to the logbook service.
#pragma once

#include "logbook/service/hooks.h"

namespace karvex::app {

using logbook::AwardRefs;
using logbook::LiveStatus;
using logbook::LogbookHooks;
using logbook::Outbox;
using logbook::QSLCards;
using logbook::QSORecordings;
using logbook::ReferenceData;
using logbook::UDPLinks;
using logbook::Uploads;

}  // namespace karvex::app
