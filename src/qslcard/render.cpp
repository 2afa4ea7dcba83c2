/*
 * Turns a template and a map of values into what the page draws. Fill copies the template and
 * substitutes values, Resolve runs Fill and then the fit, and AdoptFittedLayout runs Resolve but
 * takes back just the geometry. encodeRenderModel serialises the result. ReplacePlaceholders does
 * the text work and shares one locked set of already reported keys across all calls.
 */
#include "qslcard/render.h"

#include <mutex>
#include <set>

#include <fmt/format.h>

#include "core/applog/applog.h"
#include "base/json_text.h"
#include "qslcard/fit.h"
#include "qslcard/presets.h"

namespace karvex::qslcard {
namespace {

// The keys reported as unknown in this run: the warning is for the
// operator who mistyped one, not a line per card.
class ReportedKeys {
 public:
  // Insert tells whether the key is new, so exactly one caller reports it.
  bool Insert(std::string_view key) {
    std::lock_guard lock(mu_);
    // The test and the insertion are one step under the lock, so two threads missing the same key
    // cannot both get true.
    return keys_.emplace(key).second;
  }

 private:
  std::mutex mu_;
  std::set<std::string, std::less<>> keys_;
};

ReportedKeys& reported() {
  static ReportedKeys keys;
  return keys;
}

}  // namespace

std::string ReplacePlaceholders(std::string_view text, const Vars& vars) {
  const re2::RE2& pattern = PlaceholderPattern();
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece whole;
  std::string out;
  std::size_t pos = 0;
  // A match is at least five characters, as in "{a.b}", so pos advances each round and the loop
  // ends.
  while (pos <= text.size() && pattern.Match(input, pos, input.size(), re2::RE2::UNANCHORED, &whole, 1)) {
    // whole points into text's own buffer, which makes the pointer difference the match's offset.
    const std::size_t start = static_cast<std::size_t>(whole.data() - text.data());
    out.append(text.substr(pos, start - pos));
    const std::string_view placeholder(whole.data(), whole.size());
    // Drops the braces: "{qso.band}" has 10 characters, so substr(1, 8) gives "qso.band", the form
    // of the map's keys.
    const std::string_view key = placeholder.substr(1, placeholder.size() - 2);
    if (auto it = vars.find(key); it != vars.end()) {
      out += it->second;
    } else if (reported().Insert(key)) {
      applog::Printf("qslcard: unknown placeholder {} resolves to empty", Quote(placeholder));
    }
    pos = start + whole.size();
  }
  // Adds what follows the last match; a text without placeholders comes out unchanged.
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

RenderModel Fill(const Template& t, const Vars& vars, const std::string& country, const std::string& flag) {
  RenderModel m{t, {}};
  Template& c = m.template_;
  if (c.elements) {
    for (Element& e : *c.elements) {
      if (e.type == "country") {
        if (e.flag == "auto") e.flag = flag;
        if (e.label == "auto") e.label = country;
      } else if (IsTextType(e.type)) {
        e.text = ReplacePlaceholders(e.text, vars);
      }
    }
  }
  if (c.qso_box) {
    c.qso_box->title = ReplacePlaceholders(c.qso_box->title, vars);
    c.qso_box->footer = ReplacePlaceholders(c.qso_box->footer, vars);
    if (c.qso_box->fields) {
      for (const auto& f : *c.qso_box->fields) {
        auto it = vars.find("qso." + f);
        // A missing value still gets an entry, an empty string, and is not logged as an unknown
        // placeholder is.
        m.qso_fields[f] = it == vars.end() ? std::string() : it->second;
      }
    }
  }
  return m;
}

RenderModel Resolve(const Template& t, const Vars& vars, const std::string& country, const std::string& flag) {
  RenderModel m = Fill(t, vars, country, flag);
  // Only now are the texts known that the page will draw.
  FitTexts(m.template_);
  return m;
}

void AdoptFittedLayout(Template& t, const Vars& vars, const std::string& country, const std::string& flag) {
  const RenderModel m = Resolve(t, vars, country, flag);
  if (!t.elements || !m.template_.elements) return;
  auto& own = *t.elements;
  const auto& fitted = *m.template_.elements;
  // Elements are paired by index, so this relies on Resolve keeping their order; both sizes are
  // checked to stay in bounds.
  for (std::size_t i = 0; i < own.size() && i < fitted.size(); ++i) {
    own[i].x = fitted[i].x;
    own[i].y = fitted[i].y;
    own[i].size = fitted[i].size;
  }
}

Result<std::string> encodeRenderModel(const RenderModel& m) {
  auto tmpl = Encode(m.template_);
  if (!tmpl) return FailWrap("encode render model", tmpl.error());
  std::string out = "{\"template\":";
  // The encoded template is already JSON, so it is spliced in without quoting.
  out += *tmpl;
  out += ",\"qso_fields\":{";
  bool first = true;
  for (const auto& [k, v] : m.qso_fields) {
    if (!first) out += ',';
    first = false;
    AppendJSONString(out, k);
    out += ':';
    AppendJSONString(out, v);
  }
  out += "}}";
  // Escaping comes last so that it covers the template and the field values alike.
  return EscapeMarkupInJSON(out);
}

}  // namespace karvex::qslcard
