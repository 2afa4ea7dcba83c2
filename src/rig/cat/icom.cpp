// The Icom driver's connection, reader thread and request/reply primitives.
#include "rig/cat/icom.h"

#include <array>

#include "base/text.h"
#include "rig/cat/catlog.h"

namespace karvex::cat {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The reader keeps at most this much of an unfinished frame: a preamble
// followed by an endless run without an end byte is noise, not a frame.
constexpr std::size_t kPendingLimit = 64 * 1024;

// The range is checked before the cast, which would otherwise keep only the low byte and turn 256
// into address 0.
std::uint8_t addressOr(int addr, std::uint8_t fallback) {
  return addr >= 1 && addr <= 255 ? static_cast<std::uint8_t>(addr) : fallback;
}

}  // namespace

IcomSerial::IcomSerial(OpenFunc open, int rigAddr, std::string digital)
    : rigAddr_(addressOr(rigAddr, 0x98)),
      digital_(ToUpperASCII(digital.empty() ? std::string("FT8") : digital)),
      open_(std::move(open)),
      now_([] { return std::chrono::steady_clock::now(); }) {}

// Members are destroyed in reverse order of declaration, so the mutexes and records declared after
// the threads would go before them. Disconnect joins the threads while everything still exists.
IcomSerial::~IcomSerial() { Disconnect(); }

// Only a missing open function or a failed dial makes this fail. A radio that doesn't answer the
// identification still counts as connected, under the configured address.
Status IcomSerial::Connect() {
  if (!open_) return Fail("no transport configured");
  // A Connect over a live connection would leave its reader running on a
  // transport nobody closes.
  if (port_) Disconnect();
  std::shared_ptr<CancelSignal> cancel = std::make_shared<CancelSignal>();
  {
    // Every attempt gets a fresh signal, so an earlier Interrupt doesn't cancel it. It is stored
    // before the dial, so that Interrupt can reach an open_ that is still waiting.
    std::lock_guard lock(dialMu_);
    dialCancel_ = cancel;
  }
  auto opened = open_(cancel);
  if (!opened) return std::unexpected(opened.error());
  Transport t = std::move(*opened);
  // Pseudo-terminals and some adapters refuse these; the link works anyway.
  (void)t->SetReadTimeout(timing_.readerRead);
  (void)t->SetDTR(false);
  (void)t->SetRTS(false);

  port_ = t;
  linkUpAt_ = now_();
  model_ = civ::ModelName(rigAddr_);
  // Replies and scope frames left from an earlier connection must not be taken for this one's.
  respCh_.Drain();
  specCh_.Drain();
  // Cleared before the thread starts: a reader whose first read fails sets it to true, and
  // clearing it afterwards would hide that.
  readerDone_.store(false);
  reader_ = std::jthread([this, t](std::stop_token stop) { reader(t, stop); });

  std::uint8_t identity = rigAddr_;
  const std::array<std::uint8_t, 2> ident = {0x19, 0x00};
  // The reader must be running by now, since ask takes its answer from the queue the reader fills.
  // An answer with data 00 A2 makes the identity A2, which then decides the model name and the
  // scope layout; rigAddr_ stays as configured.
  if (auto f = ask(ident, timing_.read,
                   [](const civ::Decoded& d) { return d.Cmd == 0x19 && d.Data.size() >= 2 && d.Data[0] == 0x00; })) {
    identity = f->Data[1];
    model_ = civ::ModelName(identity);
  }
  dualScope_ = identity == 0x98 || identity == 0xA2 || identity == 0x94;
  dspLoaded_ = false;

  // The scope tasks start once the frame layout is known; scope frames that
  // came meanwhile wait in their queue.
  scopeTask_ = std::jthread([this](std::stop_token stop) { scopeLoop(stop); });
  // Only a transport with a scope stream of its own needs the feeder. Its thread holds a share of
  // the transport, because the chunk queue it reads belongs to that transport.
  if (auto* scoped = dynamic_cast<ScopeTransport*>(t.get())) {
    scopeChunks_ = &scoped->ScopeChan();
    scopeFeeder_ = std::jthread([this, t, chunks = scopeChunks_](std::stop_token stop) { netScopeFeeder(*chunks, stop); });
  }
  return {};
}

