// The four reference lists that their programmes publish on the web and
// change often (POTA parks, SOTA summits, WWFF areas, IOTA island groups):
// where each is, how to fetch it and how to read it into rows. Nothing is
// stored here; the caller replaces the award's list with the rows, so a
// failed download leaves the stored list as it was.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <istream>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "awards/refs/ref.h"
#include "base/error.h"

namespace karvex::awardref {

// A list larger than these is no reference list but a fault or an attack;
// the download then fails and nothing is stored.
inline constexpr std::size_t kMaxListBytes = std::size_t{256} << 20;
inline constexpr std::size_t kMaxListRows = 1'000'000;

// Parser reads a list body as a stream into rows, at most maxRows of them.
using Parser = std::function<Result<std::vector<Ref>>(std::istream& body, std::size_t maxRows)>;

struct Importer {
  std::string AwardCode;    // upper case
  std::string DefaultHost;  // "https://host" of the publisher
  std::string Path;         // path and query on that host
  Parser Fetch;
};

// Importers: the table, made once, keyed by the award code.
const std::map<std::string, Importer, std::less<>>& Importers();

// CanUpdate: the trimmed, upper-cased code has an online list.
bool CanUpdate(std::string_view awardCode);

struct DownloadOptions {
  // Base address per award code ("https://host[:port]"), in place of the
  // publisher's; only https is accepted.
  std::map<std::string, std::string, std::less<>> hosts;
  std::filesystem::path caFile;     // trusted CAs in place of the system's (tests)
  std::filesystem::path workDir;    // where the body is spooled; empty: the system's temp folder
  std::chrono::milliseconds timeout{300'000};  // the whole exchange
  std::size_t maxBytes = kMaxListBytes;        // decoded body
  std::size_t maxRows = kMaxListRows;
};

// ListURL: the address a list is fetched from under these options.
std::string ListURL(const Importer& imp, const DownloadOptions& opts);

// Download fetches and parses the award's list. Errors: "no online list for
// award %q" (the code as passed; no request is made), "download <address>:
// http <status>", "download <address>: <cause>" (transport, time-out, a body
// past the cap), the parser's.
Result<std::vector<Ref>> Download(std::stop_token cancel, std::string_view awardCode,
                                  const DownloadOptions& opts = {});

// headerIndex: each header field, trimmed and lower-cased, to its position
// counted from 0; a later duplicate wins.
std::map<std::string, std::size_t, std::less<>> headerIndex(const std::vector<std::string>& fields);

Result<std::vector<Ref>> parsePOTA(std::istream& body, std::size_t maxRows = kMaxListRows);
Result<std::vector<Ref>> parseSOTA(std::istream& body, std::size_t maxRows = kMaxListRows);
Result<std::vector<Ref>> parseWWFF(std::istream& body, std::size_t maxRows = kMaxListRows);
Result<std::vector<Ref>> parseIOTA(std::istream& body, std::size_t maxRows = kMaxListRows);

}  // namespace karvex::awardref
