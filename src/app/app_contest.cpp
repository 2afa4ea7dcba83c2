// The Cabrillo export and the contest view (contest::Service): the logbook
// in use, the profile store and the file dialog are the App's.
#include "app/app.h"

namespace karvex::app {

void App::wireContest() {
  contest = std::make_shared<contest::Service>(contest::Service::Deps{
      .logbook = [this] { return openLogbook->qso.load(); },
      .profiles = [this] { return profiles; },
      .dialogs = [this] { return dialogs; },
      .now = {},
  });
}

}  // namespace karvex::app