// The reader goes first because it fills the queues the scope tasks empty. Threads that were never
// started or are already joined are skipped, so calling this twice does no harm.
void IcomSerial::stopTasks() {
  if (reader_.joinable()) {
    reader_.request_stop();
    reader_.join();
  }
  // The scope tasks wait on their queues for readerDone_; the wakes make
  // them look at it now rather than at their next frame.
  readerDone_.store(true);
  specCh_.Wake();
  if (scopeChunks_ != nullptr) scopeChunks_->Wake();
  for (std::jthread* task : {&scopeTask_, &scopeFeeder_}) {
    if (task->joinable()) {
      task->request_stop();
      task->join();
    }
  }
  reader_ = std::jthread();
  scopeTask_ = std::jthread();
  scopeFeeder_ = std::jthread();
  scopeChunks_ = nullptr;
}

// Moving port_ out first makes a second call skip the close, and leaves write reporting that there
// is no connection.
void IcomSerial::Disconnect() {
  if (port_) {
    // The reader stops within one read time-out; only then is the transport
    // closed, so no read is ever under way on a closed descriptor.
    Transport t = std::move(port_);
    stopTasks();
    (void)t->Close();
  }
  stopTasks();
}

void IcomSerial::Interrupt() {
  {
    std::lock_guard lock(dialMu_);
    // The signal stays set until the next Connect replaces it, so after an interrupt each further
    // recv fails at once and a second Interrupt has nothing to do.
    if (!dialCancel_ || dialCancel_->closed.load()) return;
    dialCancel_->closed.store(true);
  }
  // Woken after the flag is set, so that a waiting recv finds it set and ends before its time-out.
  respCh_.Wake();
}

void IcomSerial::reader(const Transport& t, std::stop_token stop) {
  std::array<std::uint8_t, 512> chunk{};
  Bytes pending;
  while (!stop.stop_requested()) {
    auto n = t->Read(chunk);
    if (!n) break;
    // A read that timed out empty; going round again is what lets a stop request be noticed on a
    // quiet link.
    if (*n == 0) continue;
    std::span<const std::uint8_t> got(chunk.data(), *n);
    TraceCIV("RX", got);
    pending.insert(pending.end(), got.begin(), got.end());
    auto scanned = civ::Scan(pending);
    // Only what the scan used up is removed. A frame cut off at the end of a chunk stays and is
    // completed by the next read.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(scanned.Consumed));
    if (pending.size() > kPendingLimit) pending.clear();
    for (auto& f : scanned.Frames) {
      // Echoes of our own frames (from E0) and other controllers' traffic
      // are not ours to answer.
      if (f.From != rigAddr_) continue;
      if (f.Cmd == 0x27) {
        specCh_.Push(std::move(f));
      } else {
        respCh_.Push(std::move(f));
      }
    }
  }
  // Also reached when a read fails, so the scope tasks learn of a lost link without waiting for
  // Disconnect.
  readerDone_.store(true);
  specCh_.Wake();
  if (auto* scoped = dynamic_cast<ScopeTransport*>(t.get())) scoped->ScopeChan().Wake();
}

Status IcomSerial::write(std::span<const std::uint8_t> payload) {
  if (!port_) return Fail("icom: not connected");
  // A late answer to an earlier request that timed out could otherwise satisfy the predicate of
  // this one.
  respCh_.Drain();
  Bytes frame = civ::Frame(rigAddr_, civ::kController, payload);
  TraceCIV("TX", frame);
  auto n = port_->Write(frame);
  if (!n) return std::unexpected(n.error());
  return {};
}

