/*
 * Plays the radio's side of a CI-V link on top of FakeRadio, which carries the bytes and keeps the
 * request log. A received frame goes to Impl::handle, which parses it, applies the echo, silence
 * and refusal settings, and lets answer read or change the State. Impl::mu guards that state and
 * those settings, because tests change them through the public methods while requests are served.
 * Frames sent unasked and fixed answers for single requests bypass Impl::handle and go straight to
 * FakeRadio.
 */
#include "testsupport/fake_civ.h"

#include <cstdlib>
#include <mutex>

namespace karvex::testing {

namespace {

using Bytes = FakeCIV::Bytes;

constexpr std::uint8_t kController = 0xE0;

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Puts the preamble, addresses and end byte around a payload: 03 from E0 to 94 becomes FE FE 94 E0
// 03 FD.
std::string frame(std::uint8_t to, std::uint8_t from, const Bytes& payload) {
  Bytes f = {0xFE, 0xFE, to, from};
  f.insert(f.end(), payload.begin(), payload.end());
  f.push_back(0xFD);
  return str(f);
}

struct Parsed {
  std::uint8_t to = 0;
  std::uint8_t from = 0;
  Bytes payload;
};

// The fake reads its requests on its own, so a fault of the driver's frame
// scanner cannot hide behind the same fault here.
std::optional<Parsed> parse(const std::string& s) {
  // Bytes before the first FE FE are skipped, so noise ahead of a frame does no harm, and so are
  // further FE bytes of a longer preamble.
  std::size_t i = s.find("\xFE\xFE");
  if (i == std::string::npos) return std::nullopt;
  i += 2;
  while (i < s.size() && static_cast<std::uint8_t>(s[i]) == 0xFE) ++i;
  // Four bytes must remain: both addresses, at least one payload byte and the closing FD. A parsed
  // payload is therefore never empty.
  if (s.size() < i + 4 || static_cast<std::uint8_t>(s.back()) != 0xFD) return std::nullopt;
  Parsed p;
  p.to = static_cast<std::uint8_t>(s[i]);
  p.from = static_cast<std::uint8_t>(s[i + 1]);
  for (std::size_t k = i + 2; k + 1 < s.size(); ++k) p.payload.push_back(static_cast<std::uint8_t>(s[k]));
  return p;
}

// Packs two decimal digits into a byte, lowest pair first: 14074000 Hz becomes 00 40 07 14 00.
// Five bytes hold ten digits; higher ones are dropped.
Bytes bcdFreq(std::int64_t hz) {
  Bytes out;
  for (int i = 0; i < 5; ++i) {
    int two = static_cast<int>(hz % 100);
    out.push_back(static_cast<std::uint8_t>((two / 10) << 4 | (two % 10)));
    hz /= 100;
  }
  return out;
}

// Reverses bcdFreq from index `at`, reading at most five bytes and stopping early at the end of a
// short payload.
std::int64_t fromBcd(const Bytes& b, std::size_t at) {
  std::int64_t hz = 0;
  std::int64_t scale = 1;
  for (std::size_t i = at; i < b.size() && i < at + 5; ++i) {
    hz += ((b[i] >> 4) * 10 + (b[i] & 0x0F)) * scale;
    scale *= 100;
  }
  return hz;
}

// The value's hundreds get a byte of their own and the last two digits share one, high byte first,
// unlike bcdFreq: 128 becomes 01 28.
Bytes level(std::uint8_t cmd, std::uint8_t sub, int v) {
  return {cmd, sub, static_cast<std::uint8_t>(v / 100), static_cast<std::uint8_t>(((v / 10) % 10) << 4 | (v % 10))};
}

}  // namespace

// mu guards state, rejected, muted and off. options is filled in before the handler is installed
// and only read from then on, so it is used without the lock.
struct FakeCIV::Impl {
  Options options;
  mutable std::mutex mu;
  State state;
  std::set<std::uint8_t> rejected;
  std::set<std::uint8_t> muted;
  bool off = false;

  std::string reply(const Bytes& p) const { return frame(kController, options.address, p); }

