#include "testsupport/fake_civ.h"

#include <mutex>

namespace karvex::testing {

namespace {

using Bytes = FakeCIV::Bytes;

constexpr std::uint8_t kController = 0xE0;

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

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
  std::size_t i = s.find("\xFE\xFE");
  if (i == std::string::npos) return std::nullopt;
  i += 2;
  while (i < s.size() && static_cast<std::uint8_t>(s[i]) == 0xFE) ++i;
  if (s.size() < i + 4 || static_cast<std::uint8_t>(s.back()) != 0xFD) return std::nullopt;
  Parsed p;
  p.to = static_cast<std::uint8_t>(s[i]);
  p.from = static_cast<std::uint8_t>(s[i + 1]);
  for (std::size_t k = i + 2; k + 1 < s.size(); ++k) p.payload.push_back(static_cast<std::uint8_t>(s[k]));
  return p;
}

Bytes bcdFreq(std::int64_t hz) {
  Bytes out;
  for (int i = 0; i < 5; ++i) {
    int two = static_cast<int>(hz % 100);
    out.push_back(static_cast<std::uint8_t>((two / 10) << 4 | (two % 10)));
    hz /= 100;
  }
  return out;
}

std::int64_t fromBcd(const Bytes& b, std::size_t at) {
  std::int64_t hz = 0;
  std::int64_t scale = 1;
  for (std::size_t i = at; i < b.size() && i < at + 5; ++i) {
    hz += ((b[i] >> 4) * 10 + (b[i] & 0x0F)) * scale;
    scale *= 100;
  }
  return hz;
}

Bytes level(std::uint8_t cmd, std::uint8_t sub, int v) {
  return {cmd, sub, static_cast<std::uint8_t>(v / 100), static_cast<std::uint8_t>(((v / 10) % 10) << 4 | (v % 10))};
}

}  // namespace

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
    const Bytes ok = {0xFB};
    State& s = state;
    const std::uint8_t cmd = p[0];
    const std::size_t n = p.size();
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
        if (n == 6) {
          s.freqHz = fromBcd(p, 1);
          return ok;
        }
        break;
      case 0x06:
        if (n >= 2) {
          s.mode = p[1];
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
        break;
      case 0x15:
        if (sub(0x02)) return level(0x15, 0x02, s.sMeter);
        if (sub(0x11)) return level(0x15, 0x11, s.power);
        if (sub(0x12)) return level(0x15, 0x12, s.swr);
        break;
      case 0x16:
        if (n == 2 && sub(0x12)) return Bytes{0x16, 0x12, s.agc};
        if (n == 2 && sub(0x02)) return Bytes{0x16, 0x02, s.preamp};
        break;
      case 0x19:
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
        break;
      case 0x25:
        if (n == 2 && sub(0x01)) {
          Bytes r = {0x25, 0x01};
          auto f = bcdFreq(s.txFreqHz);
          r.insert(r.end(), f.begin(), f.end());
          return r;
        }
        break;
      default: break;
    }
    return Bytes{0xFA};  // a command this radio does not know
  }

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
  radio_.SetHandler([impl = impl_.get()](const std::string& f) { return impl->handle(f); });
}

FakeCIV::~FakeCIV() = default;

const std::string& FakeCIV::Path() const { return radio_.Path(); }

void FakeCIV::Update(const std::function<void(State&)>& change) {
  std::lock_guard lock(impl_->mu);
  change(impl_->state);
}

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
  std::string out = impl_->options.echo ? req : std::string();
  for (const auto& r : replies) out += FromRadio(r);
  if (out.empty()) {
    radio_.Silence(req);
  } else {
    radio_.Answer(req, out, delay);
  }
}

void FakeCIV::Transceive(const Bytes& payload, std::uint8_t to) { radio_.Send(FromRadio(payload, to)); }

void FakeCIV::Raw(const Bytes& bytes) { radio_.Send(str(bytes)); }

std::vector<Bytes> FakeCIV::Requests() const {
  std::vector<Bytes> out;
  for (const auto& f : radio_.Requests()) {
    auto p = parse(f);
    if (p && p->to == impl_->options.address && p->from == kController) out.push_back(p->payload);
  }
  return out;
}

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
