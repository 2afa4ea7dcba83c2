// Fuzz target for the QSL card document reader: any byte string must read
// or fail without a crash, hang or leak; a document that reads must write,
// read back to the same document and write the same bytes again, and its
// validation must finish with an answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qslcard/template.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace karvex::qslcard;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto t = Parse(text);
  if (!t) {
    Check(t.error().text.starts_with("parse template: "));
    return 0;
  }
  (void)Validate(*t);
  (void)Validate(*t, [](const std::string& ref) { return !ref.empty(); });
  auto first = Encode(*t);
  // A document read from JSON holds only finite numbers.
  Check(first.has_value());
  auto back = Parse(*first);
  Check(back.has_value());
  Check(*back == *t);
  auto second = Encode(*back);
  Check(second.has_value() && *second == *first);
  return 0;
}
