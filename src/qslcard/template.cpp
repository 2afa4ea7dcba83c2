/*
 * Reads card templates from JSON, checks them, and writes them back as JSON. Parse builds a
 * generic JSON value and hands it to readTemplate, which descends through one read function per
 * object type; Reader::members does the name matching for them and the first fault ends the walk.
 * Parse checks only names and value types, so ranges, required texts, presets and placeholders are
 * left to Validate, which the caller runs separately. Encode and EncodeStyleParams push values
 * through a Writer, ask it whether a number could not be written, and only then take its text.
 */
#include "qslcard/template.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/text.h"
#include "qslcard/presets.h"

namespace karvex::qslcard {
namespace {

using J = nlohmann::json;

// ---- Reading. ------------------------------------------------------------

// Reader turns a parsed JSON value into the document's types. Every fault
// names the member's path ("card.w"), so the operator can find it.
class Reader {
 public:
  using Setter = std::function<Status(std::string_view member, const J& v, const std::string& path)>;

  // members walks an object: each member is matched to a listed name,
  // exactly first and then without letter case; an unlisted one fails.
  static Status members(const J& v, const std::string& path, std::initializer_list<std::string_view> names,
                        const Setter& set) {
    // Null counts as "not given" and leaves the target as it was. A nested object such as card may
    // therefore be null, and so may the whole document.
    if (v.is_null()) return {};
    if (!v.is_object()) return Failf("{}: expected an object, got {}", where(path), v.type_name());
    for (const auto& [key, value] : v.items()) {
      // An empty found means no match yet, which works because no listed name is empty. Keys
      // arrive in sorted order, capitals first, so if a card has both "W" and "w", the exact "w"
      // is applied last and its value stands.
      std::string_view found;
      for (std::string_view n : names) {
        if (n == key) found = n;
      }
      if (found.empty()) {
        for (std::string_view n : names) {
          if (equalNoCase(n, key)) {
            found = n;
            break;
          }
        }
      }
      if (found.empty()) return Failf("unknown member {} in {}", Quote(key), where(path));
      // The setter and the path get the listed spelling, not the one in the input, so setters can
      // compare with plain ==. A fault in "CARD" and "W" is reported as card.w.
      if (auto s = set(found, value, join(path, found)); !s) return s;
    }
    return {};
  }

  static Status integer(const J& v, const std::string& path, std::int64_t& out) {
    if (v.is_null()) return {};
    // The type of the literal decides, not its value: 300 passes, while 300.0 and 3e2 are parsed
    // as floating point and refused. An unsigned value above 9223372036854775807 is refused too,
    // since the conversion to a signed integer would turn it negative.
    if (v.is_number_integer() && !(v.is_number_unsigned() && v.get<std::uint64_t>() >
                                                                 static_cast<std::uint64_t>(
                                                                     std::numeric_limits<std::int64_t>::max()))) {
      out = v.get<std::int64_t>();
      return {};
    }
    if (v.is_number()) return Failf("{}: {} is not a whole number", path, v.dump());
    return Failf("{}: expected a number, got {}", path, v.type_name());
  }

  static Status number(const J& v, const std::string& path, double& out) {
    if (v.is_null()) return {};
    if (!v.is_number()) return Failf("{}: expected a number, got {}", path, v.type_name());
    out = v.get<double>();
    return {};
  }

  static Status number(const J& v, const std::string& path, std::optional<double>& out) {
    // The test for null has to stand here as well: the plain overload accepts null without
    // touching d, and out would then become a present 0 instead of staying absent.
    if (v.is_null()) return {};
    double d = 0;
    if (auto s = number(v, path, d); !s) return s;
    out = d;
    return {};
  }

  static Status text(const J& v, const std::string& path, std::string& out) {
    if (v.is_null()) return {};
    if (!v.is_string()) return Failf("{}: expected a string, got {}", path, v.type_name());
    out = v.get<std::string>();
    return {};
  }

  static Status text(const J& v, const std::string& path, std::optional<std::string>& out) {
    // Tested before the inner call for the same reason as for numbers, or null would turn into a
    // present empty string.
    if (v.is_null()) return {};
    std::string s;
    if (auto r = text(v, path, s); !r) return r;
    out = std::move(s);
    return {};
  }

  static Status boolean(const J& v, const std::string& path, bool& out) {
    if (v.is_null()) return {};
    if (!v.is_boolean()) return Failf("{}: expected true or false, got {}", path, v.type_name());
    out = v.get<bool>();
    return {};
  }

