// A loopback HTTPS stand-in for the QRZ and HamQTH XML interfaces, over the
// test HTTP stub: it checks the account, hands out session keys, answers
// lookups from a table of records, and can be told to call keys expired,
// to answer with an error text, or to answer slowly. It counts logins and
// keeps the decoded parameters of every request.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "refdata/lookup/xml_providers.h"
#include "testsupport/http_stub.h"

namespace karvex::lookup::testing {

class FakeService {
 public:
  enum class Kind { QRZ, HamQTH };

  // With `shared`, both services answer on one stub (one address, one CA
  // file); the stub must then outlive this object's requests.
  FakeService(Kind kind, std::string user, std::string password, karvex::testing::HttpStub* shared = nullptr)
      : kind_(kind), user_(std::move(user)), password_(std::move(password)) {
    if (shared == nullptr) {
      own_ = std::make_unique<karvex::testing::HttpStub>(karvex::testing::HttpStub::Scheme::Https);
      shared = own_.get();
    }
    stub_ = shared;
    stub_->Respond(kind_ == Kind::QRZ ? "/xml/current/" : "/xml.php",
                  [this](const karvex::testing::StubRequest& r) { return answer(r); });
  }

  // Options for a provider talking to this service.
  ProviderOptions Options() const {
    ProviderOptions o;
    o.baseURL = stub_->Url("");
    o.caFile = stub_->CaFile();
    return o;
  }
  std::string BaseURL() const { return stub_->Url(""); }
  const std::filesystem::path& CaFile() const { return stub_->CaFile(); }

  // Record: the children of the record element for a call (element name →
  // text, written in the service's names).
  void Record(const std::string& call, std::map<std::string, std::string> fields) {
    std::lock_guard lock(mu_);
    records_[call] = std::move(fields);
  }
  // ExpireNext: the next n lookups answer with this expired-key text.
  void ExpireNext(int n, std::string text) {
    std::lock_guard lock(mu_);
    expireLeft_ = n;
    expireText_ = std::move(text);
  }
  // ErrorText: every lookup answers with this error text ("" ends it).
  void ErrorText(std::string text) {
    std::lock_guard lock(mu_);
    errorText_ = std::move(text);
  }
  // Delay of every lookup answer.
  void Delay(std::chrono::milliseconds d) {
    std::lock_guard lock(mu_);
    delay_ = d;
  }
  // Raw: every request (logins included) answers with this status and body.
  void Raw(int status, std::string body) {
    std::lock_guard lock(mu_);
    rawStatus_ = status;
    rawBody_ = std::move(body);
  }

  int Logins() const { return logins_.load(); }
  int Lookups() const { return lookups_.load(); }
  // Params: the decoded parameters of each request, in order.
  std::vector<std::map<std::string, std::string>> Params() const {
    std::lock_guard lock(mu_);
    return params_;
  }
  // Targets: the raw targets (path and query) as sent.
  std::vector<std::string> Targets() const {
    std::vector<std::string> out;
    const std::string path = kind_ == Kind::QRZ ? "/xml/current/" : "/xml.php";
    for (const auto& r : stub_->Requests()) {
      if (r.target.starts_with(path)) out.push_back(r.target);
    }
    return out;
  }

 private:
  static std::string decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size()) {
        out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else if (s[i] == '+') {
        out += ' ';
      } else {
        out += s[i];
      }
    }
    return out;
  }

  std::map<std::string, std::string> parse(const std::string& target) const {
    std::map<std::string, std::string> out;
    auto q = target.find('?');
    if (q == std::string::npos) return out;
    std::string_view rest = std::string_view(target).substr(q + 1);
    const char sep = kind_ == Kind::QRZ ? ';' : '&';
    while (!rest.empty()) {
      auto end = rest.find(sep);
      std::string_view part = rest.substr(0, end);
      auto eq = part.find('=');
      if (eq != std::string_view::npos) out[std::string(part.substr(0, eq))] = decode(part.substr(eq + 1));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    return out;
  }

  std::string wrap(const std::string& session, const std::string& record) const {
    if (kind_ == Kind::QRZ) {
      return "<?xml version=\"1.0\"?>\n<QRZDatabase version=\"1.34\" xmlns=\"http://xmldata.qrz.com\">" + record +
             "<Session>" + session + "</Session></QRZDatabase>";
    }
    return "<?xml version=\"1.0\"?>\n<HamQTH version=\"2.8\" xmlns=\"https://www.hamqth.com\"><session>" + session +
           "</session>" + record + "</HamQTH>";
  }

  std::string sessionError(const std::string& text) const {
    return kind_ == Kind::QRZ ? "<Error>" + text + "</Error>" : "<error>" + text + "</error>";
  }

  karvex::testing::StubAnswer answer(const karvex::testing::StubRequest& r) {
    auto p = parse(r.target);
    std::unique_lock lock(mu_);
    params_.push_back(p);
    if (rawStatus_ != 0) return karvex::testing::StubAnswer::Status(rawStatus_, rawBody_);
    const bool qrz = kind_ == Kind::QRZ;
    const std::string userKey = qrz ? "username" : "u", passKey = qrz ? "password" : "p";
    const std::string keyKey = qrz ? "s" : "id";
    if (p.contains(userKey)) {
      ++logins_;
      if (p[userKey] != user_ || p[passKey] != password_) {
        return karvex::testing::StubAnswer::Ok(wrap(sessionError("Username/password incorrect"), ""), "text/xml");
      }
      current_ = fmt::format("KEY{}", logins_.load());
      return karvex::testing::StubAnswer::Ok(
          wrap(qrz ? "<Key>" + current_ + "</Key>" : "<session_id>" + current_ + "</session_id>", ""), "text/xml");
    }
    ++lookups_;
    auto reply = [&](std::string body) {
      auto a = karvex::testing::StubAnswer::Ok(std::move(body), "text/xml");
      a.delay = delay_;
      return a;
    };
    if (p[keyKey].empty() || p[keyKey] != current_) {
      return reply(wrap(sessionError(qrz ? "Session Timeout" : "Session does not exist or expired"), ""));
    }
    if (expireLeft_ > 0) {
      --expireLeft_;
      return reply(wrap(sessionError(expireText_), ""));
    }
    if (!errorText_.empty()) return reply(wrap(sessionError(errorText_), ""));
    auto it = records_.find(p["callsign"]);
    if (it == records_.end()) {
      return reply(wrap(sessionError(qrz ? "Not found: " + p["callsign"] : "Callsign not found"), ""));
    }
    std::string rec = qrz ? "<Callsign>" : "<search>";
    for (const auto& [k, v] : it->second) rec += "<" + k + ">" + v + "</" + k + ">";
    rec += qrz ? "</Callsign>" : "</search>";
    return reply(wrap(qrz ? "<Key>" + current_ + "</Key>" : "<session_id>" + current_ + "</session_id>", rec));
  }

  Kind kind_;
  std::string user_, password_;
  mutable std::mutex mu_;
  std::map<std::string, std::map<std::string, std::string>> records_;
  std::string current_;
  int expireLeft_ = 0;
  std::string expireText_;
  std::string errorText_;
  std::chrono::milliseconds delay_{0};
  int rawStatus_ = 0;
  std::string rawBody_;
  std::atomic<int> logins_{0};
  std::atomic<int> lookups_{0};
  std::vector<std::map<std::string, std::string>> params_;
  // Last: it goes first, so no answer runs on members already gone.
  std::unique_ptr<karvex::testing::HttpStub> own_;
  karvex::testing::HttpStub* stub_ = nullptr;
};

}  // namespace karvex::lookup::testing
