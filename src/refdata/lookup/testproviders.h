// Test doubles of the chain's two contracts: a Provider answering from a
// table and noting what it was asked, and a DXCCResolver over a table.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "refdata/lookup/lookup.h"

namespace karvex::lookup::testing {

class TableProvider : public Provider {
 public:
  explicit TableProvider(std::string name) : name_(std::move(name)) {}

  // Answer: what a call is answered with; unknown calls get ErrNotFound, or
  // `fallback` when one is set.
  void Answer(const std::string& call, std::expected<Result, Error> a) { table_[call] = std::move(a); }
  void FailEverything(Error e) { fallback_ = std::move(e); }

  std::expected<Result, Error> Lookup(const CallContext&, std::string_view callsign) override {
    std::lock_guard lock(mu_);
    asked_.emplace_back(callsign);
    if (auto it = table_.find(std::string(callsign)); it != table_.end()) return it->second;
    if (fallback_) return std::unexpected(*fallback_);
    return std::unexpected(ErrNotFound());
  }
  std::string Name() const override { return name_; }

  std::vector<std::string> Asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  std::string name_;
  std::map<std::string, std::expected<Result, Error>> table_;
  std::optional<Error> fallback_;
  mutable std::mutex mu_;
  std::vector<std::string> asked_;
};

class TableResolver : public DXCCResolver {
 public:
  std::map<std::string, Resolution> table;
  std::optional<Resolution> Resolve(std::string_view callsign) override {
    auto it = table.find(std::string(callsign));
    if (it == table.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace karvex::lookup::testing