  static Status texts(const J& v, const std::string& path, std::vector<std::string>& out) {
    // Unlike the scalar readers, a null list empties the target and does not keep what it held.
    if (v.is_null()) {
      out.clear();
      return {};
    }
    if (!v.is_array()) return Failf("{}: expected a list, got {}", path, v.type_name());
    out.clear();
    for (std::size_t i = 0; i < v.size(); ++i) {
      std::string s;
      // s is new for each entry and text() accepts null, so a null entry becomes an empty string
      // and keeps its place in the list. The path gets the index, as in "gradient[1]", counted
      // from 0.
      if (auto r = text(v[i], fmt::format("{}[{}]", path, i), s); !r) return r;
      out.push_back(std::move(s));
    }
    return {};
  }

 private:
  // Only ASCII letters are folded, which is enough because the listed names are plain ASCII.
  static bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
    }
    return true;
  }
  // Members of the root have no prefix, so a path starts with "card" and not with a dot.
  static std::string join(const std::string& path, std::string_view member) {
    return path.empty() ? std::string(member) : fmt::format("{}.{}", path, member);
  }
  static std::string where(const std::string& path) { return path.empty() ? "the document" : path; }
};

using R = Reader;

// In this and the following setters the last listed name has no test of its own and is handled by
// the final return. A name added to the list without its own branch would silently be stored in
// that last field, here bleed_px.
Status readCard(const J& v, const std::string& path, Card& c) {
  return R::members(v, path, {"w", "h", "dpi", "bleed_px"}, [&](std::string_view m, const J& x, const std::string& p) {
    if (m == "w") return R::integer(x, p, c.w);
    if (m == "h") return R::integer(x, p, c.h);
    if (m == "dpi") return R::integer(x, p, c.dpi);
    return R::integer(x, p, c.bleed_px);
  });
}

Status readCrop(const J& v, const std::string& path, Crop& c) {
  return R::members(v, path, {"x", "y", "w", "h"}, [&](std::string_view m, const J& x, const std::string& p) {
    if (m == "x") return R::integer(x, p, c.x);
    if (m == "y") return R::integer(x, p, c.y);
    if (m == "w") return R::integer(x, p, c.w);
    return R::integer(x, p, c.h);
  });
}

// An optional object member: null leaves it absent, an object makes it.
template <class T, class F>
Status readOptional(const J& v, const std::string& path, std::optional<T>& out, F read) {
  if (v.is_null()) return {};
  // Starting from the present value lets a second spelling of the same member, say "Halo" and
  // "halo", add to the first instead of discarding it. An empty object {} still makes the member
  // present, with the defaults of T.
  T value = out.value_or(T{});
  if (auto s = read(v, path, value); !s) return s;
  // Assigned only after the read succeeded, so a fault leaves out unchanged.
  out = std::move(value);
  return {};
}

Status readScrim(const J& v, const std::string& path, Scrim& s) {
  return R::members(v, path, {"enabled", "color", "opacity"}, [&](std::string_view m, const J& x, const std::string& p) {
    if (m == "enabled") return R::boolean(x, p, s.enabled);
    if (m == "color") return R::text(x, p, s.color);
    return R::number(x, p, s.opacity);
  });
}

Status readHero(const J& v, const std::string& path, Hero& h) {
  return R::members(v, path, {"photo", "crop", "scrim"}, [&](std::string_view m, const J& x, const std::string& p) {
    if (m == "photo") return R::text(x, p, h.photo);
    if (m == "crop") return readCrop(x, p, h.crop);
    return readOptional(x, p, h.scrim, readScrim);
  });
}

Status readShine(const J& v, const std::string& path, Shine& s) {
  return R::members(v, path, {"coverage", "opacity"}, [&](std::string_view m, const J& x, const std::string& p) {
    return m == "coverage" ? R::number(x, p, s.coverage) : R::number(x, p, s.opacity);
  });
}

Status readHalo(const J& v, const std::string& path, Halo& h) {
  return R::members(v, path, {"color", "blur", "opacity"}, [&](std::string_view m, const J& x, const std::string& p) {
    if (m == "color") return R::text(x, p, h.color);
    if (m == "blur") return R::number(x, p, h.blur);
    return R::number(x, p, h.opacity);
  });
}

Status readShadow(const J& v, const std::string& path, ShadowFx& s) {
  return R::members(v, path, {"dx", "dy", "blur", "color", "opacity"},
                    [&](std::string_view m, const J& x, const std::string& p) {
                      if (m == "dx") return R::number(x, p, s.dx);
                      if (m == "dy") return R::number(x, p, s.dy);
                      if (m == "blur") return R::number(x, p, s.blur);
                      if (m == "color") return R::text(x, p, s.color);
                      return R::number(x, p, s.opacity);
                    });
}

