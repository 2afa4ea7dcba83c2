/*
 * Turns stations and nets into JSON and back, and makes the ids of nets. Writing goes through
 * templates shared by both nlohmann object types, and a net's roster is written by converting its
 * stations one after another. Reading resets the target first and then fills it from the known
 * keys, so whatever writing left out comes back as empty text, 0 or an empty roster.
 */
#include "base/json_members.h"
#include "base/base36.h"
#include "cluster/nets/netctl.h"

namespace karvex::netctl {

namespace {

template <class J>
void putText(J& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}

template <class J, class N>
void putNumber(J& j, const char* key, N v) {
  // A latitude or longitude of exactly 0 is dropped too; it reads back as 0, so a round trip
  // changes nothing.
  if (v != 0) j[key] = v;
}

template <class J>
void fill(J& j, const Station& s) {
  // Discards whatever j held, so old keys can't survive beside the ones skipped below. With
  // ordered_json, the order of these assignments is also the key order of the output.
  j = J::object();
  j["callsign"] = s.Callsign;
  putText(j, "name", s.Name);
  putText(j, "qth", s.QTH);
  putText(j, "country", s.Country);
  putNumber(j, "dxcc", s.DXCC);
  putNumber(j, "itu", s.ITU);
  putNumber(j, "cq", s.CQ);
  putText(j, "grid", s.Grid);
  putText(j, "address", s.Address);
  putText(j, "state", s.State);
  putText(j, "cnty", s.Cnty);
  putText(j, "cont", s.Cont);
  putNumber(j, "lat", s.Lat);
  putNumber(j, "lon", s.Lon);
  putText(j, "email", s.Email);
  putText(j, "groups", s.Groups);
  putText(j, "sig", s.SIG);
  putText(j, "sig_info", s.SIGInfo);
}

template <class J>
void fill(J& j, const Net& n) {
  j = J::object();
  j["id"] = n.ID;
  j["name"] = n.Name;
  putText(j, "default_rst_sent", n.DefaultRSTSent);
  putText(j, "default_rst_rcvd", n.DefaultRSTRcvd);
  putText(j, "default_comment", n.DefaultComment);
  if (!n.Stations.empty()) {
    J list = J::array();
    // push_back converts the station through the to_json overload for J, which leads back to the
    // station fill above.
    for (const auto& s : n.Stations) list.push_back(s);
    j["stations"] = std::move(list);
  }
}

}  // namespace

void to_json(nlohmann::json& j, const Station& s) { fill(j, s); }
void to_json(nlohmann::ordered_json& j, const Station& s) { fill(j, s); }
void to_json(nlohmann::json& j, const Net& n) { fill(j, n); }
void to_json(nlohmann::ordered_json& j, const Net& n) { fill(j, n); }

void from_json(const nlohmann::json& j, Station& s) {
  MustBeObject(j, "station");
  s = Station{};
  ReadMember(j, "callsign", s.Callsign);
  ReadMember(j, "name", s.Name);
  ReadMember(j, "qth", s.QTH);
  ReadMember(j, "country", s.Country);
  ReadMember(j, "dxcc", s.DXCC);
  ReadMember(j, "itu", s.ITU);
  ReadMember(j, "cq", s.CQ);
  ReadMember(j, "grid", s.Grid);
  ReadMember(j, "address", s.Address);
  ReadMember(j, "state", s.State);
  ReadMember(j, "cnty", s.Cnty);
  ReadMember(j, "cont", s.Cont);
  ReadMember(j, "lat", s.Lat);
  ReadMember(j, "lon", s.Lon);
  ReadMember(j, "email", s.Email);
  ReadMember(j, "groups", s.Groups);
  ReadMember(j, "sig", s.SIG);
  ReadMember(j, "sig_info", s.SIGInfo);
}

void from_json(const nlohmann::json& j, Net& n) {
  MustBeObject(j, "net");
  n = Net{};
  ReadMember(j, "id", n.ID);
  ReadMember(j, "name", n.Name);
  ReadMember(j, "default_rst_sent", n.DefaultRSTSent);
  ReadMember(j, "default_rst_rcvd", n.DefaultRSTRcvd);
  ReadMember(j, "default_comment", n.DefaultComment);
  ReadMember(j, "stations", n.Stations);
}

std::string newID(std::int64_t unixNanos) {
  // A negative time would wrap in the unsigned cast below, -1 becoming 18446744073709551615, so 0
  // and everything under it share one id.
  if (unixNanos <= 0) return "0";
  return Base36(static_cast<std::uint64_t>(unixNanos));
}

}  // namespace karvex::netctl
