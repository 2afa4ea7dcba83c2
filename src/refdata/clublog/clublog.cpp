#include "refdata/clublog/clublog.h"

#include <zlib.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include <pugixml.hpp>

#include "base/text.h"
#include "logbook/qso/qso.h"

namespace karvex::clublog {

namespace {

// The published file unpacks to some tens of MiB; anything far beyond is
// not that file, and must not exhaust the memory while being unpacked.
constexpr std::size_t kMaxUnpacked = 256u << 20;

constexpr std::string_view kOpSuffixes[] = {"A", "M", "P", "AM", "MM", "QRP"};

std::string normCall(std::string_view s) { return ToUpperASCII(TrimSpace(s)); }

// localName: an element's name without its namespace prefix.
std::string_view localName(const pugi::xml_node& n) {
  std::string_view name = n.name();
  if (auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return name;
}

// wholeNumber reads a number element: empty is 0, anything but an optionally
// signed run of digits is a failure that skips the record.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
  text = TrimSpace(text);
  if (text.empty()) return 0;
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// leadingDecimal: the decimal number at the start of the trimmed text, 0
// when there is none.
double leadingDecimal(std::string_view text) {
  text = TrimSpace(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || !std::isfinite(v)) return 0;
  return v;
}

Time readTime(std::string_view text) {
  auto t = qso::ParseRFC3339(TrimSpace(text));
  return t ? *t : kZeroTime;
}

// decode turns one record element into an Exception; nullopt when a number
// does not read, or when the record has no call or ADIF number 0.
std::optional<Exception> decode(const pugi::xml_node& rec) {
  // Like a field-by-field decoder, a later child of the same name wins.
  std::string call, entity, adif, cqz, cont, lon, lat, start, end;
  for (const pugi::xml_node& child : rec.children()) {
    if (child.type() != pugi::node_element) continue;
    std::string_view name = localName(child);
    std::string text = child.text().get();
    if (name == "call") call = std::move(text);
    else if (name == "entity") entity = std::move(text);
    else if (name == "adif") adif = std::move(text);
    else if (name == "cqz") cqz = std::move(text);
    else if (name == "cont") cont = std::move(text);
    else if (name == "long") lon = std::move(text);
    else if (name == "lat") lat = std::move(text);
    else if (name == "start") start = std::move(text);
    else if (name == "end") end = std::move(text);
  }
  auto adifNo = wholeNumber(adif);
  auto cqzNo = wholeNumber(cqz);
  if (!adifNo || !cqzNo) return std::nullopt;

  Exception e;
  e.Call = normCall(call);
  if (e.Call.empty() || *adifNo == 0) return std::nullopt;
  e.Entity = std::move(entity);
  e.ADIF = *adifNo;
  e.CQZ = *cqzNo;
  e.Cont = normCall(cont);
  e.Lat = leadingDecimal(lat);
  e.Lon = leadingDecimal(lon);
  e.Start = readTime(start);
  e.End = readTime(end);
  return e;
}

// firstCovering: the first record of a key's list valid at the moment.
std::optional<Exception> firstCovering(const std::unordered_map<std::string, std::vector<Exception>>& table,
                                       const std::string& key, Time moment) {
  auto it = table.find(key);
  if (it == table.end()) return std::nullopt;
  for (const Exception& e : it->second) {
    if (e.covers(moment)) return e;
  }
  return std::nullopt;
}

Result<std::string> gunzip(std::string_view gz) {
  z_stream zs{};
  // 16 + MAX_WBITS: a gzip header and trailer, nothing else.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return Fail("gunzip: cannot start the decompressor");
  std::string out;
  std::array<char, 1 << 16> buf;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  Status status;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buf.data());
    zs.avail_out = static_cast<uInt>(buf.size());
    int rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf.data(), buf.size() - zs.avail_out);
    if (out.size() > kMaxUnpacked) {
      status = Fail("gunzip: unpacked data exceeds 256 MiB");
      break;
    }
    if (rc == Z_STREAM_END) {
      // Members written one after the other make one file.
      if (zs.avail_in == 0) break;
      if (inflateReset(&zs) != Z_OK) {
        status = Fail("gunzip: cannot restart the decompressor");
        break;
      }
      continue;
    }
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
      status = Fail("gunzip: unexpected end of data");
    } else {
      status = Failf("gunzip: {}", zs.msg != nullptr ? zs.msg : "invalid data");
    }
    break;
  }
  inflateEnd(&zs);
  if (!status) return std::unexpected(status.error());
  return out;
}

}  // namespace

bool Exception::covers(Time moment) const {
  if (Start != kZeroTime && moment < Start) return false;
  if (End != kZeroTime && moment > End) return false;
  return true;
}

std::vector<std::string> candidates(std::string_view call) {
  std::vector<std::string> out{std::string(call)};
  auto slash = call.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return out;
  std::string_view suffix = call.substr(slash + 1);
  for (std::string_view s : kOpSuffixes) {
    if (suffix == s) {
      out.emplace_back(call.substr(0, slash));
      break;
    }
  }
  return out;
}

std::optional<Exception> DB::Resolve(std::string_view callsign, Time moment) const {
  for (const std::string& key : candidates(normCall(callsign))) {
    if (auto e = firstCovering(exceptions_, key, moment)) return e;
  }
  return std::nullopt;
}

std::optional<Exception> DB::ResolvePrefix(std::string_view callsign, Time moment) const {
  std::string call = normCall(callsign);
  if (auto slash = call.rfind('/'); slash != std::string::npos && slash > 0) {
    // "XX/Q1ABCD": the prefix in front names the entity.
    if (call.size() - slash - 1 >= slash) call.resize(slash);
  }
  for (std::size_t n = call.size(); n > 0; --n) {
    if (auto e = firstCovering(prefixes_, call.substr(0, n), moment)) return e;
  }
  return std::nullopt;
}

bool DB::HasException(std::string_view callsign) const {
  for (const std::string& key : candidates(normCall(callsign))) {
    auto it = exceptions_.find(key);
    if (it != exceptions_.end() && !it->second.empty()) return true;
  }
  return false;
}

Result<std::shared_ptr<const DB>> LoadGzip(std::string_view gz) {
  auto xml = gunzip(gz);
  if (!xml) return std::unexpected(xml.error());
  return Load(*xml);
}

Result<std::shared_ptr<const DB>> Load(std::string_view xml) {
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) return Failf("xml: {} at offset {}", parsed.description(), parsed.offset);

  auto out = std::make_shared<DB>();
  // Depth first through the document; a record is decoded whole and not
  // entered further.
  std::vector<pugi::xml_node> stack{doc.document_element()};
  while (!stack.empty()) {
    pugi::xml_node n = stack.back();
    stack.pop_back();
    if (!n || n.type() != pugi::node_element) continue;
    std::string_view name = localName(n);
    if (name == "exception" || name == "prefix") {
      auto rec = decode(n);
      if (!rec) continue;
      if (name == "exception") {
        out->exceptions_[rec->Call].push_back(std::move(*rec));
        ++out->count_;
      } else {
        out->prefixes_[rec->Call].push_back(std::move(*rec));
        ++out->prefixCount_;
      }
      continue;
    }
    if (name == "clublog") {
      if (pugi::xml_attribute date = n.attribute("date")) out->date_ = date.value();
    }
    // Children pushed last-first so that they come off in document order,
    // which keeps each call's records in file order.
    for (pugi::xml_node c = n.last_child(); c; c = c.previous_sibling()) {
      if (c.type() == pugi::node_element) stack.push_back(c);
    }
  }
  return std::shared_ptr<const DB>(std::move(out));
}

}  // namespace karvex::clublog
