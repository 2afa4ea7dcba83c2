/*
 * Builds made-up logbooks from weighted tables of entities, bands and modes. A LogGenerator first
 * fills a pool of stations, then Next combines one of them with a time, band, mode, reports and
 * confirmation states, and EnsureLogbook stores the contacts in batches or reuses a file that
 * already has the right number. The random choices share one seeded engine, so the order of the
 * draws is part of the result: adding, removing or moving one changes what follows it. Reuse looks
 * at the number of contacts only, so after a change to the tables or draws, delete the file to get
 * new data.
 */
#include "loggen.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>

#include <fmt/format.h>

#include "awards/refs/us_counties_table.h"
#include "logbook/qso/indexes.h"
#include "logbook/qso/repo.h"

namespace karvex::bench {

namespace {

// fnv1a: a hash of a text that is the same on every platform and run.
std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 14695981039346656037ull;
  // Reading the bytes as unsigned char keeps values above 127 from being sign-extended, which
  // would make the hash depend on the platform's char.
  for (unsigned char c : s) {
    h ^= c;
    // The multiplication is meant to wrap: unsigned arithmetic is modulo 2^64, which the hash
    // relies on.
    h *= 1099511628211ull;
  }
  return h;
}

// One row of the entity table. Stations refer to a row by its index, and the views point at string
// literals, so copies of them stay valid.
struct Entity {
  std::string_view country;
  int dxcc;
  std::string_view cont;
  int cqz, ituz;
  // Must not be empty. Each entry is equally likely, so one listed twice comes up twice as often,
  // and the first one also starts the SOTA references.
  std::vector<std::string_view> prefixes;
  std::string_view fields;  // locator fields, two letters each
  // Relative to the sum over the table, not a percentage.
  int weight;               // how often it is worked
};

// The list is built on the first call and lives until exit, so references into it may be kept.
// Reordering rows changes which entity a given draw selects.
const std::vector<Entity>& Entities() {
  static const std::vector<Entity> list{
      {"Fed. Rep. of Germany", 230, "EU", 14, 28, {"DL", "DK", "DJ", "DO", "DF", "DG", "DH", "DM", "DB"}, "JOJN", 120},
      {"United States of America", 291, "NA", 5, 8, {"K", "W", "N", "AA", "AB", "AC", "KA", "KB", "KC", "KD", "KE", "KF", "KG", "KI", "KJ", "KK", "KM", "KN", "KO", "WA", "WB", "WD", "N"}, "FNEMDMCNEN", 150},
      {"Japan", 339, "AS", 25, 45, {"JA", "JE", "JF", "JG", "JH", "JI", "JJ", "JK", "JL", "JM", "JN", "JO", "JP", "JR", "7K", "7L", "7M", "7N"}, "PMQMQN", 45},
      {"England", 223, "EU", 14, 27, {"G", "M", "2E"}, "IOJO", 60},
      {"France", 227, "EU", 14, 27, {"F"}, "JNIN", 45},
      {"Italy", 248, "EU", 15, 28, {"I", "IK", "IZ", "IW", "IU"}, "JNJM", 55},
      {"Spain", 281, "EU", 14, 37, {"EA", "EB", "EC"}, "INIM", 45},
      {"European Russia", 54, "EU", 16, 29, {"UA", "RA", "RK", "RN", "RV", "RW", "RX", "R"}, "KOLO", 50},
      {"Asiatic Russia", 15, "AS", 17, 30, {"UA9", "UA0", "RA9", "RK9", "R9"}, "MONO", 10},
      {"Poland", 269, "EU", 15, 28, {"SP", "SQ", "SO", "SN"}, "JOKO", 35},
      {"Czech Republic", 503, "EU", 15, 28, {"OK", "OL"}, "JNJO", 25},
      {"Netherlands", 263, "EU", 14, 27, {"PA", "PD", "PE", "PH"}, "JO", 30},
      {"Belgium", 209, "EU", 14, 27, {"ON", "OO", "OR", "OT"}, "JO", 20},
      {"Finland", 224, "EU", 15, 18, {"OH", "OG"}, "KP", 15},
      {"Sweden", 284, "EU", 14, 18, {"SM", "SA", "SE"}, "JOJP", 18},
      {"Norway", 266, "EU", 14, 18, {"LA", "LB"}, "JP", 10},
      {"Denmark", 221, "EU", 14, 18, {"OZ", "OU", "5P"}, "JO", 12},
      {"Hungary", 239, "EU", 15, 28, {"HA", "HG"}, "JNKN", 15},
      {"Romania", 275, "EU", 20, 28, {"YO", "YP"}, "KN", 15},
      {"Bulgaria", 212, "EU", 20, 28, {"LZ"}, "KN", 10},
      {"Croatia", 497, "EU", 15, 28, {"9A"}, "JN", 10},
      {"Slovenia", 499, "EU", 15, 28, {"S5"}, "JN", 8},
      {"Ukraine", 288, "EU", 16, 29, {"UR", "UT", "US", "UX", "UY"}, "KO", 25},
      {"Switzerland", 287, "EU", 14, 28, {"HB9"}, "JN", 10},
      {"Austria", 206, "EU", 15, 28, {"OE"}, "JN", 15},
      {"Portugal", 272, "EU", 14, 37, {"CT", "CS"}, "IMIN", 8},
      {"Ireland", 245, "EU", 14, 27, {"EI"}, "IO", 6},
      {"Scotland", 279, "EU", 14, 27, {"GM", "MM"}, "IO", 8},
      {"Greece", 236, "EU", 20, 28, {"SV", "SZ"}, "KM", 6},
      {"Canary Islands", 29, "AF", 33, 36, {"EA8", "EC8"}, "IL", 5},
      {"Canada", 1, "NA", 5, 9, {"VE", "VA"}, "FNEN", 25},
      {"Mexico", 50, "NA", 6, 10, {"XE"}, "DLEK", 5},
      {"Brazil", 108, "SA", 11, 15, {"PY", "PU", "PP"}, "GG", 15},
      {"Argentina", 100, "SA", 13, 14, {"LU"}, "GF", 8},
      {"Chile", 112, "SA", 12, 14, {"CE", "CA"}, "FF", 4},
      {"Australia", 150, "OC", 30, 59, {"VK"}, "QFQG", 15},
      {"New Zealand", 170, "OC", 32, 60, {"ZL"}, "RF", 6},
      {"Indonesia", 327, "OC", 28, 51, {"YB", "YC", "YD"}, "OI", 8},
      {"South Africa", 462, "AF", 38, 57, {"ZS"}, "KG", 5},
      {"China", 318, "AS", 24, 44, {"BY", "BG", "BA", "BD", "BH"}, "OMON", 10},
      {"Republic of Korea", 137, "AS", 25, 44, {"HL", "DS"}, "PM", 5},
      {"India", 324, "AS", 22, 41, {"VU"}, "MK", 3},
      {"Israel", 336, "AS", 20, 39, {"4X", "4Z"}, "KM", 4},
      {"Hawaii", 110, "OC", 31, 61, {"KH6"}, "BL", 2},
      {"Alaska", 6, "NA", 1, 1, {"KL7", "AL7"}, "BP", 2},
  };
  return list;
}

// The frequencies are base spots in kHz; Next adds an offset on top, so each needs room above it
// inside the band.
struct Band {
  std::string_view name;
  int weight;
  std::int64_t cw_khz, digital_khz, phone_khz;  // typical spots of each mode
};

// The weights add up to 100, so here each one reads as a percentage of the contacts.
constexpr std::array<Band, 12> kBands{{
    {"160m", 3, 1822, 1840, 1845},    {"80m", 8, 3520, 3573, 3720},     {"60m", 1, 5352, 5357, 5360},
    {"40m", 18, 7015, 7074, 7120},    {"30m", 6, 10110, 10136, 10136},  {"20m", 28, 14025, 14074, 14200},
    {"17m", 7, 18075, 18100, 18140}, {"15m", 10, 21025, 21074, 21250}, {"12m", 4, 24900, 24915, 24950},
    {"10m", 9, 28025, 28074, 28450}, {"6m", 4, 50090, 50313, 50150},   {"2m", 2, 144050, 144174, 144300},
}};

// The kind selects both the band spot and the style of the signal reports. A first_year of 0 means
// the mode is available in every year.
struct Mode {
  std::string_view mode, submode;
  enum Kind { CW, Digital, Phone } kind;
  int first_year;
  int weight_before_ft8, weight_after_ft8;
};

// The weights need not add up to 100, since PickWeighted sums them itself. SSB has no submode here
// because its sideband depends on the frequency and is set in Next.
constexpr std::array<Mode, 8> kModes{{
    {"SSB", "", Mode::Phone, 0, 40, 20},
    {"CW", "", Mode::CW, 0, 35, 20},
    {"RTTY", "", Mode::Digital, 0, 10, 3},
    {"PSK", "PSK31", Mode::Digital, 0, 10, 2},
    {"JT65", "", Mode::Digital, 2013, 5, 1},
    {"FT8", "", Mode::Digital, 2017, 0, 50},
    {"MFSK", "FT4", Mode::Digital, 2019, 0, 6},
    {"FM", "", Mode::Phone, 0, 2, 1},
}};

constexpr std::array<std::string_view, 24> kNames{
    "Hans", "Peter", "John", "Mike", "Bob", "Yuki", "Giovanni", "Jose", "Pierre", "Jan", "Piotr", "Olga",
    "Tom", "Bill", "Kenji", "Marco", "Ivan", "Lars", "Erik", "Ana", "Dave", "Steve", "Klaus", "Wolfgang"};

constexpr std::array<std::string_view, 6> kContests{"CQ-WW-CW", "CQ-WW-SSB", "CQ-WPX-CW", "ARRL-DX-CW", "WAEDC",
                                                     "IARU-HF"};

// Scales u, from 0 up to 1, to the sum of the weights and subtracts them in turn until the rest is
// negative. With the bands and u = 0.05 the start is 5; 160m leaves 2, 80m leaves -6, so 80m is
// chosen. The result refers into items, which must outlive it.
template <class T, std::size_t N>
const T& PickWeighted(const std::array<T, N>& items, int (*weight)(const T&), double u) {
  int sum = 0;
  for (const auto& it : items) sum += weight(it);
  double at = u * sum;
  for (const auto& it : items) {
    at -= weight(it);
    // The strict comparison means an item of weight 0 is never chosen here, which Next uses to
    // switch modes off.
    if (at < 0) return it;
  }
  // Reached when the rest never falls below zero, as when rounding makes the product equal to the
  // sum, or when all weights are 0.
  return items.back();
}

// AdifDate writes a day as ADIF does: YYYYMMDD.
std::string AdifDate(std::chrono::sys_days day) {
  std::chrono::year_month_day ymd{day};
  return fmt::format("{:04d}{:02d}{:02d}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

const qso::Time kFirstDay = qso::Time{std::chrono::sys_days{std::chrono::year{2006} / 1 / 1}};
// The end is exclusive: the last contact of the log starts before this midnight.
const qso::Time kLastDay = qso::Time{std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}};

}  // namespace

// A total below 1 is raised to 1, as Next divides by it. The whole pool is drawn before the first
// contact, so its size affects all later draws: a total of 900 still gives 500 stations, 1,000,000
// gives 333,333.
LogGenerator::LogGenerator(std::int64_t total, std::uint64_t seed) : total_(std::max<std::int64_t>(total, 1)), rng_(seed) {
  // Roughly one station in three is worked again, the popular ones often.
  std::size_t stations = static_cast<std::size_t>(std::max<std::int64_t>(total_ / 3, 500));
  pool_.reserve(stations);
  for (std::size_t i = 0; i < stations; ++i) pool_.push_back(makeStation());
}

// Joins prefix, digit and letters. Calls are not checked for duplicates, so two stations in the
// pool can share one.
std::string LogGenerator::makeCallsign(int entity) {
  const auto& e = Entities()[entity];
  std::string call(e.prefixes[below(static_cast<int>(e.prefixes.size()))]);
  // Prefixes such as EA8 or HB9 already carry their digit; only the others get one.
  bool digit_in_prefix = call.back() >= '0' && call.back() <= '9';
  if (!digit_in_prefix) call += static_cast<char>('0' + below(10));
  int suffix = 1 + below(3);
  // Lengths 1 to 3 start equally likely, then 70 % of the single letters become two, leaving about
  // 10 % with one letter, 57 % with two and 33 % with three.
  if (suffix == 1 && uniform() < 0.7) suffix = 2;
  for (int i = 0; i < suffix; ++i) call += static_cast<char>('A' + below(26));
  if (uniform() < 0.015) call += uniform() < 0.7 ? "/P" : "/M";
  return call;
}

// Builds a four-character locator, or six characters in 40 % of cases. For the fields "JOJN" a
// draw of 1 takes the two letters from offset 2, "JN".
std::string LogGenerator::makeGrid(int entity) {
  std::string_view fields = Entities()[entity].fields;
  int f = below(static_cast<int>(fields.size() / 2));
  std::string grid(fields.substr(static_cast<std::size_t>(f) * 2, 2));
  grid += static_cast<char>('0' + below(10));
  grid += static_cast<char>('0' + below(10));
  if (uniform() < 0.4) {
    // The last pair of a locator runs from a to x, hence 24 letters.
    grid += static_cast<char>('a' + below(24));
    grid += static_cast<char>('a' + below(24));
  }
  return grid;
}

// Picks the entity by weight as PickWeighted does, but in integers: a draw of 130 leaves 10 after
// Germany's 120 and goes below zero at the United States. Grid and name are sometimes left empty,
// and stay so for each contact with that station.
LogGenerator::Station LogGenerator::makeStation() {
  const auto& entities = Entities();
  int sum = 0;
  for (const auto& e : entities) sum += e.weight;
  int at = below(sum);
  int entity = 0;
  // Stopping one short of the end makes the last entity the fallback, so the index is always
  // valid.
  for (; entity < static_cast<int>(entities.size()) - 1; ++entity) {
    at -= entities[entity].weight;
    if (at < 0) break;
  }
  Station s;
  s.entity = entity;
  s.call = makeCallsign(entity);
  s.grid = uniform() < 0.8 ? makeGrid(entity) : "";
  s.name = uniform() < 0.6 ? std::string(kNames[below(static_cast<int>(kNames.size()))]) : "";
  return s;
}

// The position in the log decides only the time and the queue id; the rest comes from draws and
// from the year that time falls in.
qso::QSO LogGenerator::Next() {
  using namespace std::chrono;
  const std::int64_t i = index_++;
  qso::QSO q;

  // Start times in logging order: contact i falls in the i-th slice of the
  // twenty years, somewhere inside it.
  auto span = duration_cast<microseconds>(kLastDay - kFirstDay);
  // With a total of 1,000, contact 499 and a draw of 0.5 give 0.4995, just before the middle of
  // the span. The slices do not overlap, so start times never go backwards.
  double slot = (static_cast<double>(i) + uniform()) / static_cast<double>(total_);
  q.qso_date = floor<seconds>(kFirstDay + microseconds(static_cast<std::int64_t>(slot * span.count())));
  int year = static_cast<int>(year_month_day{floor<days>(q.qso_date)}.year());
  if (uniform() < 0.85) q.qso_date_off = q.qso_date + seconds(15 + below(300));

  // Popular stations come up again and again.
  double u = uniform();
  // Cubing u crowds the picks towards the front of the pool: u = 0.5 becomes 0.125, so half of the
  // contacts go to the first eighth of the stations.
  const Station& st = pool_[static_cast<std::size_t>(u * u * u * static_cast<double>(pool_.size()))];
  const Entity& e = Entities()[st.entity];
  q.callsign = st.call;
  q.grid = st.grid;
  q.name = st.name;
  q.country = std::string(e.country);
  q.dxcc = e.dxcc;
  q.cont = std::string(e.cont);
  q.cqz = e.cqz;
  q.ituz = e.ituz;
  if (e.dxcc == 291) {
    // A US station lives in one county, picked from its call so that the
    // draws of everything else stay as they were.
    const auto& county = awardref::kCountyRows[fnv1a(st.call) % awardref::kCountyRows.size()];
    q.state = std::string(county.state);
    q.cnty = fmt::format("{},{}", county.state, county.name);
  }

  // The template arguments are spelled out because they cannot be deduced from a lambda; once
  // given, it converts to the function pointer.
  const Band& band = PickWeighted<Band, kBands.size()>(kBands, [](const Band& b) { return b.weight; }, uniform());
  // A copy, since weights are cleared per contact. It has to stay in scope as long as mode, which
  // refers into it.
  std::array<Mode, kModes.size()> modes = kModes;
  for (auto& m : modes) {
    // Both weights are cleared, whichever is read below. In 2018 this removes FT4, in 2010 JT65.
    if (year < m.first_year) m.weight_before_ft8 = m.weight_after_ft8 = 0;
  }
  const Mode& mode =
      year < 2017 ? PickWeighted<Mode, kModes.size()>(modes, [](const Mode& m) { return m.weight_before_ft8; }, uniform())
                  : PickWeighted<Mode, kModes.size()>(modes, [](const Mode& m) { return m.weight_after_ft8; }, uniform());
  q.band = std::string(band.name);
  q.mode = std::string(mode.mode);
  q.submode = std::string(mode.submode);
  std::int64_t khz = mode.kind == Mode::CW ? band.cw_khz : mode.kind == Mode::Digital ? band.digital_khz : band.phone_khz;
  // Digital contacts land 300 to 2,799 Hz above the spot, the others on whole kHz up to 29 above
  // it. On 20m that is 14,074,300 to 14,076,799 Hz for digital and 14,025 to 14,054 kHz for CW.
  q.freq_hz = khz * 1000 + (mode.kind == Mode::Digital ? 300 + below(2500) : below(30) * 1000);
  // The sideband follows the band: 40m at 7120 gives LSB, 20m at 14200 gives USB.
  if (mode.mode == "SSB") q.submode = khz < 10000 ? "LSB" : "USB";

  switch (mode.kind) {
    case Mode::CW:
      q.rst_sent = uniform() < 0.8 ? "599" : "579";
      q.rst_rcvd = uniform() < 0.8 ? "599" : "559";
      break;
    case Mode::Phone:
      q.rst_sent = uniform() < 0.7 ? "59" : "57";
      q.rst_rcvd = uniform() < 0.7 ? "59" : "55";
      break;
    case Mode::Digital:
      // FT4 is recognised by its submode because its mode is MFSK. RTTY and PSK31 fall through to
      // 599.
      if (mode.mode == "FT8" || mode.submode == "FT4" || mode.mode == "JT65") {
        // Gives -24 to +10, with a sign and two digits: 7 becomes "+07".
        q.rst_sent = fmt::format("{:+03d}", below(35) - 24);
        q.rst_rcvd = fmt::format("{:+03d}", below(35) - 24);
      } else {
        q.rst_sent = q.rst_rcvd = "599";
      }
      break;
  }

  // The logging station.
  q.station_callsign = "DL1KVX";
  q.operator_ = "DL1KVX";
  q.my_grid = "JO31ke";
  q.my_country = "Fed. Rep. of Germany";
  q.my_dxcc = 230;
  q.my_cq_zone = 14;
  q.my_itu_zone = 28;
  // The second draw happens only when the first fails, so the shares are 10 % at 5 W, 63 % at 100
  // W and 27 % at 500 W.
  q.tx_pwr = uniform() < 0.1 ? 5.0 : uniform() < 0.7 ? 100.0 : 500.0;
  q.my_rig = year < 2015 ? "FT-950" : "IC-7610";
  q.my_antenna = band.name == "2m" || band.name == "6m" ? "Yagi" : "Hexbeam";

  // Confirmations: older contacts have had time to be uploaded and answered.
  bool old = year < 2025;
  q.qsl_sent = uniform() < 0.1 ? "Y" : "N";
  q.qsl_rcvd = uniform() < 0.08 ? "Y" : "N";
  // For older contacts the draw is skipped, so the number of draws per contact varies with its
  // year.
  q.lotw_sent = old || uniform() < 0.5 ? "Y" : "N";
  // A confirmation needs an upload first; the same holds for eQSL below.
  q.lotw_rcvd = q.lotw_sent == "Y" && uniform() < 0.35 ? "Y" : "N";
  q.eqsl_sent = old && uniform() < 0.6 ? "Y" : "N";
  q.eqsl_rcvd = q.eqsl_sent == "Y" && uniform() < 0.4 ? "Y" : "N";
  if (q.lotw_sent == "Y") q.lotw_sent_date = AdifDate(floor<days>(q.qso_date) + days(below(14)));
  if (q.lotw_rcvd == "Y") q.lotw_rcvd_date = AdifDate(floor<days>(q.qso_date) + days(1 + below(60)));
  if (year >= 2016) q.clublog_qso_upload_status = old ? "Y" : "N";

  // Now and then a contest, an activation or a note.
  if (uniform() < 0.1) {
    q.contest_id = std::string(kContests[below(static_cast<int>(kContests.size()))]);
    // The serial runs on through the whole log, starting at 1, and does not restart with another
    // contest.
    q.stx = ++contest_serial_;
    q.srx = 1 + below(3000);
  }
  if (uniform() < 0.03) q.pota_ref = fmt::format("{}-{:04d}", q.cont == "NA" ? "US" : "DE", below(9000));
  if (uniform() < 0.02) q.sota_ref = fmt::format("{}/{}-{:03d}", e.prefixes.front(), "AB", below(400));
  if (uniform() < 0.05) q.comment = "tnx fer QSO";
  if (year >= 2020 && uniform() < 0.5) q.extras = qso::Extras{{"OWNER_CALLSIGN", "DL1KVX"}};
  if (uniform() < 0.01) {
    // Creates the extras only when absent, so an owner call set just above is kept.
    if (!q.extras) q.extras.emplace();
    (*q.extras)["APP_KARVEX_QUEUEID"] = fmt::format("q-{}", i);
  }
  return q;
}

// Continues from where the last call stopped, so the batch size has no effect on the contacts
// produced.
std::vector<qso::QSO> LogGenerator::Batch(std::size_t n) {
  std::vector<qso::QSO> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(Next());
  return out;
}

// A run that broke off during generation leaves too few contacts, so the next call fails the count
// check and starts over.
Result<std::shared_ptr<db::DB>> EnsureLogbook(const std::filesystem::path& path, std::int64_t count,
                                              std::uint64_t seed) {
  if (std::filesystem::exists(path)) {
    auto existing = db::Open(path.string());
    // A failed count becomes -1, which matches no real size, so the file is rebuilt like one that
    // cannot be opened.
    if (existing && qso::Repo(*existing).Count().value_or(-1) == count) {
      // As the program connects a logbook: with the store's own indexes.
      if (auto s = qso::EnsureIndexes(**existing); !s) return std::unexpected(s.error());
      return existing;
    }
    // Closed before its files are deleted, so the old database is not in use while a new one takes
    // its path.
    if (existing) (*existing)->Close();
    // SQLite keeps its write-ahead log and shared memory beside the database; left behind, they
    // would not belong to the new file. Removing a missing one is no error.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  }
  auto opened = db::Open(path.string());
  if (!opened) return opened;
  qso::Repo repo(*opened);
  LogGenerator gen(count, seed);
  constexpr std::int64_t kBatch = 50'000;
  for (std::int64_t done = 0; done < count;) {
    // The last batch is cut to what remains: 120,000 contacts are written as 50,000, 50,000 and
    // 20,000.
    auto batch = gen.Batch(static_cast<std::size_t>(std::min(kBatch, count - done)));
    auto n = repo.AddBatch(batch);
    if (!n) return std::unexpected(n.error());
    done += *n;
  }
  if (auto s = qso::EnsureIndexes(**opened); !s) return std::unexpected(s.error());
  return opened;
}

std::filesystem::path DataDir() {
  const char* env = std::getenv("KARVEX_BENCH_DATA");
  // An empty variable counts as unset.
  std::filesystem::path dir = env != nullptr && *env != '\0' ? std::filesystem::path(env)
                                                             : std::filesystem::temp_directory_path() / "karvex-bench";
  std::filesystem::create_directories(dir);
  return dir;
}

// The static map holds a handle per size, so a logbook stays open until the process ends. It has
// no lock, so calls must not overlap.
std::shared_ptr<db::DB> GeneratedLogbook(std::int64_t count) {
  static std::map<std::int64_t, std::shared_ptr<db::DB>> open;
  auto& handle = open[count];
  if (!handle) {
    // The count is part of the file name, so logbooks of different sizes do not replace each
    // other.
    auto db = EnsureLogbook(DataDir() / fmt::format("log-{}.db", count), count);
    if (!db) {
      fmt::print(stderr, "logbook of {}: {}\n", count, db.error().text);
      std::exit(1);
    }
    handle = *db;
  }
  return handle;
}

// Copies field by field, so whatever is not listed keeps its default, among them country, DXCC
// number, zones, QSL states and extras. A new field in the generator stays out of imports until it
// is added here.
qso::QSO ImportFields(const qso::QSO& full) {
  qso::QSO q;
  q.callsign = full.callsign;
  q.qso_date = full.qso_date;
  q.qso_date_off = full.qso_date_off;
  q.band = full.band;
  q.mode = full.mode;
  q.submode = full.submode;
  q.freq_hz = full.freq_hz;
  q.rst_sent = full.rst_sent;
  q.rst_rcvd = full.rst_rcvd;
  q.grid = full.grid;
  q.name = full.name;
  q.station_callsign = full.station_callsign;
  q.operator_ = full.operator_;
  q.my_grid = full.my_grid;
  q.tx_pwr = full.tx_pwr;
  q.comment = full.comment;
  return q;
}

}  // namespace karvex::bench