  // The radio's answer to one request payload; nullopt: no answer.
  std::optional<Bytes> answer(const Bytes& p) {
    // Runs with mu held and a payload of at least one byte, both ensured by handle. The payload's
    // length tells a read from a set, and a form that no case accepts breaks out of the switch to
    // the FA at the end.
    const Bytes ok = {0xFB};
    State& s = state;
    const std::uint8_t cmd = p[0];
    const std::size_t n = p.size();
    // Checks the length first, so a request of the command byte alone is not read past its end.
    auto sub = [&](std::uint8_t v) { return n >= 2 && p[1] == v; };
    switch (cmd) {
      case 0x03:
        if (n == 1) {
          Bytes r = {0x03};
          auto f = bcdFreq(s.freqHz);
          r.insert(r.end(), f.begin(), f.end());
          return r;
        }
        break;
      case 0x04:
        if (n == 1) return Bytes{0x04, s.mode, s.filter};
        break;
      case 0x05:
        // The command byte and five BCD bytes.
        if (n == 6) {
          s.freqHz = fromBcd(p, 1);
          return ok;
        }
        break;
      case 0x06:
        if (n >= 2) {
          s.mode = p[1];
          // A mode set without a filter byte leaves the filter as it was.
          if (n >= 3) s.filter = p[2];
          return ok;
        }
        break;
      case 0x0F:
        if (n == 1) return Bytes{0x0F, static_cast<std::uint8_t>(s.split ? 0x01 : 0x00)};
        s.split = p[1] == 0x01;
        return ok;
      case 0x11:
        if (n == 1) return Bytes{0x11, s.att};
        if (n == 2) {
          s.att = p[1];
          return ok;
        }
        break;
      case 0x12:
        if (n == 1) return Bytes{0x12, s.antenna};
        if (n == 2) {
          s.antenna = p[1];
          return ok;
        }
        break;
      case 0x14:
        if (n == 2) {
          auto it = s.levels.find(p[1]);
          // Looked up with find, since operator[] would add an entry to the state on a mere read.
          return level(0x14, p[1], it == s.levels.end() ? 0 : it->second);
        }
        if (n == 4) {
          // The reverse of level: 01 28 gives 100 + 20 + 8 = 128.
          s.levels[p[1]] = p[2] * 100 + (p[3] >> 4) * 10 + (p[3] & 0x0F);
          return ok;
        }
        break;
      case 0x15:
        if (sub(0x02)) return level(0x15, 0x02, s.sMeter);
        if (sub(0x11)) return level(0x15, 0x11, s.power);
        if (sub(0x12)) return level(0x15, 0x12, s.swr);
        break;
      case 0x16:
        // AGC and preamp have fields of their own, so they must be tested before the general case,
        // which would look for them in the switches map and report 0.
        if (n == 2 && sub(0x12)) return Bytes{0x16, 0x12, s.agc};
        if (n == 2 && sub(0x02)) return Bytes{0x16, 0x02, s.preamp};
        if (n == 2) {
          auto it = s.switches.find(p[1]);
          return Bytes{0x16, p[1], it == s.switches.end() ? std::uint8_t{0} : it->second};
        }
        if (n == 3) {
          if (sub(0x12)) {
            s.agc = p[2];
          } else if (sub(0x02)) {
            s.preamp = p[2];
          } else {
            s.switches[p[1]] = p[2];
          }
          return ok;
        }
        break;
      case 0x17:
        // This stop form has to come before the text case, or the FF would be appended to the
        // keyed text.
        if (n == 2 && p[1] == 0xFF) {
          ++s.cwStops;
          return ok;
        }
        if (n >= 2) {
          s.cw.append(p.begin() + 1, p.end());
          return ok;
        }
        break;
      case 0x18:
        return std::nullopt;  // power on/off: the radio is busy waking or shutting down
      case 0x21:
        if (n == 2 && sub(0x00)) {
          // The offset travels as a magnitude, low digit pair first, then a sign byte: -1250 Hz is
          // sent as 50 12 01.
          const int mag = std::abs(s.ritHz);
          return Bytes{0x21, 0x00, static_cast<std::uint8_t>((mag % 100 / 10) << 4 | mag % 10),
                       static_cast<std::uint8_t>((mag / 1000) << 4 | (mag / 100) % 10),
                       static_cast<std::uint8_t>(s.ritHz < 0 ? 0x01 : 0x00)};
        }
        if (n == 5 && sub(0x00)) {
          const int mag = (p[2] >> 4) * 10 + (p[2] & 0x0F) + ((p[3] >> 4) * 10 + (p[3] & 0x0F)) * 100;
          s.ritHz = p[4] != 0 ? -mag : mag;
          return ok;
        }
        if (n == 2 && (sub(0x01) || sub(0x02))) {
          return Bytes{0x21, p[1], static_cast<std::uint8_t>((sub(0x01) ? s.ritOn : s.xitOn) ? 0x01 : 0x00)};
        }
        if (n == 3 && (sub(0x01) || sub(0x02))) {
          (sub(0x01) ? s.ritOn : s.xitOn) = p[2] != 0;
          return ok;
        }
        break;
      case 0x19:
        // With no id set, this request ends in the FA refusal.
        if (sub(0x00) && options.id) return Bytes{0x19, 0x00, *options.id};
        break;
      case 0x1A:
        if (n == 2 && sub(0x06)) return Bytes{0x1A, 0x06, static_cast<std::uint8_t>(s.data ? 0x01 : 0x00), 0x01};
        if (n == 4 && sub(0x06)) {
          s.data = p[2] != 0;
          return ok;
        }
        break;
      case 0x1C:
        if (n == 2 && sub(0x00)) return Bytes{0x1C, 0x00, static_cast<std::uint8_t>(s.transmitting ? 0x01 : 0x00)};
        if (n == 3 && sub(0x00)) {
          s.transmitting = p[2] != 0;
          return ok;
        }
        if (n == 3 && sub(0x01) && p[2] == 0x02) return ok;  // tuner: tune
        break;
      case 0x25:
        if (n == 2 && sub(0x01)) {
          Bytes r = {0x25, 0x01};
          auto f = bcdFreq(s.txFreqHz);
          r.insert(r.end(), f.begin(), f.end());
          return r;
        }
        // Two command bytes and five BCD bytes, hence the offset of 2 below.
        if (n == 7 && sub(0x01)) {
          s.txFreqHz = fromBcd(p, 2);
          return ok;
        }
        break;
      case 0x27:
        return scope(p);
      default: break;
    }
    return Bytes{0xFA};  // a command this radio does not know
  }