Status readBevel(const J& v, const std::string& path, Bevel& b) {
  return R::members(v, path, {"dx", "dy", "dark", "light"}, [&](std::string_view m, const J& x, const std::string& p) {
    if (m == "dx") return R::number(x, p, b.dx);
    if (m == "dy") return R::number(x, p, b.dy);
    if (m == "dark") return R::text(x, p, b.dark);
    return R::text(x, p, b.light);
  });
}

Status readFx(const J& v, const std::string& path, FxParams& f) {
  return R::members(v, path,
                    {"plump", "edge", "outerw", "gloss", "gloss_h", "gloss_i", "inner_b", "depth", "angle", "slant",
                     "grunge", "bevel", "seed", "dark", "outer"},
                    [&](std::string_view m, const J& x, const std::string& p) -> Status {
                      // The two text members are handled first, because the chain below picks
                      // among numeric slots only and sends whatever is left to seed.
                      if (m == "dark") return R::text(x, p, f.dark);
                      if (m == "outer") return R::text(x, p, f.outer);
                      std::optional<double>* slot = m == "plump"     ? &f.plump
                                                    : m == "edge"    ? &f.edge
                                                    : m == "outerw"  ? &f.outerw
                                                    : m == "gloss"   ? &f.gloss
                                                    : m == "gloss_h" ? &f.gloss_h
                                                    : m == "gloss_i" ? &f.gloss_i
                                                    : m == "inner_b" ? &f.inner_b
                                                    : m == "depth"   ? &f.depth
                                                    : m == "angle"   ? &f.angle
                                                    : m == "slant"   ? &f.slant
                                                    : m == "grunge"  ? &f.grunge
                                                    : m == "bevel"   ? &f.bevel
                                                                     : &f.seed;
                      // The slots are optional, so a given 0 stays distinct from a missing member,
                      // and Writer::present writes it back.
                      return R::number(x, p, *slot);
                    });
}

Status readStyle(const J& v, const std::string& path, StyleParams& s) {
  return R::members(v, path,
                    {"gradient", "shine", "outline_color", "outline_width", "halo", "shadow", "bevel_offset", "color",
                     "fx"},
                    [&](std::string_view m, const J& x, const std::string& p) -> Status {
                      if (m == "gradient") return R::texts(x, p, s.gradient);
                      if (m == "shine") return readOptional(x, p, s.shine, readShine);
                      if (m == "outline_color") return R::text(x, p, s.outline_color);
                      if (m == "outline_width") return R::number(x, p, s.outline_width);
                      if (m == "halo") return readOptional(x, p, s.halo, readHalo);
                      if (m == "shadow") return readOptional(x, p, s.shadow, readShadow);
                      if (m == "bevel_offset") return readOptional(x, p, s.bevel_offset, readBevel);
                      if (m == "color") return R::text(x, p, s.color);
                      return readOptional(x, p, s.fx, readFx);
                    });
}

// One flat structure serves all element types, so a member that makes no sense for the type, such
// as photo on a callsign, is read without complaint. The type itself is judged in validateElement.
Status readElement(const J& v, const std::string& path, Element& e) {
  return R::members(v, path,
                    {"type", "x", "y", "rotate", "hidden", "text", "font", "size", "style_preset", "style_params",
                     "flag", "label", "photo", "w", "border_px", "shadow"},
                    [&](std::string_view m, const J& x, const std::string& p) -> Status {
                      if (m == "type") return R::text(x, p, e.type);
                      if (m == "x") return R::number(x, p, e.x);
                      if (m == "y") return R::number(x, p, e.y);
                      if (m == "rotate") return R::number(x, p, e.rotate);
                      if (m == "hidden") return R::boolean(x, p, e.hidden);
                      if (m == "text") return R::text(x, p, e.text);
                      if (m == "font") return R::text(x, p, e.font);
                      if (m == "size") return R::number(x, p, e.size);
                      if (m == "style_preset") return R::text(x, p, e.style_preset);
                      if (m == "style_params") return readOptional(x, p, e.style_params, readStyle);
                      if (m == "flag") return R::text(x, p, e.flag);
                      if (m == "label") return R::text(x, p, e.label);
                      if (m == "photo") return R::text(x, p, e.photo);
                      if (m == "w") return R::number(x, p, e.w);
                      if (m == "border_px") return R::integer(x, p, e.border_px);
                      return R::boolean(x, p, e.shadow);
                    });
}

