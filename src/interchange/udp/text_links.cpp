#include "interchange/udp/text_links.h"

#include <array>
#include <limits>
#include <optional>
#include <spanstream>

#include <fmt/format.h>
#include <pugixml.hpp>
#include <re2/re2.h>

#include "interchange/adif/reader.h"
#include "base/text.h"

namespace karvex::udp {

namespace {

struct Band {
  const char* name;
  std::int64_t from;
  std::int64_t to;
};

// The bands a contact from another program may be filed under, inclusive
// edges in Hz.
constexpr std::array<Band, 17> kBands{{
    {"160m", 1'800'000, 2'000'000},
    {"80m", 3'500'000, 4'000'000},
    {"60m", 5'060'000, 5'450'000},
    {"40m", 7'000'000, 7'300'000},
    {"30m", 10'100'000, 10'150'000},
    {"20m", 14'000'000, 14'350'000},
    {"17m", 18'068'000, 18'168'000},
    {"15m", 21'000'000, 21'450'000},
    {"12m", 24'890'000, 24'990'000},
    {"10m", 28'000'000, 29'700'000},
    {"6m", 50'000'000, 54'000'000},
    {"4m", 70'000'000, 71'000'000},
    {"2m", 144'000'000, 148'000'000},
    {"1.25m", 222'000'000, 225'000'000},
    {"70cm", 420'000'000, 450'000'000},
    {"33cm", 902'000'000, 928'000'000},
    {"23cm", 1'240'000'000, 1'300'000'000},
}};

constexpr std::int64_t kMaxHz = std::numeric_limits<std::int64_t>::max();

// mhzToHz reads a decimal number of MHz ("14", "14.074", "+7.1") exactly,
// digits beyond the hertz dropped: 14.0745 is 14,074,500 Hz, where a binary
// floating-point product would give 14,074,499. Nothing for any other text
// or a value past the 64-bit range.
std::optional<std::int64_t> mhzToHz(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view frac = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (whole.empty() && frac.empty()) return std::nullopt;
  // Twelve digits of MHz keep every value well inside the 64-bit range.
  if (whole.size() > 12) return std::nullopt;
  std::int64_t hz = 0;
  for (char c : whole) {
    if (!IsDigitASCII(c)) return std::nullopt;
    hz = hz * 10 + (c - '0');
  }
  hz *= 1'000'000;
  std::int64_t scale = 100'000;
  for (char c : frac) {
    if (!IsDigitASCII(c)) return std::nullopt;
    hz += (c - '0') * scale;
    scale /= 10;
  }
  return hz;
}

// parseWholeNumber reads a base-10 integer with an optional sign.
std::optional<std::int64_t> parseWholeNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : text) {
    if (!IsDigitASCII(c)) return std::nullopt;
    if (v > (kMaxHz - 9) / 10) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

std::string trimmedUpper(std::string_view s) { return ToUpperASCII(TrimSpace(s)); }

// firstElementName: the name of the first start tag of an XML text, past the
// declaration, comments, processing instructions and stray text.
std::optional<std::string> firstElementName(std::string_view xml) {
  std::size_t i = 0;
  auto skipPast = [&](std::string_view end) {
    const std::size_t at = xml.find(end, i);
    i = at == std::string_view::npos ? xml.size() : at + end.size();
  };
  while (i < xml.size()) {
    const std::size_t lt = xml.find('<', i);
    if (lt == std::string_view::npos || lt + 1 >= xml.size()) return std::nullopt;
    i = lt;
    const std::string_view rest = xml.substr(i);
    if (rest.starts_with("<?")) {
      skipPast("?>");
    } else if (rest.starts_with("<!--")) {
      skipPast("-->");
    } else if (rest.starts_with("<!") || rest.starts_with("</")) {
      skipPast(">");
    } else {
      std::size_t end = 1;
      while (end < rest.size() && !IsSpaceASCII(rest[end]) && rest[end] != '/' && rest[end] != '>') ++end;
      if (end == 1) {
        ++i;
        continue;
      }
      return std::string(rest.substr(1, end - 1));
    }
  }
  return std::nullopt;
}

const RE2& freqPattern() {
  static const RE2 re(R"((?i)<FREQ>\s*([0-9]+(?:\.[0-9]+)?))");
  return re;
}
const RE2& modePattern() {
  static const RE2 re(R"((?i)<MODE>\s*([A-Z0-9-]+))");
  return re;
}
// Compiled once, when the package starts.
[[maybe_unused]] const bool kPatternsReady = freqPattern().ok() && modePattern().ok();

// replaceFirst puts one blank in place of the first occurrence of `what`.
void replaceFirst(std::string& text, std::string_view what) {
  if (what.empty()) return;
  if (const std::size_t at = text.find(what); at != std::string::npos) text.replace(at, what.size(), " ");
}

}  // namespace

// ---- N1MM. ----------------------------------------------------------------------

std::string normaliseN1MMMode(std::string_view mode) {
  std::string m = trimmedUpper(mode);
  if (m == "LSB" || m == "USB") return "SSB";
  return m;
}

Result<std::chrono::sys_seconds> parseN1MMTimestamp(std::string_view text) {
  const std::string_view t = TrimSpace(text);
  auto bad = [&] { return Failf("parse timestamp {}", Quote(t)); };
  if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':') return bad();
  auto num = [&](std::size_t at, std::size_t len) -> std::optional<int> {
    int v = 0;
    for (std::size_t k = at; k < at + len; ++k) {
      if (!IsDigitASCII(t[k])) return std::nullopt;
      v = v * 10 + (t[k] - '0');
    }
    return v;
  };
  auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
  if (!y || !mo || !d || !h || !mi || !s) return bad();
  const std::chrono::year_month_day date{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*mo)),
                                         std::chrono::day(static_cast<unsigned>(*d))};
  if (!date.ok() || *h > 23 || *mi > 59 || *s > 59) return bad();
  return std::chrono::sys_days(date) + std::chrono::hours(*h) + std::chrono::minutes(*mi) + std::chrono::seconds(*s);
}

