// The records of team chat and live on-air status on a shared logbook, as
// the page receives them, and the two text rules they need: the byte cut of
// a chat message and the server's times in the page's form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace karvex::team {

// ChatMessage: one stored message.
struct ChatMessage {
  std::int64_t ID = 0;
  std::string Operator;
  std::string Station;
  std::string Message;
  std::string CreatedAt;  // RFC 3339, UTC, whole seconds
};
inline void to_json(nlohmann::json& j, const ChatMessage& m) {
  j = nlohmann::json{{"id", m.ID},
                     {"operator", m.Operator},
                     {"station", m.Station},
                     {"message", m.Message},
                     {"created_at", m.CreatedAt}};
}

// ChatPresence: an operator seen lately, with the seconds since by the
// server's clock.
struct ChatPresence {
  std::string Operator;
  std::string Station;
  std::int64_t AgoSecs = 0;
};
inline void to_json(nlohmann::json& j, const ChatPresence& p) {
  j = nlohmann::json{{"operator", p.Operator}, {"station", p.Station}, {"ago_secs", p.AgoSecs}};
}

// LiveStation: one row of the live status table.
struct LiveStation {
  std::string Operator;
  std::string Station;
  std::int64_t FreqHz = 0;
  std::string Band;
  std::string Mode;
  bool Online = false;
  std::string Version;
  std::int64_t AgeSec = 0;
};
inline void to_json(nlohmann::json& j, const LiveStation& s) {
  j = nlohmann::json{{"operator", s.Operator}, {"station", s.Station}, {"freq_hz", s.FreqHz},
                     {"band", s.Band},         {"mode", s.Mode},       {"online", s.Online},
                     {"version", s.Version},   {"age_sec", s.AgeSec}};
}

// kChatMaxBytes: the longest message stored.
inline constexpr std::size_t kChatMaxBytes = 1000;

// CutUTF8 keeps at most `max` bytes of a text, backing up to the start of a
// character the cut would split: half a character would store a broken text
// that every other station then shows as garbage.
inline std::string CutUTF8(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  std::size_t end = max;
  // Continuation bytes are 10xxxxxx; step back over them to the lead byte.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

// IsUTF8 tells whether a text is well-formed UTF-8 throughout.
inline bool IsUTF8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    std::size_t len = WellFormedUTF8Length(p + i, text.size() - i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace karvex::team
