// The render model: a card template with its placeholders filled in, plus
// the values its QSO box shows. The page never fills placeholders itself; it
// draws what this model gives it.
//
// Thread rules: Resolve works on copies and may run on any thread at once;
// the only shared state is the process-wide set of placeholder keys already
// reported as unknown and the font faces the fit measures with, each behind
// its own lock.
#pragma once

#include <map>
#include <string>

#include "base/error.h"
#include "qslcard/template.h"

namespace karvex::qslcard {

struct RenderModel {
  Template template_;
  // For each field the QSO box lists: the value of "qso." + that field.
  std::map<std::string, std::string> qso_fields;
};

// Variables by key ("profile.callsign", "qso.band", …).
using Vars = std::map<std::string, std::string, std::less<>>;

// Resolve fills a copy of the template: "auto" flags and labels of country
// elements, the placeholders of text elements and of the QSO box's title and
// footer, and the box's values; then fits the texts to the card (fit.h), so
// a design whose filled-in texts are too long still draws on the card. A
// placeholder whose key the map lacks becomes empty; the first time in the
// run a key is missing, the application log says so once.
RenderModel Resolve(const Template& t, const Vars& vars, const std::string& country, const std::string& flag);

// Fill is Resolve without the fit: the texts filled in where and as large as
// the design places them. The designer's editor draws this, so that what the
// operator drags and sizes is what is shown.
RenderModel Fill(const Template& t, const Vars& vars, const std::string& country, const std::string& flag);

// AdoptFittedLayout gives the design the positions and sizes the fit chooses
// for these values, and keeps its texts (placeholders included): a proposed
// design then already fits the station it is made for, and opens in the
// editor as its proposal showed it.
void AdoptFittedLayout(Template& t, const Vars& vars, const std::string& country, const std::string& flag);

// ReplacePlaceholders scans the text once, left to right; replacements are
// not scanned again.
std::string ReplacePlaceholders(std::string_view text, const Vars& vars);

// encodeRenderModel writes {"template": …, "qso_fields": {…}}, the fields in
// ascending order. Error: "encode render model: …".
Result<std::string> encodeRenderModel(const RenderModel& m);

}  // namespace karvex::qslcard
