/*
 * Fetches an award's published reference list and reads it into rows. Download finds the award in
 * the Importers table, builds the address with ListURL, spools the body into a SpoolDir and passes
 * the file as a stream to the award's parser. The three CSV parsers share readCsvList and differ
 * in the title lines to drop and in the setup function that finds their columns and fills a row;
 * parseIOTA reads JSON instead. A failure, including a list of more than maxRows rows, returns an
 * error and no rows.
 */
#include "awards/refs/importers.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "awards/refs/csv.h"
#include "base/text.h"
#include "core/httpc/httpc.h"

namespace karvex::awardref {

namespace {

namespace fs = std::filesystem;

using HeaderMap = std::map<std::string, std::size_t, std::less<>>;
using Column = std::optional<std::size_t>;

// Names must be passed in lower case, as headerIndex stores them. The map's transparent comparator
// lets find take the string_view directly.
Column column(const HeaderMap& header, std::string_view name) {
  auto it = header.find(name);
  if (it == header.end()) return std::nullopt;
  return it->second;
}

// A column the header lacks, or a record shorter than the column's
// position, reads as empty.
std::string field(const std::vector<std::string>& record, Column c) {
  if (!c || *c >= record.size()) return {};
  return Trimmed(record[*c]);
}

// decimalOr0 reads a whole decimal integer with an optional sign; anything
// else is 0.
std::int64_t decimalOr0(std::string_view s) {
  // from_chars takes a minus sign but no plus, so the plus is removed here. The digit check then
  // rejects "+-5", which would otherwise read as -5.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (s.empty() || !IsDigitASCII(s[0])) return 0;
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Both tests are needed: ec catches no digits and overflow, the end pointer catches trailing
  // text such as "12a".
  if (ec != std::errc{} || end != s.data() + s.size()) return 0;
  return v;
}

Error tooManyRows(std::size_t maxRows) { return Error{fmt::format("list has more than {} rows", maxRows)}; }

// RowMaker turns one record into a row, or false to skip the record.
using RowMaker = std::function<bool(const std::vector<std::string>& record, Ref& row)>;

// readCsvList reads `titleLines` records and drops them, then the header,
// then every record up to the end. Failing to read a record before the
// header is read fails the list; a malformed record after it costs only
// that record. A read failure of the body fails the whole list, so a list
// cut short is never taken for a whole one.
Result<std::vector<Ref>> readCsvList(std::istream& body, int titleLines, std::size_t maxRows,
                                     const std::function<RowMaker(const HeaderMap&)>& setup) {
  std::vector<Ref> rows;
  std::optional<Error> failure;
  bool haveHeader = false;
  RowMaker makeRow;
  CsvReader reader(
      [&](std::vector<std::string>& record) {
        // Feed still delivers the rest of its chunk after a failure, so later records have to be
        // ignored here.
        if (failure) return;
        if (!haveHeader) {
          if (titleLines > 0) {
            --titleLines;
            return;
          }
          // Runs once, so the columns are looked up by name for the header only and by position
          // for each record.
          makeRow = setup(headerIndex(record));
          haveHeader = true;
          return;
        }
        Ref row;
        if (!makeRow(record, row)) return;
        // Only rows that makeRow kept count. With maxRows 2 a list of two rows passes, and the
        // third kept row fails it.
        if (rows.size() >= maxRows) {
          failure = tooManyRows(maxRows);
          return;
        }
        rows.push_back(std::move(row));
      },
      [&](const std::string& why) {
        // A record dropped before the header would shift the count, and a data record could then
        // be taken for the header.
        if (!failure && !haveHeader) failure = Error{"read csv: " + why};
      });

  std::vector<char> buf(std::size_t{1} << 16);
  while (!failure) {
    body.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually comes up short and sets the fail bit although it delivered bytes, so
    // these are fed before the stream's state is tested.
    if (auto n = body.gcount(); n > 0) reader.Feed({buf.data(), static_cast<std::size_t>(n)});
    if (!body) break;
  }
  // bad() marks a real read error; reaching the end sets only eof and fail. This has to be tested
  // before Finish, which would give out a record cut off in the middle as a whole one.
  if (!failure && body.bad()) failure = Error{"read csv: the list could not be read to its end"};
  if (!failure) reader.Finish();
  // Tested after Finish, because a header without a line break arrives only there. A header with
  // no records below it is an empty list, not an error.
  if (!failure && !haveHeader) failure = Error{"read csv: unexpected end of input"};
  if (failure) return std::unexpected(std::move(*failure));
  return rows;
}

// SpoolDir is a private folder for one download's body, removed with all
// it holds when the download is done.
class SpoolDir {
 public:
  static Result<SpoolDir> Make(const fs::path& under) {
    std::error_code ec;
    fs::path base = under.empty() ? fs::temp_directory_path(ec) : under;
    if (ec) return Fail(fmt::format("no temporary folder: {}", ec.message()));
    // mkdtemp writes the chosen name over the six X's, so it needs a writable string. It creates
    // only this last folder, and the base must already exist.
    std::string tmpl = (base / "karvex-list-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      return Fail(fmt::format("cannot make a temporary folder in {}: {}", base.string(),
                              std::error_code(errno, std::generic_category()).message()));
    }
    return SpoolDir(tmpl);
  }
  // The source's path is cleared because a moved-from path has unspecified content, and its
  // destructor would otherwise delete the folder that the new object now owns.
  SpoolDir(SpoolDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  SpoolDir(const SpoolDir&) = delete;
  SpoolDir& operator=(const SpoolDir&) = delete;
  SpoolDir& operator=(SpoolDir&&) = delete;
  ~SpoolDir() {
    std::error_code ec;
    // The error_code form reports a failed removal through ec, which is dropped here, instead of
    // throwing out of a destructor.
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit SpoolDir(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

// Reads a missing or null member as empty. The first wrong type is kept in `failure` and later
// ones do not replace it, so the caller can read several members and check once.
std::string stringMember(const nlohmann::json& obj, const char* key, std::optional<Error>& failure) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) {
    if (!failure) failure = Error{fmt::format("parse IOTA json: \"{}\" is a {}, not a string", key, it->type_name())};
    return {};
  }
  return it->get<std::string>();
}

}  // namespace

std::map<std::string, std::size_t, std::less<>> headerIndex(const std::vector<std::string>& fields) {
  HeaderMap index;
  for (std::size_t i = 0; i < fields.size(); ++i) index[ToLowerASCII(TrimSpace(fields[i]))] = i;
  return index;
}

Result<std::vector<Ref>> parsePOTA(std::istream& body, std::size_t maxRows) {
  return readCsvList(body, 0, maxRows, [](const HeaderMap& h) -> RowMaker {
    Column ref = column(h, "reference"), name = column(h, "name"), active = column(h, "active"),
           entity = column(h, "entityid"), location = column(h, "locationdesc");
    // Captures by value, since the columns are locals of the setup function and the returned
    // function runs long after that has returned.
    return [=](const std::vector<std::string>& rec, Ref& row) {
      // Only an exact "0" drops the park; an empty value or a list without this column keeps it.
      if (field(rec, active) == "0") return false;
      row.Code = field(rec, ref);
      row.Name = field(rec, name);
      row.DXCC = decimalOr0(field(rec, entity));
      row.Group = field(rec, location);
      return true;
    };
  });
}

Result<std::vector<Ref>> parseSOTA(std::istream& body, std::size_t maxRows) {
  // The file starts with a title line above its header.
  return readCsvList(body, 1, maxRows, [](const HeaderMap& h) -> RowMaker {
    Column code = column(h, "summitcode"), name = column(h, "summitname"), assoc = column(h, "associationname"),
           region = column(h, "regionname");
    // No column supplies an entity number here, so DXCC keeps the default of a new Ref.
    return [=](const std::vector<std::string>& rec, Ref& row) {
      row.Code = field(rec, code);
      row.Name = field(rec, name);
      row.Group = field(rec, assoc);
      row.SubGrp = field(rec, region);
      return true;
    };
  });
}

Result<std::vector<Ref>> parseWWFF(std::istream& body, std::size_t maxRows) {
  return readCsvList(body, 0, maxRows, [](const HeaderMap& h) -> RowMaker {
    Column ref = column(h, "reference"), name = column(h, "name"), status = column(h, "status"),
           country = column(h, "country");
    Column dxcc = column(h, "dxccenum");
    // The second name is tried only if the header lacks the first.
    if (!dxcc) dxcc = column(h, "dxcc");
    return [=](const std::vector<std::string>& rec, Ref& row) {
      // Without a status column every record is kept. With one, an empty status drops the record
      // as any other value than "active" does, in upper or lower case.
      if (status && ToLowerASCII(field(rec, status)) != "active") return false;
      row.Code = field(rec, ref);
      row.Name = field(rec, name);
      row.DXCC = decimalOr0(field(rec, dxcc));
      row.Group = field(rec, country);
      return true;
    };
  });
}

Result<std::vector<Ref>> parseIOTA(std::istream& body, std::size_t maxRows) {
  nlohmann::json doc;
  try {
    // Holds the whole document in memory, unlike the CSV parsers, which stream; Download limits
    // its size through maxBytes.
    doc = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return Fail(fmt::format("parse IOTA json: {}", e.what()));
  }
  if (!doc.is_array()) return Fail(fmt::format("parse IOTA json: the list is a {}, not an array", doc.type_name()));
  std::vector<Ref> rows;
  std::optional<Error> failure;
  for (const auto& item : doc) {
    if (item.is_null()) continue;  // an empty entry has no code
    if (!item.is_object()) return Fail(fmt::format("parse IOTA json: an entry is a {}, not an object", item.type_name()));
    Ref row;
    row.Code = ToUpperASCII(TrimSpace(stringMember(item, "refno", failure)));
    row.Name = Trimmed(stringMember(item, "name", failure));
    row.DXCC = decimalOr0(TrimSpace(stringMember(item, "dxcc_num", failure)));
    row.Group = Trimmed(stringMember(item, "grp_region", failure));
    // Comes before the test for an empty code, so a member of the wrong type fails the list even
    // in an entry that would be skipped.
    if (failure) return std::unexpected(std::move(*failure));
    if (row.Code.empty()) continue;
    // An island group's code starts with its continent ("EU-005").
    if (row.Group.empty()) {
      // "EU-005" has its dash at 2 and gives "EU". A code without a dash, or with the dash first,
      // leaves the group empty.
      if (auto dash = row.Code.find('-'); dash != std::string::npos && dash > 0) row.Group = row.Code.substr(0, dash);
    }
    if (rows.size() >= maxRows) return std::unexpected(tooManyRows(maxRows));
    rows.push_back(std::move(row));
  }
  return rows;
}

const std::map<std::string, Importer, std::less<>>& Importers() {
  // Allocated once and never freed, so references into the table stay valid even while other
  // static objects are being destroyed at exit.
  static const auto* table = new std::map<std::string, Importer, std::less<>>{
      {"POTA", {"POTA", "https://pota.app", "/all_parks.csv", parsePOTA}},
      {"SOTA", {"SOTA", "https://storage.sota.org.uk", "/summitslist.csv", parseSOTA}},
      {"WWFF", {"WWFF", "https://wwff.co", "/wwff-data/wwff_directory.csv", parseWWFF}},
      {"IOTA",
       {"IOTA", "https://www.iota-world.org", "/islands-on-the-air/downloads/download-file.html?path=groups.json",
        parseIOTA}},
  };
  return *table;
}

// Normalises the code in the same way as Download, so a code accepted here is found there too.
bool CanUpdate(std::string_view awardCode) { return Importers().contains(ToUpperASCII(TrimSpace(awardCode))); }

std::string ListURL(const Importer& imp, const DownloadOptions& opts) {
  std::string base = imp.DefaultHost;
  // The setting is looked up under the table's upper-case code, and a blank one counts as not set.
  if (auto it = opts.hosts.find(imp.AwardCode); it != opts.hosts.end() && !TrimSpace(it->second).empty()) {
    base = Trimmed(it->second);
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Each path in the table begins with a slash, so the base has lost its own: a base ending in
  // "//" still gives a single slash before "all_parks.csv".
  return base + imp.Path;
}

Result<std::vector<Ref>> Download(std::stop_token cancel, std::string_view awardCode, const DownloadOptions& opts) {
  const auto& table = Importers();
  auto it = table.find(ToUpperASCII(TrimSpace(awardCode)));
  if (it == table.end()) return Fail(fmt::format("no online list for award {}", Quote(awardCode)));
  const Importer& imp = it->second;
  const std::string url = ListURL(imp, opts);
  // A host setting may say anything; lists are only fetched verified.
  if (!url.starts_with("https://")) return Fail(fmt::format("download {}: not an https address", url));

  // Declared before the input stream below and so destroyed after it: the file is closed before
  // its folder is removed, on every way out of the function.
  auto spool = SpoolDir::Make(opts.workDir);
  if (!spool) return Fail(fmt::format("download {}: {}", url, spool.error().text));
  const fs::path file = spool->path() / "list";

  httpc::Request req;
  req.url = url;
  req.userAgent = "Karvex";
  req.timeout = opts.timeout;
  req.maxBody = opts.maxBytes;
  req.caFile = opts.caFile;
  req.cancel = cancel;
  req.decompress = true;
  // Octal: read and write for the owner, nothing for others.
  req.fileMode = 0600;
  if (auto got = httpc::Download(req, file); !got) {
    // A status of 0 means that the error carries no HTTP status, so its own text is reported
    // instead.
    if (int status = httpc::StatusOf(got.error()); status != 0) return Fail(fmt::format("download {}: http {}", url, status));
    return Fail(fmt::format("download {}: {}", url, got.error().text));
  }
  std::ifstream body(file, std::ios::binary);
  if (!body) return Fail(fmt::format("download {}: the downloaded list cannot be read", url));
  // The rows are returned by value and do not refer to the spooled file, which is deleted on
  // return. The parser's error goes out as it is, without the address in front.
  return imp.Fetch(body, opts.maxRows);
}

}  // namespace karvex::awardref
