// Records of the award views exchanged with the page, and the award
// engine's side of the logbook's seams.
#pragma once

#include <nlohmann/json.hpp>

#include "app/logbook_hooks.h"
#include "award/explain.h"
#include "qso/qso.h"

namespace karvex::app {

class App;

// AwardExplain is one contact of the definitions editor's test: the contact
// as stored and the trace of the award's rules on it.
struct AwardExplain {
  qso::QSO qso;
  award::Explanation explanation;
};
void to_json(nlohmann::ordered_json& j, const AwardExplain& e);

// AwardHooks answers the logbook's award seams from the App's award state.
class AwardHooks : public AwardRefs {
 public:
  explicit AwardHooks(App& app) : app_(app) {}
  void dropAwardSnapshot() override;

 protected:
  App& app_;
};

}  // namespace karvex::app