Status readElements(const J& v, const std::string& path, std::optional<std::vector<Element>>& out) {
  // Null and [] are kept apart: null resets the optional and an empty list makes it present, and
  // Encode writes them back as null and [].
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_array()) return Failf("{}: expected a list, got {}", path, v.type_name());
  // The list is filled aside and moved over at the end, so a fault in a later element does not
  // leave half a list in out. A null entry keeps a default Element in its place.
  std::vector<Element> list(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (auto s = readElement(v[i], fmt::format("{}[{}]", path, i), list[i]); !s) return s;
  }
  out = std::move(list);
  return {};
}

Status readBox(const J& v, const std::string& path, QSOBox& b) {
  return R::members(v, path,
                    {"enabled", "x", "y", "w", "h", "bg", "bg_opacity", "fg", "radius", "title", "fields", "footer"},
                    [&](std::string_view m, const J& x, const std::string& p) -> Status {
                      if (m == "enabled") return R::boolean(x, p, b.enabled);
                      if (m == "x") return R::number(x, p, b.x);
                      if (m == "y") return R::number(x, p, b.y);
                      if (m == "w") return R::number(x, p, b.w);
                      if (m == "h") return R::number(x, p, b.h);
                      if (m == "bg") return R::text(x, p, b.bg);
                      if (m == "bg_opacity") return R::number(x, p, b.bg_opacity);
                      if (m == "fg") return R::text(x, p, b.fg);
                      if (m == "radius") return R::number(x, p, b.radius);
                      if (m == "title") return R::text(x, p, b.title);
                      if (m == "footer") return R::text(x, p, b.footer);
                      // What remains is fields. Null must be caught before texts(), which would
                      // turn it into an empty list, and a box without a list would then look like
                      // one with an empty list.
                      if (x.is_null()) {
                        b.fields.reset();
                        return {};
                      }
                      std::vector<std::string> fields;
                      if (auto s = R::texts(x, p, fields); !s) return s;
                      b.fields = std::move(fields);
                      return {};
                    });
}

Status readTemplate(const J& v, Template& t) {
  // The empty path marks the root, which messages call "the document" and join() leaves out of
  // member paths.
  return R::members(v, "", {"schema", "name", "card", "hero", "elements", "qso_box"},
                    [&](std::string_view m, const J& x, const std::string& p) -> Status {
                      if (m == "schema") return R::integer(x, p, t.schema);
                      if (m == "name") return R::text(x, p, t.name);
                      if (m == "card") return readCard(x, p, t.card);
                      if (m == "hero") return readHero(x, p, t.hero);
                      if (m == "elements") return readElements(x, p, t.elements);
                      return readOptional(x, p, t.qso_box, readBox);
                    });
}

// ---- Writing. ------------------------------------------------------------

// Writer builds compact JSON in the document's member order. Numbers are
// written as their shortest exact digits, integral ones without a fraction.
class Writer {
 public:
  // Moves the buffer out, so this is the last call on a Writer. finite() should be asked before
  // it.
  std::string take() { return std::move(out_); }
  bool finite() const { return bad_.empty(); }
  const std::string& bad() const { return bad_; }

  void open() {
    comma();
    out_ += '{';
    first_ = true;
  }
  // The finished object is itself a value of its parent, so whatever follows it there needs a
  // comma, even if the object was empty.
  void close() {
    out_ += '}';
    first_ = false;
  }
  void key(std::string_view k) {
    comma();
    AppendJSONKey(out_, k);
    first_ = true;  // the value follows without a comma
  }
  void text(std::string_view s) {
    comma();
    AppendJSONString(out_, s);
  }
  void integer(std::int64_t v) {
    comma();
    out_ += fmt::format("{}", v);
  }
  void boolean(bool v) {
    comma();
    out_ += v ? "true" : "false";
  }
  void null() {
    comma();
    out_ += "null";
  }
  // JSON has no form for NaN or infinity. A 0 holds the place so that writing can go on without an
  // error check at each call, and the first such value is kept in bad_ for the caller to report.
  void number(double v) {
    comma();
    if (!std::isfinite(v)) {
      if (bad_.empty()) bad_ = ShortestG(v);
      out_ += '0';
      return;
    }
    out_ += numberText(v);
  }
  void openList() {
    comma();
    out_ += '[';
    first_ = true;
  }
  void closeList() {
    out_ += ']';
    first_ = false;
  }

