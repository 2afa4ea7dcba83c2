/*
 * Builds the program's own award reference lists from constant tables, a counting loop and the
 * DXCC entity data. The lists put together here pass through row, which fills in a Ref and marks
 * it valid. BuiltinRefs picks a list by award code, while Presets wraps the province and state
 * lists with a key, a title and a contact field. usStates serves both, so the WAS list and the
 * us_states preset cannot drift apart. Nothing is cached: the tables are constant and each call
 * fills new vectors.
 */
#include "awards/refs/builtin.h"

#include <array>
#include <string>
#include <utility>

#include "refdata/dxcc/entities.h"

namespace karvex::awardref {

namespace {

using Row = std::pair<std::string_view, std::string_view>;

// The size in the type must follow the rows. One row too many does not compile, but one too few
// leaves an empty pair at the end, which rows would turn into a valid Ref without a code. The same
// holds for the tables below.
constexpr std::array<Row, 7> kContinents = {{{"AF", "Africa"}, {"AN", "Antarctica"}, {"AS", "Asia"},
                                             {"EU", "Europe"}, {"NA", "North America"}, {"OC", "Oceania"},
                                             {"SA", "South America"}}};

// Ordered by state name, not by code, which is why AL stands before AK. The lists built from it
// keep this order.
constexpr std::array<Row, 50> kStates = {{
    {"AL", "Alabama"}, {"AK", "Alaska"}, {"AZ", "Arizona"}, {"AR", "Arkansas"}, {"CA", "California"},
    {"CO", "Colorado"}, {"CT", "Connecticut"}, {"DE", "Delaware"}, {"FL", "Florida"}, {"GA", "Georgia"},
    {"HI", "Hawaii"}, {"ID", "Idaho"}, {"IL", "Illinois"}, {"IN", "Indiana"}, {"IA", "Iowa"}, {"KS", "Kansas"},
    {"KY", "Kentucky"}, {"LA", "Louisiana"}, {"ME", "Maine"}, {"MD", "Maryland"}, {"MA", "Massachusetts"},
    {"MI", "Michigan"}, {"MN", "Minnesota"}, {"MS", "Mississippi"}, {"MO", "Missouri"}, {"MT", "Montana"},
    {"NE", "Nebraska"}, {"NV", "Nevada"}, {"NH", "New Hampshire"}, {"NJ", "New Jersey"}, {"NM", "New Mexico"},
    {"NY", "New York"}, {"NC", "North Carolina"}, {"ND", "North Dakota"}, {"OH", "Ohio"}, {"OK", "Oklahoma"},
    {"OR", "Oregon"}, {"PA", "Pennsylvania"}, {"RI", "Rhode Island"}, {"SC", "South Carolina"},
    {"SD", "South Dakota"}, {"TN", "Tennessee"}, {"TX", "Texas"}, {"UT", "Utah"}, {"VT", "Vermont"},
    {"VA", "Virginia"}, {"WA", "Washington"}, {"WV", "West Virginia"}, {"WI", "Wisconsin"}, {"WY", "Wyoming"},
}};

// Corsica's D2A and D2B stand where D20 was; there is no D20.
constexpr std::array<Row, 96> kDepartments = {{
    {"D01", "Ain"}, {"D02", "Aisne"}, {"D03", "Allier"}, {"D04", "Alpes-de-Haute-Provence"},
    {"D05", "Hautes-Alpes"}, {"D06", "Alpes-Maritimes"}, {"D07", "Ardèche"}, {"D08", "Ardennes"},
    {"D09", "Ariège"}, {"D10", "Aube"}, {"D11", "Aude"}, {"D12", "Aveyron"}, {"D13", "Bouches-du-Rhône"},
    {"D14", "Calvados"}, {"D15", "Cantal"}, {"D16", "Charente"}, {"D17", "Charente-Maritime"}, {"D18", "Cher"},
    {"D19", "Corrèze"}, {"D2A", "Corse-du-Sud"}, {"D2B", "Haute-Corse"}, {"D21", "Côte-d'Or"},
    {"D22", "Côtes-d'Armor"}, {"D23", "Creuse"}, {"D24", "Dordogne"}, {"D25", "Doubs"}, {"D26", "Drôme"},
    {"D27", "Eure"}, {"D28", "Eure-et-Loir"}, {"D29", "Finistère"}, {"D30", "Gard"}, {"D31", "Haute-Garonne"},
    {"D32", "Gers"}, {"D33", "Gironde"}, {"D34", "Hérault"}, {"D35", "Ille-et-Vilaine"}, {"D36", "Indre"},
    {"D37", "Indre-et-Loire"}, {"D38", "Isère"}, {"D39", "Jura"}, {"D40", "Landes"}, {"D41", "Loir-et-Cher"},
    {"D42", "Loire"}, {"D43", "Haute-Loire"}, {"D44", "Loire-Atlantique"}, {"D45", "Loiret"}, {"D46", "Lot"},
    {"D47", "Lot-et-Garonne"}, {"D48", "Lozère"}, {"D49", "Maine-et-Loire"}, {"D50", "Manche"},
    {"D51", "Marne"}, {"D52", "Haute-Marne"}, {"D53", "Mayenne"}, {"D54", "Meurthe-et-Moselle"},
    {"D55", "Meuse"}, {"D56", "Morbihan"}, {"D57", "Moselle"}, {"D58", "Nièvre"}, {"D59", "Nord"},
    {"D60", "Oise"}, {"D61", "Orne"}, {"D62", "Pas-de-Calais"}, {"D63", "Puy-de-Dôme"},
    {"D64", "Pyrénées-Atlantiques"}, {"D65", "Hautes-Pyrénées"}, {"D66", "Pyrénées-Orientales"},
    {"D67", "Bas-Rhin"}, {"D68", "Haut-Rhin"}, {"D69", "Rhône"}, {"D70", "Haute-Saône"},
    {"D71", "Saône-et-Loire"}, {"D72", "Sarthe"}, {"D73", "Savoie"}, {"D74", "Haute-Savoie"}, {"D75", "Paris"},
    {"D76", "Seine-Maritime"}, {"D77", "Seine-et-Marne"}, {"D78", "Yvelines"}, {"D79", "Deux-Sèvres"},
    {"D80", "Somme"}, {"D81", "Tarn"}, {"D82", "Tarn-et-Garonne"}, {"D83", "Var"}, {"D84", "Vaucluse"},
    {"D85", "Vendée"}, {"D86", "Vienne"}, {"D87", "Haute-Vienne"}, {"D88", "Vosges"}, {"D89", "Yonne"},
    {"D90", "Territoire de Belfort"}, {"D91", "Essonne"}, {"D92", "Hauts-de-Seine"},
    {"D93", "Seine-Saint-Denis"}, {"D94", "Val-de-Marne"}, {"D95", "Val-d'Oise"},
}};

// Ten provinces and three territories (NT, NU and YT), in code order.
constexpr std::array<Row, 13> kProvinces = {{
    {"AB", "Alberta"}, {"BC", "British Columbia"}, {"MB", "Manitoba"}, {"NB", "New Brunswick"},
    {"NL", "Newfoundland and Labrador"}, {"NS", "Nova Scotia"}, {"NT", "Northwest Territories"},
    {"NU", "Nunavut"}, {"ON", "Ontario"}, {"PE", "Prince Edward Island"}, {"QC", "Quebec"},
    {"SK", "Saskatchewan"}, {"YT", "Yukon"},
}};

// Sets the four fields these lists need and leaves the rest of Ref at its defaults. Valid is set
// here, so every list built through row is marked the same way.
Ref row(std::string code, std::string name, std::int64_t dxcc) {
  Ref r;
  r.Code = std::move(code);
  r.Name = std::move(name);
  r.DXCC = dxcc;
  r.Valid = true;
  return r;
}

// N is deduced from the table, so the reserve fits exactly and a table of another size needs no
// change here. One dxcc is given to all rows, so this suits only lists whose references share an
// entity number.
template <std::size_t N>
std::vector<Ref> rows(const std::array<Row, N>& table, std::int64_t dxcc) {
  std::vector<Ref> out;
  out.reserve(N);
  // The table holds views of literals, and Ref takes strings, so each code and name is copied.
  for (const auto& [code, name] : table) out.push_back(row(std::string(code), std::string(name), dxcc));
  return out;
}

// Codes are plain numbers without a leading zero, \"1\" to \"40\". Compared as text, \"10\" would
// come before \"2\", so the numeric order rests on the order of this vector.
std::vector<Ref> cqZones() {
  std::vector<Ref> out;
  out.reserve(40);
  // The bound is inclusive, giving the 40 rows reserved above. DXCC is 0 because a zone is not
  // tied to one entity.
  for (int zone = 1; zone <= 40; ++zone) out.push_back(row(std::to_string(zone), "CQ Zone " + std::to_string(zone), 0));
  return out;
}

std::vector<Ref> entities() {
  const auto& all = dxcc::AllEntities();
  std::vector<Ref> out;
  out.reserve(all.size());
  // The entity number serves twice, as text in the code and as a number in DXCC, so the two always
  // agree within a row.
  for (const auto& e : all) out.push_back(row(std::to_string(e.Num), e.Name, e.Num));
  return out;
}

// All 50 states count under the United States' entity for the states
// award, Alaska and Hawaii included.
Preset usStates() { return {"us_states", "US States (WAS)", "state", 291, rows(kStates, 291)}; }

}  // namespace

// The refs are converted one by one through the JSON conversion of Ref, so a change there also
// shows in the presets.
void to_json(nlohmann::json& j, const Preset& p) {
  j = nlohmann::json{{"key", p.Key}, {"name", p.Name}, {"field", p.Field}, {"dxcc", p.DXCC}, {"refs", p.Refs}};
}

std::optional<std::vector<Ref>> BuiltinRefs(std::string_view awardCode) {
  // A continent spans many entities, so its rows carry 0 and not one entity's number.
  if (awardCode == "WAC") return rows(kContinents, 0);
  // Takes the rows out of the preset, so its key, title and field are dropped here.
  if (awardCode == "WAS") return usStates().Refs;
  if (awardCode == "WAZ") return cqZones();
  if (awardCode == "DDFM") return rows(kDepartments, 227);
  if (awardCode == "DXCC") return entities();
  if (awardCode == "USA-CA") return usCounties();
  // An unknown code gives no value at all, which a caller can tell apart from a list that is
  // empty.
  return std::nullopt;
}

// The order of the pushes is the order callers receive: provinces first, then states.
std::vector<Preset> Presets() {
  std::vector<Preset> out;
  // The entity number appears twice, once for the preset and once for its rows, and both must be
  // changed together.
  out.push_back({"ca_provinces", "Canadian Provinces (RAC)", "state", 1, rows(kProvinces, 1)});
  out.push_back(usStates());
  return out;
}

}  // namespace karvex::awardref