std::string bandFromHz(std::int64_t hz) {
  for (const Band& b : kBands) {
    if (hz >= b.from && hz <= b.to) return b.name;
  }
  return "";
}

std::string bandFromMHzTag(std::string_view tag) {
  const std::string_view t = TrimSpace(tag);
  if (t.empty()) return "";
  auto hz = mhzToHz(t);
  if (!hz || *hz >= kMaxHz) return "";
  // One hertz above the tag: a tag on a band's lower edge finds the band,
  // one on its upper edge does not.
  const std::int64_t probe = *hz + 1;
  if (probe <= 0) return "";
  return bandFromHz(probe);
}

void writeADIFField(std::string& out, std::string_view name, std::string_view value) {
  if (value.empty()) return;
  out += fmt::format("<{}:{}>{}", name, value.size(), value);
}

n1mmContact::ADIF n1mmContact::toADIF() const {
  const std::string call = trimmedUpper(Call);
  const std::string mode = normaliseN1MMMode(Mode);
  auto when = parseN1MMTimestamp(Timestamp);
  if (call.empty() || mode.empty() || !when) return {};

  // rxfreq is in tens of hertz.
  std::int64_t hz = 0;
  if (auto v = parseWholeNumber(TrimSpace(RxFreq)); v && *v <= kMaxHz / 10 && *v >= -(kMaxHz / 10)) hz = *v * 10;
  std::string band;
  if (hz >= 1) band = bandFromHz(hz);
  if (band.empty()) band = bandFromMHzTag(Band);
  if (band.empty()) return {};

  const auto day = std::chrono::floor<std::chrono::days>(*when);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss tod{*when - day};
  std::string out;
  writeADIFField(out, "call", call);
  writeADIFField(out, "qso_date",
                 fmt::format("{:04}{:02}{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                             static_cast<unsigned>(ymd.day())));
  writeADIFField(out, "time_on",
                 fmt::format("{:02}{:02}{:02}", tod.hours().count(), tod.minutes().count(), tod.seconds().count()));
  writeADIFField(out, "band", band);
  writeADIFField(out, "mode", mode);
  if (hz > 0) writeADIFField(out, "freq", fmt::format("{}.{:06}", hz / 1'000'000, hz % 1'000'000));
  writeADIFField(out, "rst_sent", TrimSpace(Snt));
  writeADIFField(out, "rst_rcvd", TrimSpace(Rcv));
  writeADIFField(out, "gridsquare", TrimSpace(Grid));
  writeADIFField(out, "name", TrimSpace(Name));
  writeADIFField(out, "qth", TrimSpace(QTH));
  writeADIFField(out, "comment", TrimSpace(Comment));
  writeADIFField(out, "tx_pwr", TrimSpace(Power));
  writeADIFField(out, "operator", trimmedUpper(MyCall));
  writeADIFField(out, "contest_id", TrimSpace(ContestName));
  writeADIFField(out, "stx", TrimSpace(SntNr));
  writeADIFField(out, "srx", TrimSpace(RcvNr));
  out += "<eor>\n";
  return {std::move(out), true};
}

Result<n1mmContact::ADIF> ParseN1MM(std::string_view datagram) {
  auto root = firstElementName(datagram);
  if (!root) return Fail("n1mm: no element: EOF");
  // Every other message of the sender (RadioInfo, contactdelete, ...) is
  // none of the logbook's business.
  if (*root != "contactinfo" && *root != "contactreplace") return n1mmContact::ADIF{};

  // A sender on a Windows code page writes its text in that code page
  // whatever the declaration says; the markup is ASCII either way, so the
  // whole datagram is decoded before the parse resolves its entities.
  std::string decoded;
  if (const adif::ValueDecoder decoder = adif::ValueDecoderFor(datagram)) {
    decoded = decoder(datagram);
    datagram = decoded;
  }
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(datagram.data(), datagram.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) return Failf("n1mm: decode {}: {} at offset {}", *root, parsed.description(), parsed.offset);
  const pugi::xml_node el = doc.child(root->c_str());
  auto text = [&](const char* name) { return std::string(el.child(name).text().get()); };
  n1mmContact c;
  c.Call = text("call");
  c.Mode = text("mode");
  c.Band = text("band");
  c.RxFreq = text("rxfreq");
  c.TxFreq = text("txfreq");
  c.Timestamp = text("timestamp");
  c.MyCall = text("mycall");
  c.Operator = text("operator");
  c.Snt = text("snt");
  c.SntNr = text("sntnr");
  c.Rcv = text("rcv");
  c.RcvNr = text("rcvnr");
  c.Grid = text("gridsquare");
  c.Name = text("name");
  c.QTH = text("qth");
  c.Comment = text("comment");
  c.Power = text("power");
  c.ContestName = text("contestname");
  return c.toADIF();
}

// ---- ADIF datagrams. ------------------------------------------------------------

std::string utf8ADIF(std::string_view text) {
  const adif::ValueDecoder decoder = adif::ValueDecoderFor(text);
  if (!decoder) return std::string(text);
  std::string out;
  auto read = [&](std::string_view input) {
    std::ispanstream in(std::span<const char>(input.data(), input.size()));
    (void)adif::ParseWithDecoder(in, decoder, [&](const adif::Record& r) -> Status {
      for (const auto& [name, value] : r) writeADIFField(out, name, value);
      out += "<eor>\n";
      return {};
    });
  };
  read(text);
  // A record without a header may still follow stray text: read it again
  // behind one, as the logbook does.
  if (out.empty()) read("<EOH>" + std::string(text));
  // Nothing readable: the text decoded as one, so at least no byte is lost.
  if (out.empty()) return decoder(text);
  return out;
}

bool adifPayload(std::string_view datagram) {
  const std::string lower = ToLowerASCII(datagram);
  const std::size_t call = lower.find("<call:");
  if (call == std::string::npos) return false;
  return lower.find("<eor") != std::string::npos;
}

// ---- Call requests. -------------------------------------------------------------

CallRequest parseCallRequest(std::string_view datagram) {
  CallRequest out;
  std::string text(datagram);

  // takeFirst runs a pattern over the text: its captured word, and the
  // pattern's first occurrence replaced by one blank.
  auto takeFirst = [&](const RE2& pattern) -> std::optional<std::string> {
    re2::StringPiece groups[2];
    if (!pattern.Match(text, 0, text.size(), RE2::UNANCHORED, groups, 2)) return std::nullopt;
    std::string word(groups[1]);
    replaceFirst(text, std::string(groups[0]));
    return word;
  };
  if (auto number = takeFirst(freqPattern())) {
    if (auto hz = mhzToHz(*number); hz && *hz > 0) out.TuneFreqHz = *hz;
  }
  if (auto mode = takeFirst(modePattern())) out.TuneMode = ToUpperASCII(*mode);
  // Any tag left (<CALL>, </CALL>, ...) becomes a blank.
  for (;;) {
    const std::size_t lt = text.find('<');
    if (lt == std::string::npos) break;
    const std::size_t gt = text.find('>', lt);
    if (gt == std::string::npos) break;
    text.replace(lt, gt - lt + 1, " ");
  }
  std::string last;
  std::string cur;
  for (char c : TrimSpace(text)) {
    if (IsSpaceASCII(c)) {
      if (!cur.empty()) last = std::exchange(cur, {});
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) last = std::move(cur);
  if (last.empty()) return {};
  out.Call = ToUpperASCII(last);
  return out;
}

}  // namespace karvex::udp