  // Member helpers.
  void member(std::string_view k, std::string_view v) { key(k), text(v); }
  void member(std::string_view k, double v) { key(k), number(v); }
  // Has its own name because a 64-bit integer converts equally well to double and to bool, which
  // would make a call to member ambiguous.
  void memberInt(std::string_view k, std::int64_t v) { key(k), integer(v); }
  // A string literal passed as the value would land here, since a pointer converts to bool more
  // readily than to string_view. Texts are therefore best passed as an explicit string_view.
  void member(std::string_view k, bool v) { key(k), boolean(v); }
  void nonEmpty(std::string_view k, std::string_view v) {
    if (!v.empty()) member(k, v);
  }
  void nonZero(std::string_view k, double v) {
    // NaN differs from 0, so it is not dropped here but reaches number() and is reported.
    if (v != 0) member(k, v);
  }
  // Presence decides, not the value, so a stored 0 is written, in contrast to nonZero.
  void present(std::string_view k, const std::optional<double>& v) {
    if (v) member(k, *v);
  }
  void present(std::string_view k, const std::optional<std::string>& v) {
    if (v) member(k, std::string_view(*v));
  }

 private:
  // Called ahead of each value, key and opening bracket. For {"w":1654,"h":1063}: open() sets
  // first_, so "w" gets no comma; key() sets it again, so neither does 1654; writing 1654 has
  // cleared it, so "h" does.
  void comma() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  // The plain digits for numbers of ordinary size, the exponent form for the
  // very large and very small ones, as JavaScript reads them back.
  static std::string numberText(double v) {
    // The fixed form is used only from 1e-6 up to below 1e21, so the shortest digits fit with
    // plenty of room and the result code needs no test.
    char buf[400];
    const double a = std::fabs(v);
    // Zero needs its own test because it lies below the lower limit. By these limits 0.000001 is
    // written in plain digits and 0.0000001 as 1e-7, while 1e21 becomes 1e+21.
    const bool plain = a == 0 || (a >= 1e-6 && a < 1e21);
    auto r = std::to_chars(buf, buf + sizeof buf, v, plain ? std::chars_format::fixed : std::chars_format::scientific);
    std::string s(buf, static_cast<std::size_t>(r.ptr - buf));
    // "1e-07" reads shorter as "1e-7".
    const std::size_t n = s.size();
    // to_chars writes at least two exponent digits. Only -07 to -09 can have a leading zero here:
    // smaller numbers have exponents like -10, and the positive ones begin at 21.
    if (!plain && n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    return s;
  }

  std::string out_;
  bool first_ = true;
  std::string bad_;
};

// Unset members are left out, and the tests for "unset" must agree with those in setKeys, or
// validation would judge other members than the ones written. Once shine, halo, shadow or
// bevel_offset is present, its members are written in full, zeros included.
void writeStyle(Writer& w, const StyleParams& s) {
  w.open();
  if (!s.gradient.empty()) {
    w.key("gradient");
    w.openList();
    for (const auto& g : s.gradient) w.text(g);
    w.closeList();
  }
  if (s.shine) {
    w.key("shine");
    w.open();
    w.member("coverage", s.shine->coverage);
    w.member("opacity", s.shine->opacity);
    w.close();
  }
  w.nonEmpty("outline_color", s.outline_color);
  w.nonZero("outline_width", s.outline_width);
  if (s.halo) {
    w.key("halo");
    w.open();
    w.member("color", std::string_view(s.halo->color));
    w.member("blur", s.halo->blur);
    w.member("opacity", s.halo->opacity);
    w.close();
  }
  if (s.shadow) {
    w.key("shadow");
    w.open();
    w.member("dx", s.shadow->dx);
    w.member("dy", s.shadow->dy);
    w.member("blur", s.shadow->blur);
    w.member("color", std::string_view(s.shadow->color));
    w.member("opacity", s.shadow->opacity);
    w.close();
  }
  if (s.bevel_offset) {
    w.key("bevel_offset");
    w.open();
    w.member("dx", s.bevel_offset->dx);
    w.member("dy", s.bevel_offset->dy);
    w.member("dark", std::string_view(s.bevel_offset->dark));
    w.member("light", std::string_view(s.bevel_offset->light));
    w.close();
  }
  w.nonEmpty("color", s.color);
  if (s.fx) {
    const FxParams& f = *s.fx;
    w.key("fx");
    w.open();
    w.present("plump", f.plump);
    w.present("edge", f.edge);
    w.present("outerw", f.outerw);
    w.present("gloss", f.gloss);
    w.present("gloss_h", f.gloss_h);
    w.present("gloss_i", f.gloss_i);
    w.present("inner_b", f.inner_b);
    w.present("depth", f.depth);
    w.present("angle", f.angle);
    w.present("slant", f.slant);
    w.present("grunge", f.grunge);
    w.present("bevel", f.bevel);
    w.present("seed", f.seed);
    w.present("dark", f.dark);
    w.present("outer", f.outer);
    w.close();
  }
  w.close();
}

// Type and position are written in every case and the rest only when it differs from empty, zero
// or false. A present style_params with nothing set still appears, as {}.
void writeElement(Writer& w, const Element& e) {
  w.open();
  w.member("type", std::string_view(e.type));
  w.member("x", e.x);
  w.member("y", e.y);
  w.nonZero("rotate", e.rotate);
  if (e.hidden) w.member("hidden", true);
  w.nonEmpty("text", e.text);
  w.nonEmpty("font", e.font);
  w.nonZero("size", e.size);
  w.nonEmpty("style_preset", e.style_preset);
  if (e.style_params) {
    w.key("style_params");
    writeStyle(w, *e.style_params);
  }
  w.nonEmpty("flag", e.flag);
  w.nonEmpty("label", e.label);
  w.nonEmpty("photo", e.photo);
  w.nonZero("w", e.w);
  if (e.border_px != 0) w.memberInt("border_px", e.border_px);
  if (e.shadow) w.member("shadow", true);
  w.close();
}

void writeBox(Writer& w, const QSOBox& b) {
  w.open();
  w.member("enabled", b.enabled);
  w.member("x", b.x);
  w.member("y", b.y);
  w.member("w", b.w);
  w.member("h", b.h);
  w.member("bg", std::string_view(b.bg));
  w.member("bg_opacity", b.bg_opacity);
  w.nonEmpty("fg", b.fg);
  w.member("radius", b.radius);
  w.member("title", std::string_view(b.title));
  // The key is written even without a list, and null then stands for "no list", which readBox
  // turns back into an absent optional.
  w.key("fields");
  if (b.fields) {
    w.openList();
    for (const auto& f : *b.fields) w.text(f);
    w.closeList();
  } else {
    w.null();
  }
  w.member("footer", std::string_view(b.footer));
  w.close();
}

// ---- Validation. ---------------------------------------------------------

bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }

// Checks only the anchor point, against the card grown by the bleed on all sides, edges included.
// With 1654 x 1063 and a bleed of 35, x may run from -35 to 1689 and y from -35 to 1098.
Status checkPosition(const Card& c, double x, double y) {
  const double b = static_cast<double>(c.bleed_px);
  // within() is false for NaN, so negating it rejects NaN too; a test written as x < lo || x > hi
  // would let it through.
  if (!within(x, -b, static_cast<double>(c.w) + b) || !within(y, -b, static_cast<double>(c.h) + b)) {
    return Failf("position ({},{}) falls outside the card", ShortestG(x), ShortestG(y));
  }
  return {};
}

Status validateBox(const Card& c, const QSOBox& box) {
  const double b = static_cast<double>(c.bleed_px);
  const double W = static_cast<double>(c.w) + b, H = static_cast<double>(c.h) + b;
  // Two opposite corners are tested. On a card 1654 wide with a bleed of 35, a box at x 1000 may
  // be up to 689 wide.
  if (!within(box.x, -b, W) || !within(box.y, -b, H) || !within(box.x + box.w, -b, W) ||
      !within(box.y + box.h, -b, H)) {
    return Failf("qso box ({},{} {}x{}) falls outside the card", ShortestG(box.x), ShortestG(box.y),
                 ShortestG(box.w), ShortestG(box.h));
  }
  // An absent list is accepted; only names that are actually given must be known.
  if (box.fields) {
    for (const auto& f : *box.fields) {
      if (!QSOBoxFields().contains(f)) return Failf("unknown qso box field {}", Quote(f));
    }
  }
  // Title and footer may be empty, as text without placeholders passes.
  if (auto s = validatePlaceholders(box.title); !s) return s;
  return validatePlaceholders(box.footer);
}

}  // namespace

// validateElement demands text, font, size and a known preset for these types, so a type added
// here takes on all of those demands.
bool IsTextType(std::string_view type) { return type == "callsign" || type == "operator" || type == "info_line"; }

