// The texts the online logbooks exchange besides ADIF: form-encoded bodies
// and replies, HTML character references in downloaded logs, and byte cuts
// of what a service answered.
//
// Form encoding follows what the services' own server-side parsers expect:
// fields sorted by name (fields of one name keep their order), a blank as
// "+", only A-Z a-z 0-9 - _ . ~ left as they are and every other byte written
// as an upper-case %XX.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace karvex::extsvc {

using Field = std::pair<std::string, std::string>;  // a form field or a header

// FormEscape: one name or value escaped as above.
std::string FormEscape(std::string_view s);
// FormEncode: "a=1&b=x+y", the fields sorted by name (stable).
std::string FormEncode(std::vector<Field> fields);
// FormUnescape: "+" as a blank and %XX decoded (either case). Error:
// `invalid URL escape "%zz"` with the first bad escape.
Result<std::string> FormUnescape(std::string_view s);

// FormUnescapeInPlace: FormUnescape over the text itself, for replies too
// large to copy; false (the text unchanged) on a bad escape.
bool FormUnescapeInPlace(std::string& s);

// A parsed form reply: the pairs in the order they came.
struct Form {
  std::vector<Field> fields;

  // First: the first value of a name, or "" when the name is absent.
  std::string First(std::string_view name) const;
  bool Has(std::string_view name) const;
};

// ParseForm reads "name=value" pairs joined by "&" (a pair without "=" is a
// name with an empty value; empty pieces are skipped). Errors: "invalid
// semicolon separator in query" for a ";" inside a name (a ";" inside a
// value is kept), or the FormUnescape error of a bad escape.
Result<Form> ParseForm(std::string_view text);
// ParseFormLenient: as ParseForm, but a pair that fails is left out.
Form ParseFormLenient(std::string_view text);

// DecodeHTMLReferences replaces HTML character references: numeric ones
// ("&#60;", "&#x3C;") and the named ones of HTML 4 and XML ("&lt;",
// "&eacute;", "&apos;"). A numeric reference to no character (0, a surrogate,
// past U+10FFFF) becomes U+FFFD; an unknown name is kept as written.
std::string DecodeHTMLReferences(std::string_view text);
// DecodeHTMLReferencesInPlace: the same over the text itself (a reference
// is never shorter than its character).
void DecodeHTMLReferencesInPlace(std::string& text);

// CutUTF8 gives the first `maxBytes` bytes of `s`, backed off to the start
// of a UTF-8 character so that no character is split.
std::string_view CutUTF8(std::string_view s, std::size_t maxBytes);

// BoundedText: a service's text as it may go into an error or a log line:
// at most `maxBytes` bytes (on a character boundary), "…" added when cut.
std::string BoundedText(std::string_view s, std::size_t maxBytes = kPeerTextLogBytes);

}  // namespace karvex::extsvc
