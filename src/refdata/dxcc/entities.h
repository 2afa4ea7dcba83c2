// The built-in knowledge that joins the country file's entity names to the
// ADIF DXCC numbers that contacts, awards and uploads carry: the number of a
// name (in the forms users and files spell it), the display name of a
// number, the whole list of entities, and the CQ and ITU zones of the two
// entities whose one country-file entry spans several zones (United States,
// Australia) from the call-area digit.
//
// The tables are built on first use and never change, so any thread may read
// them without a lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace karvex::dxcc {

// EntityDXCC gives the ADIF DXCC number of an entity name, 0 when the name
// is not recognised.
int EntityDXCC(std::string_view name);

// DXCCName gives the display name of a DXCC number ("United States"), empty
// for a number not in the table.
std::string DXCCName(int dxcc);

struct EntityNumberName {
  int Num = 0;
  std::string Name;  // display form
};
void to_json(nlohmann::ordered_json& j, const EntityNumberName& e);

// AllEntities lists every number of the name table, ascending.
const std::vector<EntityNumberName>& AllEntities();

struct Zones {
  int CQ = 0;
  int ITU = 0;
  bool operator==(const Zones&) const = default;
};

// ZoneByCallDistrict gives the zones of a US or Australian call from its
// call-area digit; nullopt for other entities or a call without a digit.
std::optional<Zones> ZoneByCallDistrict(int dxcc, std::string_view callsign);

// Internal steps, exposed for their tests.
std::string canonEntity(std::string_view name);
int districtDigit(std::string_view callsign);
std::string displayName(std::string_view name);

// The number table's size and rows, for the tests that hold it against the
// country file.
struct NameNumber {
  std::string_view name;
  int num;
};
const std::vector<NameNumber>& NumberTable();

}  // namespace karvex::dxcc
