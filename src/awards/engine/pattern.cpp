#include "awards/engine/pattern.h"

#include "base/text.h"
#include "base/utf8.h"

namespace karvex::award {

namespace {

// Enough for any sensible reference pattern; a pattern needing more is
// refused at compile time rather than growing without bound.
constexpr std::int64_t kMaxPatternMemory = 8 << 20;

// Length of the character at `pos`, so that the search moves past an
// empty match without cutting a UTF-8 character in two; a stray byte
// counts as one.
std::size_t charLength(std::string_view s, std::size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  if (*p < 0x80) return 1;
  std::size_t bad = 0;
  const std::size_t n = WellFormedUTF8Length(p, s.size() - pos, bad);
  return n ? n : 1;
}

}  // namespace

karvex::Result<CompiledRE> compileAwardRE(std::string_view pattern) {
  std::string text(TrimSpace(pattern));
  if (!text.starts_with("(?")) text = "(?i)" + text;
  re2::RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(kMaxPatternMemory);
  auto re = std::make_shared<const re2::RE2>(text, options);
  if (!re->ok()) return Fail(re->error());
  return re;
}

std::vector<std::string> regexTokens(const re2::RE2& re, std::string_view value) {
  std::vector<std::string> tokens;
  const re2::StringPiece text(value.data(), value.size());
  const int groups = re.NumberOfCapturingGroups() > 0 ? 2 : 1;
  re2::StringPiece sub[2];
  std::size_t pos = 0;
  while (pos <= value.size() && re.Match(text, pos, value.size(), re2::RE2::UNANCHORED, sub, groups)) {
    const bool useGroup = groups == 2 && sub[1].data() != nullptr && !sub[1].empty();
    const re2::StringPiece& token = useGroup ? sub[1] : sub[0];
    tokens.emplace_back(token.data(), token.size());
    const std::size_t end = static_cast<std::size_t>(sub[0].data() - text.data()) + sub[0].size();
    if (!sub[0].empty()) {
      pos = end;
    } else if (end < value.size()) {
      pos = end + charLength(value, end);
    } else {
      break;
    }
  }
  return tokens;
}

bool matchesAnywhere(const re2::RE2& re, std::string_view value) {
  return re2::RE2::PartialMatch(re2::StringPiece(value.data(), value.size()), re);
}

}  // namespace karvex::award