Result<Template> Parse(std::string_view bytes) {
  J value;
  try {
    // Only the first complete value is read, as a stream decoder would.
    nlohmann::detail::json_sax_dom_parser<J> sax(value, true);
    // The last argument switches off the check for the end of input, so text after the first value
    // is ignored. The handler was built to throw, which is how syntax errors reach the catch
    // below. It belongs to the library's detail namespace and may change with a library upgrade.
    J::sax_parse(bytes.begin(), bytes.end(), &sax, J::input_format_t::json, false);
  } catch (const J::exception& e) {
    return Failf("parse template: {}", e.what());
  }
  Template t;
  // Faults in the structure come back as a Status and not as an exception, and get the same prefix
  // as syntax errors.
  if (auto s = readTemplate(value, t); !s) return FailWrap("parse template", s.error());
  return t;
}

Result<std::string> Encode(const Template& t) {
  Writer w;
  w.open();
  w.memberInt("schema", t.schema);
  w.member("name", std::string_view(t.name));
  w.key("card");
  w.open();
  w.memberInt("w", t.card.w);
  w.memberInt("h", t.card.h);
  w.memberInt("dpi", t.card.dpi);
  w.memberInt("bleed_px", t.card.bleed_px);
  w.close();
  w.key("hero");
  w.open();
  w.member("photo", std::string_view(t.hero.photo));
  w.key("crop");
  w.open();
  w.memberInt("x", t.hero.crop.x);
  w.memberInt("y", t.hero.crop.y);
  w.memberInt("w", t.hero.crop.w);
  w.memberInt("h", t.hero.crop.h);
  w.close();
  // An absent scrim leaves no key behind, whereas photo and crop are always written.
  if (t.hero.scrim) {
    w.key("scrim");
    w.open();
    w.member("enabled", t.hero.scrim->enabled);
    w.member("color", std::string_view(t.hero.scrim->color));
    w.member("opacity", t.hero.scrim->opacity);
    w.close();
  }
  w.close();
  w.key("elements");
  // Unlike qso_box, which is left out when absent, elements always has its key, with null for an
  // absent list.
  if (t.elements) {
    w.openList();
    for (const auto& e : *t.elements) writeElement(w, e);
    w.closeList();
  } else {
    w.null();
  }
  if (t.qso_box) {
    w.key("qso_box");
    writeBox(w, *t.qso_box);
  }
  w.close();
  // Must come before take(): the text holds a 0 in place of the unsupported number and would
  // otherwise pass as a good template with a changed value.
  if (!w.finite()) return Failf("encode template: unsupported value {}", w.bad());
  // The escaping runs once over the finished text, so the Writer itself need not know about it.
  return EscapeMarkupInJSON(w.take());
}

// Gives the same text for a style as Encode writes under style_params, since both go through
// writeStyle.
Result<std::string> EncodeStyleParams(const StyleParams& p) {
  Writer w;
  writeStyle(w, p);
  if (!w.finite()) return Failf("encode style params: unsupported value {}", w.bad());
  return EscapeMarkupInJSON(w.take());
}

// Lists the members that writeStyle would write, in its order. An outline_width of 0 or an empty
// gradient counts as not set, so it is accepted under a preset that does not allow it.
std::vector<std::string> setKeys(const StyleParams& p) {
  std::vector<std::string> keys;
  if (!p.gradient.empty()) keys.emplace_back("gradient");
  if (p.shine) keys.emplace_back("shine");
  if (!p.outline_color.empty()) keys.emplace_back("outline_color");
  if (p.outline_width != 0) keys.emplace_back("outline_width");
  if (p.halo) keys.emplace_back("halo");
  if (p.shadow) keys.emplace_back("shadow");
  if (p.bevel_offset) keys.emplace_back("bevel_offset");
  if (!p.color.empty()) keys.emplace_back("color");
  if (p.fx) keys.emplace_back("fx");
  return keys;
}

Status validateStyleParams(std::string_view preset, const std::optional<StyleParams>& params) {
  if (!params) return {};
  auto it = Presets().find(preset);
  for (const auto& key : setKeys(*params)) {
    // With an unknown preset the first set key is refused. Parameters without a set key pass for
    // whatever preset, as the loop has nothing to visit.
    if (it == Presets().end() || !it->second.allowed.contains(key)) {
      return Failf("style param {} not accepted by preset {}", Quote(key), Quote(preset));
    }
  }
  return {};
}

