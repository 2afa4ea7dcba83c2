// Award patterns are regular expressions in RE2's syntax, run over every
// QSO of the log and often written by other operators (bundle files), so
// they are compiled with RE2: matching takes linear time and bounded
// memory, and back-references or look-around fail to compile instead of
// backtracking. Patterns ignore case unless they say otherwise.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "base/error.h"

namespace karvex::award {

// Shared so that a compiled pattern can sit in copyable index rows.
using CompiledRE = std::shared_ptr<const re2::RE2>;

// compileAwardRE trims the pattern and puts "(?i)" in front unless it
// begins with "(?"; the error text is RE2's own message.
karvex::Result<CompiledRE> compileAwardRE(std::string_view pattern);

// regexTokens gives, for every non-overlapping match left to right, the
// first capture group's text when the pattern has one and it captured
// something, else the whole match.
std::vector<std::string> regexTokens(const re2::RE2& re, std::string_view value);

// matchesAnywhere: whether the pattern matches somewhere in the value.
bool matchesAnywhere(const re2::RE2& re, std::string_view value);

}  // namespace karvex::award
