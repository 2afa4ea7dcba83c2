/*
 * Splits a byte stream into lines of bounded length and turns a raw line into displayable UTF-8.
 * Feed looks at bytes only, so a cut may fall inside a multi-byte character; CleanLine then
 * replaces the broken remainder.
 */
#include "cluster/nodes/line_reader.h"

#include "base/utf8.h"

namespace karvex::cluster {

void LineSplitter::Feed(std::string_view bytes, std::vector<std::string>& out) {
  while (!bytes.empty()) {
    auto lf = bytes.find('\n');
    std::string_view part = bytes.substr(0, lf);
    if (!discarding_) {
      std::size_t room = kMaxLineBytes - pending_.size();
      // With 8190 bytes pending the room is 2: "ab" with its line feed is a whole line of 8192,
      // while "ab" without one is handed out as cut. A line feed arriving next only ends the
      // discarding and adds no empty line.
      if (part.size() > room || (part.size() == room && lf == std::string_view::npos)) {
        // The line reached the cap: hand out what fits, drop the rest.
        pending_.append(part.substr(0, room));
        out.push_back(std::move(pending_));
        pending_.clear();
        discarding_ = true;
        cut_ = true;
      } else {
        pending_.append(part);
      }
    }
    if (lf == std::string_view::npos) return;
    if (!discarding_) {
      out.push_back(std::move(pending_));
      pending_.clear();
    }
    discarding_ = false;
    bytes.remove_prefix(lf + 1);
  }
}

std::string CleanLine(std::string_view raw) {
  while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) raw.remove_suffix(1);
  std::string out;
  out.reserve(raw.size());
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  std::size_t n = raw.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      if (c == '\t') {
        out += ' ';
      } else if (c >= 32 && c != 127) {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    std::size_t bad = 0;
    std::size_t len = WellFormedUTF8Length(p + i, n - i, bad);
    // Length 0 marks a broken sequence, and `bad` is how many bytes one U+FFFD stands for.
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(raw.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace karvex::cluster
