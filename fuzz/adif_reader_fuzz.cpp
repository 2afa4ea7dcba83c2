// Fuzz target for the ADIF reader: any byte string must read without a crash,
// hang or leak, and every record handed out must hold well-formed names. The
// same input fed one byte at a time must give the same records and the same
// error, so buffer boundaries cannot change what is read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <spanstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interchange/adif/reader.h"
#include "interchange/adif/record_to_qso.h"

namespace {

using karvex::Status;
using karvex::adif::Record;

// Hands out its text one byte per read.
class OneByteBuf : public std::streambuf {
 public:
  explicit OneByteBuf(std::string_view text) : text_(text) {}

 protected:
  int_type underflow() override {
    if (pos_ >= text_.size()) return traits_type::eof();
    ch_ = text_[pos_++];
    setg(&ch_, &ch_, &ch_ + 1);
    return traits_type::to_int_type(ch_);
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  char ch_ = 0;
};

struct Outcome {
  std::vector<std::vector<std::pair<std::string, std::string>>> records;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckRecord(const Record& r) {
  Check(!r.empty());
  std::vector<std::string_view> seen;
  for (const auto& [name, value] : r) {
    Check(!name.empty());
    for (char c : name) Check(c < 'A' || c > 'Z');
    for (std::string_view s : seen) Check(s != name);
    seen.push_back(name);
  }
  if (auto q = karvex::adif::RecordToQSO(r)) {
    Check(!q->callsign.empty() && !q->band.empty() && !q->mode.empty());
    Check(!karvex::qso::IsZero(q->qso_date));
  }
}

Outcome Read(std::istream& in, const karvex::adif::ValueDecoder& decoder) {
  Outcome out;
  auto visit = [&](const Record& r) -> Status {
    CheckRecord(r);
    out.records.emplace_back(r.begin(), r.end());
    return {};
  };
  Status s = decoder ? karvex::adif::ParseWithDecoder(in, decoder, visit) : karvex::adif::Parse(in, visit);
  if (!s) out.error = s.error().text;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  std::ispanstream whole(std::span<const char>(input.data(), input.size()));
  Outcome plain = Read(whole, {});
  OneByteBuf bytes(input);
  std::istream trickle(&bytes);
  Check(Read(trickle, {}) == plain);

  if (auto decoder = karvex::adif::ValueDecoderFor(input)) {
    std::ispanstream again(std::span<const char>(input.data(), input.size()));
    Read(again, decoder);
  }
  return 0;
}