  bool dualScope() const {
    // Without an identity of its own the radio is judged by its bus address.
    const std::uint8_t identity = options.id.value_or(options.address);
    return identity == 0x98 || identity == 0xA2 || identity == 0x94;
  }

  // Scope commands: reads of mode (14), span (15) and edge set (16), plain
  // or (on a radio with two scopes) with the main-scope byte, are answered
  // with the value; every setting is taken.
  std::optional<Bytes> scope(const Bytes& p) const {
    // Settings are acknowledged but not stored, so a later read still returns the fixed values
    // below.
    const std::size_t n = p.size();
    if (n < 2) return Bytes{0xFA};
    const bool readSub = p[1] == 0x14 || p[1] == 0x15 || p[1] == 0x16;
    // The length decides here: 27 14 00 is a read of the main scope on a radio with two scopes,
    // but a set on one with a single scope.
    const bool read = readSub && (n == 2 || (dualScope() && n == 3 && p[2] == 0x00));
    if (!read) return Bytes{0xFB};
    // The reply repeats the request, main-scope byte included, and adds the value.
    Bytes r(p.begin(), p.end());
    if (p[1] == 0x15) {
      auto span = bcdFreq(50'000);
      r.insert(r.end(), span.begin(), span.end());
    } else {
      r.push_back(0x01);
    }
    return r;
  }

  // The order of the checks matters. The echo is put in first, so a frame for another address, a
  // muted command or a radio that is off still echoes; muting is tested before rejection, so a
  // command in both sets stays silent. A string that does not parse gets an empty result, without
  // an echo.
  std::optional<std::string> handle(const std::string& raw) {
    auto req = parse(raw);
    if (!req || req->payload.empty()) return std::string();
    std::lock_guard lock(mu);
    std::string out = options.echo ? raw : std::string();
    if (req->to != options.address || off || muted.count(req->payload[0]) > 0) return out;
    if (rejected.count(req->payload[0]) > 0) return out + reply({0xFA});
    if (auto a = answer(req->payload)) out += reply(*a);
    return out;
  }
};

FakeCIV::FakeCIV(Options options)
    : impl_(std::make_unique<Impl>()), radio_(FakeRadio::Options{.terminator = "\xFD", .unknownReply = ""}) {
  impl_->options = options;
  // The handler keeps a plain pointer to the Impl. radio_ is declared after impl_ and so is
  // destroyed first, while the Impl still exists.
  radio_.SetHandler([impl = impl_.get()](const std::string& f) { return impl->handle(f); });
}

FakeCIV::~FakeCIV() = default;

const std::string& FakeCIV::Path() const { return radio_.Path(); }

// The callback runs with mu held, so it must work on the State it is given; calling Get or another
// locking method from it would deadlock.
void FakeCIV::Update(const std::function<void(State&)>& change) {
  std::lock_guard lock(impl_->mu);
  change(impl_->state);
}

// Returns a copy taken under the lock, so the fields belong to one moment.
FakeCIV::State FakeCIV::Get() const {
  std::lock_guard lock(impl_->mu);
  return impl_->state;
}

void FakeCIV::Reject(std::uint8_t cmd) {
  std::lock_guard lock(impl_->mu);
  impl_->rejected.insert(cmd);
}

void FakeCIV::Mute(std::uint8_t cmd) {
  std::lock_guard lock(impl_->mu);
  impl_->muted.insert(cmd);
}

void FakeCIV::Unmute(std::uint8_t cmd) {
  std::lock_guard lock(impl_->mu);
  impl_->muted.erase(cmd);
}

void FakeCIV::Off(bool off) {
  std::lock_guard lock(impl_->mu);
  impl_->off = off;
}

void FakeCIV::SetDelay(std::chrono::milliseconds delay) { radio_.SetDelay(delay); }

void FakeCIV::Answer(const Bytes& request, const std::vector<Bytes>& replies, std::chrono::milliseconds delay) {
  const std::string req = ToRadio(request);
  // The fixed answer does not pass through handle, so the echo has to be put in front here. With
  // echo on, an empty reply list therefore still returns the echo; without it, there is nothing to
  // send and the request is registered as silent.
  std::string out = impl_->options.echo ? req : std::string();
  for (const auto& r : replies) out += FromRadio(r);
  if (out.empty()) {
    radio_.Silence(req);
  } else {
    radio_.Answer(req, out, delay);
  }
}

void FakeCIV::Transceive(const Bytes& payload, std::uint8_t to) { radio_.Send(FromRadio(payload, to)); }

void FakeCIV::Stream(const std::vector<Bytes>& payloads) {
  // Joined into one string first, so that the frames go out in a single Send.
  std::string out;
  for (const auto& p : payloads) out += FromRadio(p);
  radio_.Send(out);
}

Bytes FakeCIV::ScopeFrame(std::optional<std::uint8_t> mainSub, std::uint8_t seq, std::uint8_t total,
                          const Bytes& body) {
  Bytes f = {0x27, 0x00};
  if (mainSub) f.push_back(*mainSub);
  f.push_back(seq);
  f.push_back(total);
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

Bytes FakeCIV::ScopeHead(std::int64_t first, std::int64_t second) {
  Bytes head = {0x03};
  for (auto hz : {first, second}) {
    auto f = bcdFreq(hz);
    head.insert(head.end(), f.begin(), f.end());
  }
  return head;
}

void FakeCIV::Raw(const Bytes& bytes) { radio_.Send(str(bytes)); }

// Leaves out frames that do not parse, are meant for another address or do not come from E0; Wire
// keeps these.
std::vector<Bytes> FakeCIV::Requests() const {
  std::vector<Bytes> out;
  for (const auto& f : radio_.Requests()) {
    auto p = parse(f);
    if (p && p->to == impl_->options.address && p->from == kController) out.push_back(p->payload);
  }
  return out;
}

std::vector<Bytes> FakeCIV::Wire() const {
  std::vector<Bytes> out;
  for (const auto& f : radio_.Requests()) out.emplace_back(f.begin(), f.end());
  return out;
}

// Looks for the complete frame with E0 as the sender, not for the bare payload.
int FakeCIV::Count(const Bytes& payload) const { return radio_.Count(ToRadio(payload)); }

bool FakeCIV::WaitFor(const Bytes& payload, int n, std::chrono::milliseconds timeout) const {
  return radio_.WaitFor(ToRadio(payload), n, timeout);
}

void FakeCIV::ClearRequests() { radio_.ClearRequests(); }

std::string FakeCIV::FromRadio(const Bytes& payload, std::uint8_t to) const {
  return frame(to, impl_->options.address, payload);
}

std::string FakeCIV::ToRadio(const Bytes& payload) const { return frame(impl_->options.address, kController, payload); }

}  // namespace karvex::testing