// Only the namespace is checked, not the name after it, so an unknown field in a known namespace
// passes here. Text that does not match the pattern is treated as ordinary text.
Status validatePlaceholders(std::string_view text) {
  const re2::RE2& pattern = PlaceholderPattern();
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[2];
  std::size_t pos = 0;
  // Group 0 is the whole placeholder and group 1 its namespace. In "{qso.callsign} on {qso.band}"
  // the first match ends at 14, the search resumes there and finds the second at 18, and from 28,
  // the end of the text, nothing more matches.
  while (pos <= input.size() && pattern.Match(input, pos, input.size(), re2::RE2::UNANCHORED, groups, 2)) {
    const std::string_view whole(groups[0].data(), groups[0].size());
    const std::string_view ns(groups[1].data(), groups[1].size());
    if (!PlaceholderNamespaces().contains(ns)) {
      return Failf("unknown placeholder namespace {} in {}", Quote(ns), Quote(whole));
    }
    // The groups point into text itself, so the pointer difference is the offset just past the
    // match. The pattern must not match empty text, or pos would stand still and the loop would
    // not end.
    pos = static_cast<std::size_t>(whole.data() + whole.size() - text.data());
  }
  return {};
}

// The branches are chosen by type and the first fault is returned. hidden plays no part, so a
// hidden element has to be valid as well.
Status validateElement(const Card& card, const PhotoExists& exists, const Element& e) {
  if (IsTextType(e.type)) {
    if (TrimSpace(e.text).empty()) return Fail("text is empty");
    if (e.font.empty()) return Fail("font is empty");
    // Written as a negation so that NaN is refused along with zero and negative sizes.
    if (!(e.size > 0)) return Fail("size must be positive");
    // Comes before the style parameters, so that an unknown preset is named as such and not
    // reported as a parameter it does not accept.
    if (!Presets().contains(e.style_preset)) return Failf("unknown style_preset {}", Quote(e.style_preset));
    if (auto s = validateStyleParams(e.style_preset, e.style_params); !s) return s;
    if (auto s = validatePlaceholders(e.text); !s) return s;
    return checkPosition(card, e.x, e.y);
  }
  if (e.type == "country") {
    if (!(e.size > 0)) return Fail("size must be positive");
    return checkPosition(card, e.x, e.y);
  }
  if (e.type == "insert") {
    if (e.photo.empty()) return Fail("photo is empty");
    if (!(e.w > 0)) return Fail("width must be positive");
    // An empty exists function skips the look for the file, here and for the hero photo.
    if (exists && !exists(e.photo)) return Failf("photo file {} not found", Quote(e.photo));
    const double b = static_cast<double>(card.bleed_px);
    // The right edge is tested as x + w: at x 1500 a width of 200 ends at 1700, past the 1689
    // allowed for a 1654 wide card with a bleed of 35. An element stores no height, so only its
    // top edge is tested; checkPosition then covers the left edge.
    if (!within(e.x + e.w, -b, static_cast<double>(card.w) + b) ||
        !within(e.y, -b, static_cast<double>(card.h) + b)) {
      return Fail("insert extends outside the card");
    }
    return checkPosition(card, e.x, e.y);
  }
  return Failf("unknown element type {}", Quote(e.type));
}

Status Validate(const Template& t, const PhotoExists& exists) {
  // The version is tested first, since the rules below are meant for this schema alone.
  if (t.schema != kSchemaVersion) {
    return Failf("unsupported schema version {} (expected {})", t.schema, kSchemaVersion);
  }
  const Card& c = t.card;
  // The card is checked before the elements and the box, because their limits are computed from
  // its size and bleed. Both 100 and 10000 are still allowed.
  if (c.w < 100 || c.w > 10000 || c.h < 100 || c.h > 10000) return Failf("card size {}x{} out of range", c.w, c.h);
  if (c.dpi <= 0) return Fail("card dpi must be positive");
  if (c.bleed_px < 0) return Fail("card bleed_px must not be negative");
  if (t.hero.photo.empty()) return Fail("hero photo missing");
  if (t.hero.crop.w <= 0 || t.hero.crop.h <= 0) return Fail("hero crop has empty size");
  if (exists && !exists(t.hero.photo)) return Failf("hero photo file {} not found", Quote(t.hero.photo));
  if (t.elements) {
    for (std::size_t i = 0; i < t.elements->size(); ++i) {
      const Element& e = (*t.elements)[i];
      if (auto s = validateElement(c, exists, e); !s) {
        // The index counts from 0 and the type is given as written in the template, so an unknown
        // type shows up in the prefix too.
        return FailWrap(fmt::format("element {} ({})", i, e.type), s.error());
      }
    }
  }
  // A box that is switched off is not checked, so faults in it surface only once it is enabled.
  if (!t.qso_box || !t.qso_box->enabled) return {};
  return validateBox(c, *t.qso_box);
}

}  // namespace karvex::qslcard
