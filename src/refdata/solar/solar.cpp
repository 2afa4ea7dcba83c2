/*
 * Downloads the space weather feed, keeps the latest answer and copies its values into contacts. A
 * fetch reads the document under a size limit, parses it into text fields and checks them, so a
 * bad document becomes an error and not a half-filled value. The manager runs that fetch on its
 * poller thread or on a caller's, then stores the outcome under the write lock, while readers take
 * a copy under the shared lock. A failed fetch keeps the old values but marks them not OK, and
 * stamping then does nothing.
 */
#include "refdata/solar/solar.h"

#include <charconv>
#include <cmath>

#include <pugixml.hpp>

#include "base/text.h"
#include "base/utf8.h"
#include "core/httpc/httpc.h"

namespace karvex::solar {

namespace {

Time systemNow() { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); }

// Walks the text by sequence: an ASCII byte advances by one, any other by the length the helper
// reports, and length 0 ends the check. Empty text passes, which is what a missing feed element
// gives.
bool wellFormedUTF8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    std::size_t len = WellFormedUTF8Length(p + i, n - i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// number reads a decimal number the same whatever the process's locale;
// nothing for any other text, infinities and NaN included.
std::optional<double> number(std::string_view text) {
  text = TrimSpace(text);
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole trimmed text must be consumed: "1,5" stops at the comma and gives nothing, not 1.
  // from_chars itself accepts "inf" and "nan", hence the isfinite test.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Data& d) {
  j = nlohmann::ordered_json{{"sfi", d.SFI},        {"ssn", d.SSN},       {"a_index", d.AIndex},
                             {"k_index", d.KIndex}, {"xray", d.XRay},     {"geomag_field", d.GeomagField},
                             {"aurora", d.Aurora},  {"muf", d.MUF},       {"updated", d.Updated},
                             {"source", d.Source},  {"ok", d.OK}};
  if (!d.Error.empty()) j["error"] = d.Error;
  // A default FetchedAt means no fetch has succeeded yet; it is written as 0001-01-01T00:00:00Z,
  // not as the clock's epoch.
  j["fetched_at"] = qso::FormatRFC3339(d.FetchedAt == Time{} ? qso::kZeroTime : d.FetchedAt);
}

karvex::Result<Data> parseSolar(std::string_view xml, Time now) {
  pugi::xml_document doc;
  auto parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) return Fail(std::string("solar: parse: ") + parsed.description());
  pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "solar") {
    return Fail("solar: parse: root element " + Quote(root.name()) + ", want \"solar\"");
  }
  pugi::xml_node sd = root.child("solardata");
  // pugixml returns empty nodes and strings for what is absent, so a missing element leaves an
  // empty field and is no error.
  auto text = [&](const char* name) { return Trimmed(sd.child(name).child_value()); };
  Data d;
  d.SFI = text("solarflux");
  d.SSN = text("sunspots");
  d.AIndex = text("aindex");
  d.KIndex = text("kindex");
  d.XRay = text("xray");
  d.GeomagField = text("geomagfield");
  d.Aurora = text("aurora");
  d.MUF = text("muf");
  d.Updated = text("updated");
  d.Source = text("source");
  // The values travel to the page and into contacts as text; bytes that are
  // no text mean the feed is not what it should be.
  for (const std::string* v : {&d.SFI, &d.SSN, &d.AIndex, &d.KIndex, &d.XRay, &d.GeomagField, &d.Aurora, &d.MUF,
                               &d.Updated, &d.Source}) {
    if (!wellFormedUTF8(*v)) return Fail("solar: parse: value is not UTF-8 text");
  }
  d.OK = true;
  d.FetchedAt = now;
  return d;
}

karvex::Result<Data> Fetch(std::stop_token stop, const FetchOptions& options) {
  httpc::Request req;
  req.url = options.url;
  req.timeout = options.timeout;
  req.caFile = options.caFile;
  req.cancel = stop;
  req.maxBody = kMaxBody;
  auto got = httpc::FetchWhole("solar", std::move(req));
  if (!got) return std::unexpected(got.error());
  return parseSolar(*got, options.now ? options.now() : systemNow());
}

void Stamp(qso::QSO& q, const Data& d) {
  if (!d.OK) return;
  if (!q.sfi) q.sfi = number(d.SFI);
  if (!q.a_index) q.a_index = number(d.AIndex);
  if (!q.k_index) q.k_index = number(d.KIndex);
  std::string ssn = Trimmed(d.SSN);
  if (ssn.empty()) return;
  if (!q.extras) q.extras.emplace();
  // try_emplace leaves a sunspot number that is already in the table.
  q.extras->try_emplace("APP_KARVEX_SSN", std::move(ssn));
}

Manager::Manager(FetchOptions options, OnChange onChange, std::chrono::milliseconds period)
    : options_(std::move(options)), onChange_(std::move(onChange)), period_(period) {}

Manager::~Manager() { Stop(); }

void Manager::Start() {
  poller_ = std::jthread([this](std::stop_token stop) { poll(stop); });
}

void Manager::Stop() {
  // call_once also makes a second, concurrent caller wait until the first has joined the thread.
  std::call_once(stopOnce_, [this] {
    if (poller_.joinable()) {
      poller_.request_stop();
      wake_.notify_all();
      poller_.join();
    }
  });
}

Data Manager::Get() const {
  std::shared_lock lock(mu_);
  return data_;
}

void Manager::Refresh(std::stop_token stop) {
  auto got = Fetch(stop, options_);
  {
    // The fetch is over before the lock is taken, so readers do not wait for the network.
    // Replacing data_ whole also clears an earlier Error.
    std::unique_lock lock(mu_);
    if (got) {
      data_ = std::move(*got);
    } else {
      // The last good values stay visible; only their validity goes.
      data_.OK = false;
      data_.Error = got.error().text;
    }
  }
  // Called after the lock's scope ends, so the callback can call Get without blocking on mu_.
  if (onChange_) onChange_();
}

void Manager::poll(std::stop_token stop) {
  Refresh(stop);
  while (!stop.stop_requested()) {
    std::unique_lock lock(waitMu_);
    // The predicate is constantly false, so a spurious wake-up does not cut the period short.
    // wait_for returns false both when the period is over and when a stop is requested; the check
    // after it tells the two apart.
    if (wake_.wait_for(lock, stop, period_, [] { return false; })) break;
    if (stop.stop_requested()) break;
    lock.unlock();
    Refresh(stop);
  }
}

}  // namespace karvex::solar
