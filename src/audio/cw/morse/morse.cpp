/*
 * Turns the dots and dashes of one character into that character, through a hash table built on
 * the first lookup and only read after it.
 */
#include "audio/cw/morse/morse.h"

#include <string>
#include <unordered_map>

namespace karvex::cwdecode {

namespace {

// International Morse Code (ITU-R M.1677): letters, digits and nine marks of
// punctuation, plus "!" as operators send it.
const std::unordered_map<std::string_view, char>& table() {
  // The keys are views of string literals, which last as long as the program; a view of a
  // temporary string would dangle here. Of two entries with the same pattern only one is kept,
  // without an error.
  static const std::unordered_map<std::string_view, char> t = {
      {".-", 'A'},     {"-...", 'B'},   {"-.-.", 'C'},   {"-..", 'D'},    {".", 'E'},      {"..-.", 'F'},
      {"--.", 'G'},    {"....", 'H'},   {"..", 'I'},     {".---", 'J'},   {"-.-", 'K'},    {".-..", 'L'},
      {"--", 'M'},     {"-.", 'N'},     {"---", 'O'},    {".--.", 'P'},   {"--.-", 'Q'},   {".-.", 'R'},
      {"...", 'S'},    {"-", 'T'},      {"..-", 'U'},    {"...-", 'V'},   {".--", 'W'},    {"-..-", 'X'},
      {"-.--", 'Y'},   {"--..", 'Z'},   {"-----", '0'},  {".----", '1'},  {"..---", '2'},  {"...--", '3'},
      {"....-", '4'},  {".....", '5'},  {"-....", '6'},  {"--...", '7'},  {"---..", '8'},  {"----.", '9'},
      {".-.-.-", '.'}, {"--..--", ','}, {"..--..", '?'}, {"-..-.", '/'},  {"-...-", '='},  {".-.-.", '+'},
      {"-.-.--", '!'}, {"---...", ':'}, {"-....-", '-'}, {".--.-.", '@'},
  };
  return t;
}

}  // namespace

// The whole pattern has to match, so "-.-" gives 'K' and "-.-." gives 'C'; an empty or unlisted
// pattern gives nullopt.
std::optional<char> LookupMorse(std::string_view pattern) {
  const auto& t = table();
  auto it = t.find(pattern);
  if (it == t.end()) return std::nullopt;
  return it->second;
}

}  // namespace karvex::cwdecode
