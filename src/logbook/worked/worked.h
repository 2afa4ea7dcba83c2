// The in-memory set of worked call–band–mode keys that the alert rules
// consult before raising an alert for a spot. It is filled from the whole log
// (Replace, after start-up and whenever the log may have changed under it)
// and kept current between rebuilds by noting each contact logged here
// (Note), so an alert never has to ask the database. It is absent until the
// first Replace or Note, so that a reader can tell "never built" (build it
// now) from "built, key not there".
//
// Thread rules: any thread may call any operation; one reader/writer lock
// guards the set, so lookups from the alert rules run side by side.
#pragma once

#include <cstddef>
#include <shared_mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace karvex::worked {

using KeySet = std::unordered_set<std::string>;

// Key gives "CALL|BAND|MODE": each part trimmed of blanks and control
// characters and upper-cased (ASCII), the form the log's own key reader gives.
std::string Key(std::string_view callsign, std::string_view band, std::string_view mode);

class CallBandModeSet {
 public:
  // Note adds the key of one contact, making the set when absent; a callsign
  // blank after trimming adds nothing.
  void Note(std::string_view callsign, std::string_view band, std::string_view mode);

  // Replace makes `keys` the whole set, dropping what was noted before.
  void Replace(KeySet keys);

  // Present: the set has been made.
  bool Present() const;

  // Contains tells whether a key (in Key's form) is in the set; false while
  // it is absent.
  bool Contains(std::string_view key) const;
  // Worked is Contains of the key of a call, band and mode.
  bool Worked(std::string_view callsign, std::string_view band, std::string_view mode) const;

  std::size_t Size() const;

 private:
  mutable std::shared_mutex mu_;
  std::optional<KeySet> keys_;
};

}  // namespace karvex::worked
