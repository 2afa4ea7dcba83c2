/*
 * Turns entity names into ADIF DXCC numbers and back, and picks zones from the digit in a
 * callsign. One static name table feeds the name functions: on first use it is indexed by
 * lower-case name, by a normalised form of the name, and by number. A name is tried in the exact
 * index, then in the normalised one, and last under the name that CanonicalEntityName gives it.
 * Numbers go back to names through a map that leaves out the areas sharing an entity's number.
 * Zones need none of these tables, only the number and the call.
 */
#include "refdata/dxcc/entities.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "base/text.h"
#include "refdata/dxcc/cty.h"

namespace karvex::dxcc {
namespace {

// The country file's entity names in lower case with their ADIF DXCC codes.
const std::vector<NameNumber> kNumbers = {
    {"afghanistan", 3}, {"agalega & st. brandon", 4}, {"aland islands", 5}, {"alaska", 6},
    {"albania", 7}, {"algeria", 400}, {"american samoa", 9}, {"amsterdam & st. paul is.", 10},
    {"andaman & nicobar is.", 11}, {"andorra", 203}, {"angola", 401}, {"anguilla", 12},
    {"annobon island", 195}, {"antarctica", 13}, {"antigua & barbuda", 94}, {"argentina", 100},
    {"armenia", 14}, {"aruba", 91}, {"ascension island", 205}, {"asiatic russia", 15},
    {"asiatic turkey", 390}, {"austral islands", 508}, {"australia", 150}, {"austria", 206},
    {"aves island", 17}, {"azerbaijan", 18}, {"azores", 149}, {"bahamas", 60}, {"bahrain", 304},
    {"baker & howland islands", 20}, {"balearic islands", 21}, {"banaba island", 490},
    {"bangladesh", 305}, {"barbados", 62}, {"bear island", 259}, {"belarus", 27}, {"belgium", 209},
    {"belize", 66}, {"benin", 416}, {"bermuda", 64}, {"bhutan", 306}, {"bolivia", 104},
    {"bonaire", 520}, {"bosnia-herzegovina", 501}, {"botswana", 402}, {"bouvet", 24},
    {"brazil", 108}, {"british virgin islands", 65}, {"brunei darussalam", 345}, {"bulgaria", 212},
    {"burkina faso", 480}, {"burundi", 404}, {"cambodia", 312}, {"cameroon", 406}, {"canada", 1},
    {"canary islands", 29}, {"cape verde", 409}, {"cayman islands", 69},
    {"central african republic", 408}, {"central kiribati", 31}, {"ceuta & melilla", 32},
    {"chad", 410}, {"chagos islands", 33}, {"chatham islands", 34}, {"chesterfield islands", 512},
    {"chile", 112}, {"china", 318}, {"christmas island", 35}, {"clipperton island", 36},
    {"cocos (keeling) islands", 38}, {"cocos island", 37}, {"colombia", 116}, {"comoros", 411},
    {"conway reef", 489}, {"corsica", 214}, {"costa rica", 308}, {"cote d'ivoire", 428},
    {"crete", 40}, {"croatia", 497}, {"crozet island", 41}, {"cuba", 70}, {"curacao", 517},
    {"cyprus", 215}, {"czech republic", 503}, {"dem. rep. of the congo", 414}, {"denmark", 221},
    {"desecheo island", 43}, {"djibouti", 382}, {"dodecanese", 45}, {"dominica", 95},
    {"dominican republic", 72}, {"dpr of korea", 344}, {"ducie island", 513}, {"east malaysia", 46},
    {"easter island", 47}, {"eastern kiribati", 48}, {"ecuador", 120}, {"egypt", 478},
    {"el salvador", 74}, {"england", 223}, {"equatorial guinea", 49}, {"eritrea", 51},
    {"estonia", 52}, {"ethiopia", 53}, {"european russia", 54}, {"european turkey", 390},
    {"falkland islands", 141}, {"faroe islands", 222}, {"fed. rep. of germany", 230},
    {"fernando de noronha", 56}, {"fiji", 176}, {"finland", 224}, {"france", 227},
    {"franz josef land", 61}, {"french guiana", 63}, {"french polynesia", 175}, {"gabon", 420},
    {"galapagos islands", 71}, {"georgia", 75}, {"ghana", 424}, {"gibraltar", 233},
    {"glorioso islands", 99}, {"greece", 236}, {"greenland", 237}, {"grenada", 77},
    {"guadeloupe", 79}, {"guam", 103}, {"guantanamo bay", 105}, {"guatemala", 76},
    {"guernsey", 106}, {"guinea", 107}, {"guinea-bissau", 109}, {"guyana", 129}, {"haiti", 78},
    {"hawaii", 110}, {"heard island", 111}, {"honduras", 80}, {"hong kong", 321}, {"hungary", 239},
    {"iceland", 242}, {"india", 324}, {"indonesia", 327}, {"iran", 330}, {"iraq", 333},
    {"ireland", 245}, {"isle of man", 114}, {"israel", 336}, {"italy", 248}, {"itu hq", 117},
    {"jamaica", 82}, {"jan mayen", 118}, {"japan", 339}, {"jersey", 122}, {"johnston island", 123},
    {"jordan", 342}, {"juan de nova, europa", 124}, {"juan fernandez islands", 125},
    {"kaliningrad", 126}, {"kazakhstan", 130}, {"kenya", 430}, {"kerguelen islands", 131},
    {"kermadec islands", 133}, {"kingdom of eswatini", 468}, {"kure island", 138}, {"kuwait", 348},
    {"kyrgyzstan", 135}, {"lakshadweep islands", 142}, {"laos", 143}, {"latvia", 145},
    {"lebanon", 354}, {"lesotho", 432}, {"liberia", 434}, {"libya", 436}, {"liechtenstein", 251},
    {"lithuania", 146}, {"lord howe island", 147}, {"luxembourg", 254}, {"macao", 152},
    {"macquarie island", 153}, {"madagascar", 438}, {"madeira islands", 256}, {"malawi", 440},
    {"maldives", 159}, {"mali", 442}, {"malpelo island", 161}, {"malta", 257},
    {"mariana islands", 166}, {"market reef", 167}, {"marquesas islands", 509},
    {"marshall islands", 168}, {"martinique", 84}, {"mauritania", 444}, {"mauritius", 165},
    {"mayotte", 169}, {"mellish reef", 171}, {"mexico", 50}, {"micronesia", 173},
    {"midway island", 174}, {"minami torishima", 177}, {"moldova", 179}, {"monaco", 260},
    {"mongolia", 363}, {"montenegro", 514}, {"montserrat", 96}, {"morocco", 446},
    {"mount athos", 180}, {"mozambique", 181}, {"myanmar", 309}, {"n.z. subantarctic is.", 16},
    {"namibia", 464}, {"nauru", 157}, {"navassa island", 182}, {"nepal", 369}, {"netherlands", 263},
    {"new caledonia", 162}, {"new zealand", 170}, {"nicaragua", 86}, {"niger", 187},
    {"nigeria", 450}, {"niue", 188}, {"norfolk island", 189}, {"north cook islands", 191},
    {"north macedonia", 502}, {"northern ireland", 265}, {"norway", 266}, {"ogasawara", 192},
    {"oman", 370}, {"pakistan", 372}, {"palau", 22}, {"palestine", 510},
    {"palmyra & jarvis islands", 197}, {"panama", 88}, {"papua new guinea", 163}, {"paraguay", 132},
    {"peru", 136}, {"peter 1 island", 199}, {"philippines", 375}, {"pitcairn island", 172},
    {"poland", 269}, {"portugal", 272}, {"pr. edward & marion is.", 201}, {"pratas island", 505},
    {"puerto rico", 202}, {"qatar", 376}, {"republic of korea", 137}, {"republic of kosovo", 522},
    {"republic of south sudan", 521}, {"republic of the congo", 412}, {"reunion island", 453},
    {"revillagigedo", 204}, {"rodriguez island", 207}, {"romania", 275}, {"rotuma island", 460},
    {"rwanda", 454}, {"saba & st. eustatius", 519}, {"sable island", 211}, {"samoa", 190},
    {"san andres & providencia", 216}, {"san felix & san ambrosio", 217}, {"san marino", 278},
    {"sao tome & principe", 219}, {"sardinia", 225}, {"saudi arabia", 378},
    {"scarborough reef", 506}, {"scotland", 279}, {"senegal", 456}, {"serbia", 296},
    {"seychelles", 379}, {"shetland islands", 279}, {"sierra leone", 458}, {"singapore", 381},
    {"sint maarten", 518}, {"slovak republic", 504}, {"slovenia", 499}, {"solomon islands", 185},
    {"somalia", 232}, {"south africa", 462}, {"south cook islands", 234},
    {"south georgia island", 235}, {"south orkney islands", 238}, {"south sandwich islands", 240},
    {"south shetland islands", 241}, {"sov mil order of malta", 246}, {"spain", 281},
    {"spratly islands", 247}, {"sri lanka", 315}, {"st. barthelemy", 516}, {"st. helena", 250},
    {"st. kitts & nevis", 249}, {"st. lucia", 97}, {"st. martin", 213}, {"st. paul island", 252},
    {"st. peter & st. paul", 253}, {"st. pierre & miquelon", 277}, {"st. vincent", 98},
    {"sudan", 466}, {"suriname", 140}, {"svalbard", 259}, {"swains island", 515}, {"sweden", 284},
    {"switzerland", 287}, {"syria", 384}, {"taiwan", 386}, {"tajikistan", 262}, {"tanzania", 470},
    {"temotu province", 507}, {"thailand", 387}, {"the gambia", 422}, {"timor - leste", 511},
    {"togo", 483}, {"tokelau islands", 270}, {"tonga", 160}, {"trindade & martim vaz", 273},
    {"trinidad & tobago", 90}, {"tristan da cunha & gough", 274}, {"tromelin island", 276},
    {"tunisia", 474}, {"turkmenistan", 280}, {"turks & caicos islands", 89}, {"tuvalu", 282},
    {"uganda", 286}, {"uk base areas on cyprus", 283}, {"ukraine", 288},
    {"united arab emirates", 391}, {"united nations hq", 289}, {"united states", 291},
    {"uruguay", 144}, {"us virgin islands", 285}, {"uzbekistan", 292}, {"vanuatu", 158},
    {"vatican city", 295}, {"venezuela", 148}, {"vienna intl ctr", 206}, {"vietnam", 293},
    {"wake island", 297}, {"wales", 294}, {"wallis & futuna islands", 298}, {"west malaysia", 299},
    {"western kiribati", 301}, {"western sahara", 302}, {"willis island", 303}, {"yemen", 492},
    {"zambia", 482}, {"zimbabwe", 452},
};

// The country file spells a few names otherwise than the table; each alias
// row gives such a spelling the number of its entity. Aliases are accepted
// names only: the display name of a number always comes from kNumbers.
const std::vector<NameNumber> kAliases = {
    {"united states of america", 291},
};

// The country file lists a few areas apart that count for an entity of
// their own number: a contact with one of them is a contact with that
// entity, so none of these names is ever the name of the number.
const std::vector<std::string_view> kAreasOfAnEntity = {
    "vienna intl ctr",   // Austria
    "bear island",       // Svalbard
    "shetland islands",  // Scotland
    "european turkey",   // Turkey, which the file names by its larger, Asian part
};

// Compares exactly, so an entry of kAreasOfAnEntity must be spelled like its row in kNumbers,
// lower case included.
bool IsAreaOfAnEntity(std::string_view name) {
  return std::find(kAreasOfAnEntity.begin(), kAreasOfAnEntity.end(), name) != kAreasOfAnEntity.end();
}

// Lookups lower-case and trim their input, so a row with a capital or an outer space would never
// match in byName. byCanon holds the same rows under canonEntity's form. The ordered map behind
// names is what makes all come out ascending.
struct Tables {
  std::unordered_map<std::string, int> byName;
  std::unordered_map<std::string, int> byCanon;
  std::map<int, std::string> names;  // number -> name of the entity proper
  std::vector<EntityNumberName> all;
};

// The initialiser of a local static runs once even when several threads arrive first together: the
// others wait for it, and afterwards the tables are only read.
const Tables& T() {
  static const Tables t = [] {
    Tables t;
    // emplace keeps an entry that is already there, so the order matters: a kNumbers row wins over
    // an alias with the same key, in both indexes.
    for (const auto& rows : {kNumbers, kAliases}) {
      for (const auto& r : rows) {
        t.byName.emplace(std::string(r.name), r.num);
        t.byCanon.emplace(canonEntity(r.name), r.num);
      }
    }
    // Areas are skipped explicitly because row order would not do it: "bear island" stands before
    // "svalbard", and emplace keeps the first row of a number, so 259 would be named Bear Island.
    // A number whose rows were all areas would get no name and be absent from all.
    for (const auto& r : kNumbers) {
      if (!IsAreaOfAnEntity(r.name)) t.names.emplace(r.num, r.name);
    }
    for (const auto& [num, name] : t.names) t.all.push_back({num, displayName(name)});
    return t;
  }();
  return t;
}

// Bytes from 0x80 up count as word characters, so that a letter after an accented UTF-8 letter is
// not taken for the start of a word. The cast is needed because char may be signed, and such a
// byte would then compare as negative.
bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigitASCII(c) || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// "&" is missing here because canonEntity has turned it into "and" before it splits. With the
// hyphen in the list, "Guinea-Bissau" and "Guinea Bissau" give the same two words.
bool IsNameSeparator(char c) {
  return c == ' ' || c == '\'' || c == '(' || c == ')' || c == ',' || c == '-' || c == '.' || c == '/';
}

// Matches whole words only: "is" becomes "islands" while "isle" stays. Table rows and looked-up
// names both pass through here, so they meet in the same long form. The result views either w's
// text or a literal, so it must not outlive the text behind w.
std::string_view ExpandWord(std::string_view w) {
  static const std::unordered_map<std::string_view, std::string_view> kExpand = {
      {"i", "island"}, {"is", "islands"},     {"mt", "mount"},     {"st", "saint"},
      {"dem", "democratic"}, {"fed", "federal"}, {"rep", "republic"},
  };
  auto it = kExpand.find(w);
  return it == kExpand.end() ? w : it->second;
}

}  // namespace

const std::vector<NameNumber>& NumberTable() { return kNumbers; }

// "Amsterdam & St. Paul Is." is lower-cased, its "&" becomes " and ", the text is cut at
// separators, "st" and "is" are expanded, and the words are joined by single spaces: "amsterdam
// and saint paul islands". A name without words gives an empty string.
std::string canonEntity(std::string_view name) {
  std::string lower;
  for (char c : ToLowerASCII(TrimSpace(name))) {
    if (c == '&') {
      lower += " and ";
    } else {
      lower += c;
    }
  }
  std::string out;
  std::size_t i = 0;
  while (i < lower.size()) {
    while (i < lower.size() && IsNameSeparator(lower[i])) ++i;
    std::size_t start = i;
    while (i < lower.size() && !IsNameSeparator(lower[i])) ++i;
    // Trailing separators, as in "is.", leave an empty word at the end of the text; skipping it
    // avoids a dangling space.
    if (i == start) continue;
    if (!out.empty()) out += ' ';
    out += ExpandWord(std::string_view(lower).substr(start, i - start));
  }
  return out;
}

// "Trinidad and Tobago" misses in byName, where the row is spelled with "&", and is found in
// byCanon as 90. "Sicily" is in neither index and reaches 248 only under the name that
// CanonicalEntityName returns.
int EntityDXCC(std::string_view name) {
  if (name.empty()) return 0;
  const auto& t = T();
  auto key = ToLowerASCII(TrimSpace(name));
  if (auto it = t.byName.find(key); it != t.byName.end()) return it->second;
  if (auto it = t.byCanon.find(canonEntity(name)); it != t.byCanon.end()) return it->second;
  auto alias = CanonicalEntityName(name);
  // A name that comes back unchanged has already missed in both indexes, so another lookup could
  // not find it.
  if (ToLowerASCII(alias) == ToLowerASCII(name)) return 0;
  // Only byName is asked here, so the name from CanonicalEntityName has to be spelled like a table
  // or alias row, apart from case and outer spaces.
  auto it = t.byName.find(ToLowerASCII(TrimSpace(alias)));
  return it == t.byName.end() ? 0 : it->second;
}

// Raises ASCII letters at word starts and lowers nothing. An apostrophe ends a word, so "cote
// d'ivoire" becomes "Cote D'Ivoire"; abbreviations are treated as plain words, so "uk" becomes
// "Uk".
std::string displayName(std::string_view name) {
  std::string out(name);
  bool atWordStart = true;
  for (char& c : out) {
    if (atWordStart && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    atWordStart = !IsWordChar(c);
  }
  return out;
}

std::string DXCCName(int dxcc) {
  const auto& names = T().names;
  auto it = names.find(dxcc);
  return it == names.end() ? std::string() : displayName(it->second);
}

const std::vector<EntityNumberName>& AllEntities() { return T().all; }

// ordered_json keeps insertion order, so "num" is written before "name".
void to_json(nlohmann::ordered_json& j, const EntityNumberName& e) {
  j = nlohmann::ordered_json{{"num", e.Num}, {"name", e.Name}};
}

// A single digit after the last slash overrides the call's own. In "W6ABC/1" the slash is at 5 and
// the length is 7; the difference of 2 means exactly one character follows, and the result is 1.
// "W1AW/P" and "W6ABC/12" do not qualify and give their first digit, 1 and 6. Without any digit
// the result is -1.
int districtDigit(std::string_view callsign) {
  auto slash = callsign.rfind('/');
  if (slash != std::string_view::npos && callsign.size() - slash == 2 && IsDigitASCII(callsign[slash + 1])) {
    return callsign[slash + 1] - '0';
  }
  for (char c : callsign) {
    if (IsDigitASCII(c)) return c - '0';
  }
  return -1;
}

// Once the check for a missing digit has passed, the digit is 0 to 9 and can index kUS directly.
// Alaska (6) and Hawaii (110) have numbers of their own and get nullopt, like every number other
// than 150 and 291.
std::optional<Zones> ZoneByCallDistrict(int dxcc, std::string_view callsign) {
  int digit = districtDigit(callsign);
  if (digit < 0) return std::nullopt;
  if (dxcc == 150) return digit == 6 || digit == 8 ? Zones{29, 58} : Zones{30, 59};
  if (dxcc == 291) {
    // Indexed by the digit, starting at 0, each pair being CQ then ITU: "K0AA" gives 4 and 7,
    // "W9AA" takes the last pair, 4 and 8.
    static constexpr Zones kUS[10] = {{4, 7}, {5, 8}, {5, 8}, {5, 8}, {5, 8},
                                      {4, 7}, {3, 6}, {3, 6}, {5, 8}, {4, 8}};
    return kUS[digit];
  }
  return std::nullopt;
}

}  // namespace karvex::dxcc