Result<civ::Decoded> IcomSerial::recv(std::chrono::milliseconds timeout, const Predicate& accept) {
  std::shared_ptr<CancelSignal> cancel;
  {
    std::lock_guard lock(dialMu_);
    // The shared pointer is copied under the lock and keeps the flag alive during the wait, which
    // then needs no lock.
    cancel = dialCancel_;
  }
  const std::atomic<bool>* abort = cancel ? &cancel->closed : nullptr;
  // One deadline for the whole wait: with 350 ms, a frame refused after 300 ms leaves 50 ms for
  // the right one. Refused frames are dropped.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (abort != nullptr && abort->load()) return Fail("icom: interrupted");
    auto f = respCh_.PopUntil(deadline, abort);
    // Checked again because the wait may have been ended by Interrupt, which would otherwise be
    // reported as a time-out.
    if (abort != nullptr && abort->load()) return Fail("icom: interrupted");
    if (!f) return Fail("icom: timeout waiting for response");
    if (accept(*f)) return std::move(*f);
  }
}

// For commands answered only by FB or FA. A refusal names the first payload byte, so a refused 14
// 0A reads "0x14".
Status IcomSerial::exec(std::span<const std::uint8_t> payload) {
  if (auto w = write(payload); !w) return w;
  auto f = recv(timing_.ack, [](const civ::Decoded& d) { return d.Cmd == civ::kOK || d.Cmd == civ::kNG; });
  if (!f) return std::unexpected(f.error());
  if (f->Cmd == civ::kNG) return Failf("icom: rig rejected command 0x{:02X}", payload.empty() ? 0 : payload[0]);
  return {};
}

// A failed write, a time-out and an interrupt all come back as nullopt; callers that need the
// reason use write and recv themselves, as readFreq does.
std::optional<civ::Decoded> IcomSerial::ask(std::span<const std::uint8_t> payload, std::chrono::milliseconds timeout,
                                            const Predicate& accept) {
  if (!write(payload)) return std::nullopt;
  auto f = recv(timeout, accept);
  if (!f) return std::nullopt;
  return std::move(*f);
}

Result<std::int64_t> IcomSerial::readFreq() {
  const std::array<std::uint8_t, 1> req = {0x03};
  if (auto w = write(req); !w) return std::unexpected(w.error());
  // A transceive frequency frame (00) is as good as the answer.
  auto f = recv(timing_.read, [](const civ::Decoded& d) { return d.Cmd == 0x03 || d.Cmd == 0x00; });
  if (!f) return std::unexpected(f.error());
  auto hz = civ::DecodeFreq(f->Data);
  if (!hz) return Failf("icom: frequency frame is not BCD: {}", civ::HexBytes(f->Data));
  return *hz;
}

std::optional<std::uint8_t> IcomSerial::readMode() {
  const std::array<std::uint8_t, 1> req = {0x04};
  auto f = ask(req, timing_.read,
               [](const civ::Decoded& d) { return (d.Cmd == 0x04 || d.Cmd == 0x01) && !d.Data.empty(); });
  if (!f) return std::nullopt;
  return f->Data[0];
}

// No answer counts as data mode off, unlike readSplit, which keeps "unknown" apart from "off".
bool IcomSerial::readDataMode() {
  const std::array<std::uint8_t, 2> req = {0x1A, 0x06};
  auto f = ask(req, timing_.read,
               [](const civ::Decoded& d) { return d.Cmd == 0x1A && d.Data.size() >= 2 && d.Data[0] == 0x06; });
  return f && f->Data[1] != 0;
}

std::optional<bool> IcomSerial::readSplit() {
  const std::array<std::uint8_t, 1> req = {0x0F};
  auto f = ask(req, timing_.read, [](const civ::Decoded& d) { return d.Cmd == 0x0F && !d.Data.empty(); });
  if (!f) return std::nullopt;
  return f->Data[0] == 0x01;
}

// The data is the selector 01 followed by at least five frequency bytes, hence the minimum of six
// and the skipped first byte.
std::optional<std::int64_t> IcomSerial::readTXFreq() {
  const std::array<std::uint8_t, 2> req = {0x25, 0x01};
  auto f = ask(req, timing_.read,
               [](const civ::Decoded& d) { return d.Cmd == 0x25 && d.Data.size() >= 6 && d.Data[0] == 0x01; });
  if (!f) return std::nullopt;
  return civ::DecodeFreq(std::span<const std::uint8_t>(f->Data).subspan(1));
}

