// The records that the award definitions editor exchanges with the core:
// catalog updates on offer, and the preview and outcome of a bundle import.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "awards/engine/def.h"
#include "base/error.h"
#include "awards/refs/bundle.h"

namespace karvex::awards {

// AwardUpdate: a newer catalog version of an award the user has edited.
struct AwardUpdate {
  std::string Code;
  std::string Name;
  std::int64_t From = 0;
  std::int64_t To = 0;
  bool operator==(const AwardUpdate&) const = default;
};

// AwardImportPreviewEntry sets one award of a bundle beside the user's award
// of the same code.
struct AwardImportPreviewEntry {
  std::string Code;
  std::string Name;
  std::int64_t References = 0;
  bool Exists = false;
  std::string MineName;
  std::int64_t MineRefs = 0;
  bool Protected = false;
};

// AwardImportPreview: the chosen file (empty after a cancel) and its awards.
struct AwardImportPreview {
  std::string Path;
  std::vector<AwardImportPreviewEntry> Awards;
};

struct AwardImportResult {
  std::int64_t Awards = 0;
  std::int64_t References = 0;
};

void to_json(nlohmann::json& j, const AwardUpdate& u);
void to_json(nlohmann::json& j, const AwardImportPreviewEntry& e);
void to_json(nlohmann::json& j, const AwardImportPreview& p);
void to_json(nlohmann::json& j, const AwardImportResult& r);

// AwardBundle: a bundle file as read for an import (the file's version and
// time are not needed there).
struct AwardBundle {
  std::vector<awardref::BundleEntry> Awards;
};

// DecodeAwardBundle reads the text of a bundle file, matching key names
// without regard to case. Errors: "parse award bundle: <cause>", "no awards
// in file".
Result<AwardBundle> DecodeAwardBundle(std::string_view text);

// kMaxAwardBundleBytes: the largest bundle an import reads (32 MiB); the
// biggest lists (all parks of the world) stay well below it.
inline constexpr std::int64_t kMaxAwardBundleBytes = 32 * 1024 * 1024;

// freeAwardCode gives the code for a copy of `code`: the first of code-2 ...
// code-99 not in use, else code-COPY, and when even that is taken
// code-COPY-2, code-COPY-3 and so on, so codes always stay unique.
std::string freeAwardCode(std::string_view code, const std::set<std::string>& inUse);

}  // namespace karvex::awards
