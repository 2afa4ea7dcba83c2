/*
 * Builds normalised call, band and mode keys and keeps them in an optional set behind a
 * reader/writer lock. Noting a contact and asking for one both go through Key, so case or outer
 * blanks cannot make a worked contact look new. Note and Worked build their key before the lock is
 * taken, which keeps that work out of the locked section.
 */
#include "logbook/worked/worked.h"

#include <mutex>

namespace karvex::worked {

namespace {

// The cast keeps UTF-8 bytes above 0x7F, negative where char is signed, from passing as blanks.
std::string_view trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

void appendUpper(std::string& out, std::string_view s) {
  for (char c : s) out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
}

}  // namespace

std::string Key(std::string_view callsign, std::string_view band, std::string_view mode) {
  callsign = trim(callsign);
  band = trim(band);
  mode = trim(mode);
  std::string key;
  key.reserve(callsign.size() + band.size() + mode.size() + 2);
  appendUpper(key, callsign);
  key.push_back('|');
  appendUpper(key, band);
  key.push_back('|');
  appendUpper(key, mode);
  return key;
}

void CallBandModeSet::Note(std::string_view callsign, std::string_view band, std::string_view mode) {
  if (trim(callsign).empty()) return;
  std::string key = Key(callsign, band, mode);
  std::unique_lock lock(mu_);
  if (!keys_) keys_.emplace();
  keys_->insert(std::move(key));
}

void CallBandModeSet::Replace(KeySet keys) {
  // `keys` leaves holding the old set, freed once the lock is released, so
  // readers don't wait for the deallocation.
  std::unique_lock lock(mu_);
  // The swap needs a set to swap with; making one first also leaves the set present when `keys` is
  // empty.
  if (!keys_) keys_.emplace();
  keys_->swap(keys);
}

bool CallBandModeSet::Present() const {
  std::shared_lock lock(mu_);
  return keys_.has_value();
}

bool CallBandModeSet::Contains(std::string_view key) const {
  std::shared_lock lock(mu_);
  // KeySet's default hash takes only std::string, so the view is copied for the lookup.
  return keys_ && keys_->contains(std::string(key));
}

bool CallBandModeSet::Worked(std::string_view callsign, std::string_view band, std::string_view mode) const {
  return Contains(Key(callsign, band, mode));
}

std::size_t CallBandModeSet::Size() const {
  std::shared_lock lock(mu_);
  return keys_ ? keys_->size() : 0;
}

}  // namespace karvex::worked
