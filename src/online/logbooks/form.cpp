#include "online/logbooks/form.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>
#include <libxml/HTMLparser.h>

namespace karvex::extsvc {

namespace {

constexpr bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendUTF8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// NumericReference reads the digits after "&#" at s[i] (i points past the
// "#"); gives the character and the index after the reference, or none when
// no digit follows.
std::optional<std::pair<std::uint32_t, std::size_t>> NumericReference(std::string_view s, std::size_t i) {
  bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
  if (hex) ++i;
  std::size_t start = i;
  std::uint64_t value = 0;
  for (; i < s.size(); ++i) {
    int d = hex ? HexValue(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
    if (d < 0) break;
    // Past the last code point the value only needs to stay out of range.
    value = std::min<std::uint64_t>(value * (hex ? 16 : 10) + static_cast<unsigned>(d), 0x110000);
  }
  if (i == start) return std::nullopt;
  if (i < s.size() && s[i] == ';') ++i;
  std::uint32_t cp = static_cast<std::uint32_t>(value);
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  return std::pair{cp, i};
}

// NamedReference: the character of "&name;" with `name` at s[i]; none for a
// name that is unknown or not ended by ";".
std::optional<std::pair<std::uint32_t, std::size_t>> NamedReference(std::string_view s, std::size_t i) {
  std::size_t end = i;
  while (end < s.size() && end - i < 32 && std::isalnum(static_cast<unsigned char>(s[end]))) ++end;
  if (end == i || end >= s.size() || s[end] != ';') return std::nullopt;
  std::string name(s.substr(i, end - i));
  if (name == "apos") return std::pair{std::uint32_t{'\''}, end + 1};  // XML's, not in HTML 4
  const htmlEntityDesc* e = htmlEntityLookup(reinterpret_cast<const xmlChar*>(name.c_str()));
  if (e == nullptr) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(e->value), end + 1};
}

}  // namespace

namespace {

// How each byte is written: itself, "+" for a blank, or %XX; `size` says
// how many of the three bytes count.
struct Spelling {
  char bytes[3];
  unsigned char size;
};

constexpr std::array<Spelling, 256> kSpellings = [] {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::array<Spelling, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const auto b = static_cast<unsigned char>(c);
    if (Unreserved(b)) {
      t[c] = {{static_cast<char>(c), 0, 0}, 1};
    } else if (c == ' ') {
      t[c] = {{'+', 0, 0}, 1};
    } else {
      t[c] = {{'%', kHex[c >> 4], kHex[c & 0xF]}, 3};
    }
  }
  return t;
}();

// EscapeInto appends the escaped form of `s`. An upload sends every record
// through here, and ADIF is mostly characters that need escaping ('<', '>',
// ':'): room for the longest form is made once and each byte's spelling
// copied whole from the table, with no test of which kind it is.
void EscapeInto(std::string& out, std::string_view s) {
  const std::size_t at = out.size();
  out.resize(at + 3 * s.size());
  char* w = out.data() + at;
  for (unsigned char c : s) {
    const Spelling& sp = kSpellings[c];
    std::memcpy(w, sp.bytes, 3);
    w += sp.size;
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
}

}  // namespace

std::string FormEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  EscapeInto(out, s);
  return out;
}

std::string FormEncode(std::vector<Field> fields) {
  std::stable_sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.first < b.first; });
  std::size_t size = 0;
  for (const auto& [name, value] : fields) size += name.size() + value.size() + 2;
  std::string out;
  out.reserve(3 * size);  // room for every byte escaped, as EscapeInto makes
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    EscapeInto(out, name);
    out += '=';
    EscapeInto(out, value);
  }
  return out;
}

Result<std::string> FormUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      int hi = i + 1 < s.size() ? HexValue(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? HexValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) return Failf("invalid URL escape {}", Quote(s.substr(i, 3)));
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

bool FormUnescapeInPlace(std::string& s) {
  // Check every escape first, so a failure leaves the text as it was.
  for (std::size_t i = s.find('%'); i != std::string::npos; i = s.find('%', i + 1)) {
    if (i + 2 >= s.size() || HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0) return false;
  }
  std::size_t out = 0;
  for (std::size_t i = 0; i < s.size(); ++i, ++out) {
    char c = s[i];
    if (c == '+') {
      c = ' ';
    } else if (c == '%') {
      c = static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    }
    s[out] = c;
  }
  s.resize(out);
  return true;
}

std::string Form::First(std::string_view name) const {
  for (const auto& [n, v] : fields) {
    if (n == name) return v;
  }
  return {};
}

bool Form::Has(std::string_view name) const {
  return std::any_of(fields.begin(), fields.end(), [&](const Field& f) { return f.first == name; });
}

namespace {

// ParsePairs walks the pairs; a failed pair is skipped, and the first
// failure is kept for the strict reading.
Form ParsePairs(std::string_view text, std::optional<Error>& firstError) {
  Form form;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string_view name = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    if (name.find(';') != std::string_view::npos) {
      if (!firstError) firstError = Error{"invalid semicolon separator in query"};
      continue;
    }
    auto n = FormUnescape(name);
    auto v = n ? FormUnescape(value) : Result<std::string>{};
    if (!n || !v) {
      if (!firstError) firstError = !n ? n.error() : v.error();
      continue;
    }
    form.fields.emplace_back(std::move(*n), std::move(*v));
  }
  return form;
}

}  // namespace

Result<Form> ParseForm(std::string_view text) {
  std::optional<Error> err;
  Form form = ParsePairs(text, err);
  if (err) return std::unexpected(*err);
  return form;
}

Form ParseFormLenient(std::string_view text) {
  std::optional<Error> err;
  return ParsePairs(text, err);
}

std::string DecodeHTMLReferences(std::string_view s) {
  std::string out(s);
  DecodeHTMLReferencesInPlace(out);
  return out;
}

void DecodeHTMLReferencesInPlace(std::string& text) {
  // The write position never passes the read position: every reference is
  // at least as long as the UTF-8 of its character.
  std::string_view s(text);
  std::size_t out = 0;
  std::string ch;
  auto put = [&](std::string_view piece) {
    if (out != static_cast<std::size_t>(piece.data() - text.data())) std::memmove(text.data() + out, piece.data(), piece.size());
    out += piece.size();
  };
  for (std::size_t i = 0; i < s.size();) {
    std::size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) {
      put(s.substr(i));
      break;
    }
    put(s.substr(i, amp - i));
    auto ref = amp + 1 < s.size() && s[amp + 1] == '#' ? NumericReference(s, amp + 2) : NamedReference(s, amp + 1);
    if (!ref) {
      put(s.substr(amp, 1));
      i = amp + 1;
      continue;
    }
    ch.clear();
    AppendUTF8(ch, ref->first);
    std::memcpy(text.data() + out, ch.data(), ch.size());
    out += ch.size();
    i = ref->second;
  }
  text.resize(out);
}

std::string_view CutUTF8(std::string_view s, std::size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  std::size_t cut = maxBytes;
  // Continuation bytes (10xxxxxx) belong to the character before the cut.
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

std::string BoundedText(std::string_view s, std::size_t maxBytes) {
  std::string_view head = CutUTF8(s, maxBytes);
  return head.size() == s.size() ? std::string(s) : std::string(head) + "…";
}

}  // namespace karvex::extsvc