bool IcomSerial::readTX() {
  const std::array<std::uint8_t, 2> req = {0x1C, 0x00};
  auto f = ask(req, timing_.quick,
               [](const civ::Decoded& d) { return d.Cmd == 0x1C && d.Data.size() >= 2 && d.Data[0] == 0x00; });
  return f && f->Data[1] != 0;
}

std::optional<int> IcomSerial::readMeter(std::uint8_t sub) {
  const std::array<std::uint8_t, 2> req = {0x15, sub};
  auto f = ask(req, timing_.quick,
               [sub](const civ::Decoded& d) { return d.Cmd == 0x15 && d.Data.size() >= 3 && d.Data[0] == sub; });
  if (!f) return std::nullopt;
  return civ::LevelToPercent(civ::DecodeLevel(std::span<const std::uint8_t>(f->Data).subspan(1)));
}

// Returns the decoded level as it is, whereas readMeter converts to percent.
std::optional<int> IcomSerial::readLevel(std::uint8_t sub) {
  const std::array<std::uint8_t, 2> req = {0x14, sub};
  auto f = ask(req, timing_.quick,
               [sub](const civ::Decoded& d) { return d.Cmd == 0x14 && d.Data.size() >= 3 && d.Data[0] == sub; });
  if (!f) return std::nullopt;
  return civ::DecodeLevel(std::span<const std::uint8_t>(f->Data).subspan(1));
}

std::optional<std::uint8_t> IcomSerial::readSwitch(std::uint8_t sub) { return readSwitchSub(0x16, sub); }

// The predicate checks the echoed sub-command as well, so an answer about another switch of the
// same command isn't taken for this one.
std::optional<std::uint8_t> IcomSerial::readSwitchSub(std::uint8_t cmd, std::uint8_t sub) {
  const std::array<std::uint8_t, 2> req = {cmd, sub};
  auto f = ask(req, timing_.quick, [cmd, sub](const civ::Decoded& d) {
    return d.Cmd == cmd && d.Data.size() >= 2 && d.Data[0] == sub;
  });
  if (!f) return std::nullopt;
  return f->Data[1];
}

std::optional<int> IcomSerial::readAtt() {
  const std::array<std::uint8_t, 1> req = {0x11};
  auto f = ask(req, timing_.quick, [](const civ::Decoded& d) { return d.Cmd == 0x11 && !d.Data.empty(); });
  if (!f) return std::nullopt;
  return civ::DecodeDecibels(f->Data[0]);
}

std::optional<int> IcomSerial::readAnt() {
  const std::array<std::uint8_t, 1> req = {0x12};
  auto f = ask(req, timing_.quick, [](const civ::Decoded& d) { return d.Cmd == 0x12 && !d.Data.empty(); });
  if (!f) return std::nullopt;
  return f->Data[0] == 0x01 ? 2 : 1;
}

// Unlike readMode, this needs the filter byte too and takes only the direct answer (04), not a 01
// frame.
std::optional<std::pair<std::uint8_t, std::uint8_t>> IcomSerial::readModeFilter() {
  const std::array<std::uint8_t, 1> req = {0x04};
  auto f = ask(req, timing_.quick, [](const civ::Decoded& d) { return d.Cmd == 0x04 && d.Data.size() >= 2; });
  if (!f) return std::nullopt;
  return std::pair{f->Data[0], f->Data[1]};
}

// Three separate requests; a value that gets no answer keeps what the record already holds. With
// the default timing a silent radio costs up to 450 ms here.
void IcomSerial::readRIT(IcomTXState& into) {
  const std::array<std::uint8_t, 2> req = {0x21, 0x00};
  if (auto f = ask(req, timing_.quick,
                   [](const civ::Decoded& d) { return d.Cmd == 0x21 && d.Data.size() >= 4 && d.Data[0] == 0x00; })) {
    into.RITHz = civ::DecodeOffset(std::span<const std::uint8_t>(f->Data).subspan(1));
  }
  if (auto on = readSwitchSub(0x21, 0x01)) into.RITOn = *on != 0;
  if (auto on = readSwitchSub(0x21, 0x02)) into.XITOn = *on != 0;
}


}  // namespace karvex::cat
