/*
 * Turns stored or on-screen rotator settings into a device client and sends it one command or
 * heading request per call. Values are normalised both when saved and when read, so unknown types,
 * ports out of range and odd flags end up as usable ones. Stop, park and go-to pass through
 * enabledSettings first, while the heading poll does its own check and the test works on the
 * settings handed to it. An unrecognised type is handled as PstRotator throughout, which is why
 * that client is the last, unconditional branch of each method.
 */
#include "station/service/rotator.h"

#include <charconv>

#include "base/json_members.h"
#include "base/text.h"

namespace karvex::station {

namespace {

constexpr int kDefaultBaud = 9600;

const char* Flag(bool on) { return on ? "1" : "0"; }

// Port 0 is refused along with 65536 and up, so an unset port falls back to the type's default.
bool InPortRange(int port) { return port >= 1 && port <= 65535; }

// Reads the whole text or nothing: " +12 " gives 12, while "12x", "" and a number too big for int
// give the fallback. The plus sign is dropped by hand because from_chars does not accept one; a
// minus sign it does, so callers check the range themselves.
int AtoiOr(std::string_view text, int fallback) {
  text = TrimSpace(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return fallback;
  return n;
}

// The match is exact, case included: "PST", "ARCO" and an empty text all become "pst".
std::string KnownType(std::string_view type) {
  return type == "rotgenius" || type == "arco" ? std::string(type) : "pst";
}

// ArcoClient: the GS-232 controller on its serial port or its network port.
gs232::Client ArcoClient(const RotatorSettings& s, const gs232::Timeouts& t) {
  if (s.Transport == "serial") return gs232::Client::NewSerial(s.ComPort, s.Baud, t);
  return gs232::Client::New(s.Host, s.Port, t);
}

}  // namespace

int DefaultRotatorPort(std::string_view type) {
  if (type == "rotgenius") return rotgenius::kDefaultPort;
  if (type == "arco") return gs232::kDefaultPort;
  return pst::kDefaultPort;
}

void to_json(nlohmann::ordered_json& j, const RotatorSettings& s) {
  // These names are the page's, not the store's: "rotator_num" here is saved under "rotator.num".
  // A renamed field has to change here and in from_json together.
  j = nlohmann::ordered_json{{"enabled", s.Enabled},     {"type", s.Type},
                             {"host", s.Host},           {"port", s.Port},
                             {"has_elevation", s.HasElevation}, {"rotator_num", s.RotatorNum},
                             {"transport", s.Transport}, {"com_port", s.ComPort},
                             {"baud", s.Baud}};
}

void from_json(const nlohmann::json& j, RotatorSettings& s) {
  MustBeObject(j, "rotator settings");
  ReadMember(j, "enabled", s.Enabled);
  ReadMember(j, "type", s.Type);
  ReadMember(j, "host", s.Host);
  ReadMember(j, "port", s.Port);
  ReadMember(j, "has_elevation", s.HasElevation);
  ReadMember(j, "rotator_num", s.RotatorNum);
  ReadMember(j, "transport", s.Transport);
  ReadMember(j, "com_port", s.ComPort);
  ReadMember(j, "baud", s.Baud);
}

void to_json(nlohmann::ordered_json& j, const RotatorHeading& h) {
  j = nlohmann::ordered_json{{"enabled", h.Enabled}, {"ok", h.OK}, {"azimuth", h.Azimuth}, {"raw", h.Raw}};
}

Rotator::Rotator(Deps deps, Options options) : deps_(std::move(deps)), options_(options) {}

Result<RotatorSettings> Rotator::GetRotatorSettings() {
  // Both an unset settings function and a null store count as not ready, so a call during start-up
  // gets an error instead of a crash.
  auto store = deps_.settings ? deps_.settings() : nullptr;
  if (!store) return Fail("db not initialized");
  auto v = store->GetMany({"rotator.enabled", "rotator.type", "rotator.host", "rotator.port", "rotator.has_elevation",
                           "rotator.num", "rotator.transport", "rotator.com_port", "rotator.baud"});
  if (!v) return std::unexpected(v.error());
  auto& m = *v;
  RotatorSettings s;
  s.Enabled = m["rotator.enabled"] == "1";
  // The type has to be settled before the port, whose default depends on it: type "rotgenius" with
  // port "0" reads as 9006.
  s.Type = KnownType(m["rotator.type"]);
  if (!m["rotator.host"].empty()) s.Host = m["rotator.host"];
  const int port = AtoiOr(m["rotator.port"], 0);
  s.Port = InPortRange(port) ? port : DefaultRotatorPort(s.Type);
  s.HasElevation = m["rotator.has_elevation"] == "1";
  // Only 2 selects the second rotator; "7" or text that is no number reads as 1.
  s.RotatorNum = AtoiOr(m["rotator.num"], 1) == 2 ? 2 : 1;
  s.Transport = m["rotator.transport"] == "serial" ? "serial" : "tcp";
  s.ComPort = m["rotator.com_port"];
  const int baud = AtoiOr(m["rotator.baud"], 0);
  // The baud is saved as given, so this is where a zero or negative one is replaced: a stored "-5"
  // reads as 9600.
  s.Baud = baud > 0 ? baud : kDefaultBaud;
  return s;
}

Status Rotator::SaveRotatorSettings(const RotatorSettings& in) {
  auto store = deps_.settings ? deps_.settings() : nullptr;
  if (!store) return Fail("db not initialized");
  const std::string type = KnownType(in.Type);
  // The port's default comes from the normalised type, not from in.Type: type "foo" with port 0 is
  // stored as "pst" and 12000. A valid port is kept even if it is another type's default.
  const std::pair<const char*, std::string> values[] = {
      {"rotator.enabled", Flag(in.Enabled)},
      {"rotator.type", type},
      {"rotator.host", in.Host.empty() ? std::string("127.0.0.1") : in.Host},
      {"rotator.port", std::to_string(InPortRange(in.Port) ? in.Port : DefaultRotatorPort(type))},
      {"rotator.has_elevation", Flag(in.HasElevation)},
      {"rotator.num", in.RotatorNum == 2 ? "2" : "1"},
      {"rotator.transport", in.Transport == "serial" ? "serial" : "tcp"},
      {"rotator.com_port", Trimmed(in.ComPort)},
      {"rotator.baud", std::to_string(in.Baud)},
  };
  // The keys are written one by one in the order above. The first write to fail ends the save and
  // its error is returned, with the earlier keys already passed to the store.
  for (const auto& [key, value] : values) {
    if (auto w = store->Set(key, value); !w) return w;
  }
  return {};
}

// Never returns an error: failures show as OK false, with Raw as the explanation. Settings that
// cannot be read look the same as a disabled rotator, an all-default heading.
RotatorHeading Rotator::GetRotatorHeading() {
  auto s = GetRotatorSettings();
  if (!s || !s->Enabled) return {};
  RotatorHeading h{.Enabled = true};
  if (s->Type == "rotgenius") {
    auto r = rotgenius::Client::New(s->Host, s->Port, options_.rotgenius).Heading(s->RotatorNum);
    if (!r) {
      h.Raw = r.error().text;
    } else if (!r->Value.SensorConnected) {
      h.Raw = "sensor not connected (999)";
    } else {
      h.OK = true;
      h.Azimuth = r->Value.Azimuth;
      h.Raw = r->Text;
    }
    return h;
  }
  // Only a placeholder, holding an error until one of the two branches below overwrites it. The
  // Rotator Genius has returned by now, as its reply is of another type.
  rotator::HeadingReply r{std::unexpected(Error{}), {}};
  if (s->Type == "arco") {
    r = ArcoClient(*s, options_.gs232).Heading();
    if (!r.azimuth) {
      h.Raw = r.azimuth.error().text;
      return h;
    }
  } else {
    r = pst::Client::New(s->Host, s->Port, options_.pst).Heading();
    if (!r.azimuth) {
      h.Raw = r.reply;  // what came back, if anything; the page does not show it
      return h;
    }
  }
  h.OK = true;
  // Both branches have returned on a missing azimuth, so the dereference always finds a value.
  h.Azimuth = *r.azimuth;
  h.Raw = r.reply;
  return h;
}

Result<RotatorSettings> Rotator::enabledSettings() {
  auto s = GetRotatorSettings();
  if (!s) return s;
  if (!s->Enabled) return Fail("rotator disabled in settings");
  return s;
}

Status Rotator::RotatorGoTo(int azimuth, int elevation) {
  // Settings are checked before the azimuth, so a disabled rotator reports that even when the
  // number is out of range too.
  auto s = enabledSettings();
  if (!s) return std::unexpected(s.error());
  // A number past what a rotator turns (a 450° one at most) is a mistake,
  // not a heading: brought into one turn it would send the antenna anywhere.
  if (azimuth < 0 || azimuth > kMostAzimuth) {
    return Failf("azimuth {} is outside the rotator's range (0 to {}°)", azimuth, kMostAzimuth);
  }
  if (s->Type == "rotgenius") {
    // The elevation is not passed on here or to the GS-232 client; only PstRotator receives it.
    return rotgenius::Client::New(s->Host, s->Port, options_.rotgenius).GoTo(s->RotatorNum, azimuth);
  }
  if (s->Type == "arco") return ArcoClient(*s, options_.gs232).GoTo(azimuth);
  return pst::Client::New(s->Host, s->Port, options_.pst).GoTo(azimuth, s->HasElevation, elevation);
}

Status Rotator::RotatorStop() {
  auto s = enabledSettings();
  if (!s) return std::unexpected(s.error());
  if (s->Type == "rotgenius") return rotgenius::Client::New(s->Host, s->Port, options_.rotgenius).Stop();
  if (s->Type == "arco") return ArcoClient(*s, options_.gs232).Stop();
  return pst::Client::New(s->Host, s->Port, options_.pst).Stop();
}

Status Rotator::RotatorPark() {
  // The enabled check precedes the type check, so a disabled Rotator Genius answers that it is
  // disabled, not that it cannot park.
  auto s = enabledSettings();
  if (!s) return std::unexpected(s.error());
  if (s->Type == "rotgenius") return Fail("park is a PstRotator feature; not available on the Rotator Genius");
  if (s->Type == "arco") return Fail("park is a PstRotator feature; not available over the ARCO GS-232 link");
  return pst::Client::New(s->Host, s->Port, options_.pst).Park();
}

// Works on the values passed in and ignores Enabled, so settings can be tried before they are
// saved. For a Rotator Genius and PstRotator the test is a real command that sends the antenna to
// azimuth 0; the GS-232 controller is only asked for its heading.
Status Rotator::TestRotator(const RotatorSettings& in) {
  const std::string host = in.Host.empty() ? "127.0.0.1" : in.Host;
  const int port = InPortRange(in.Port) ? in.Port : DefaultRotatorPort(in.Type);
  if (in.Type == "rotgenius") {
    return rotgenius::Client::New(host, port, options_.rotgenius).GoTo(in.RotatorNum == 2 ? 2 : 1, 0);
  }
  if (in.Type == "arco") {
    if (in.Transport == "serial" && TrimSpace(in.ComPort).empty()) return Fail("select the ARCO's COM port first");
    // ArcoClient takes host and port from the settings, so the defaults worked out above have to
    // go into a copy.
    RotatorSettings at = in;
    at.Host = host;
    at.Port = port;
    auto r = ArcoClient(at, options_.gs232).Heading();
    if (!r.azimuth) return std::unexpected(r.azimuth.error());
    return {};
  }
  // No elevation goes with the test, whatever in.HasElevation says. Types other than the two above
  // land here, "ARCO" in capitals included.
  return pst::Client::New(host, port, options_.pst).GoTo(0, false, -1);
}

void Rotator::RegisterOperations(bridge::OperationTable& table) {
  // The handlers capture this, so the Rotator must outlive any call made through the table.
  table.Add("GetRotatorSettings", [this] { return GetRotatorSettings(); });
  table.Add("SaveRotatorSettings", [this](RotatorSettings s) { return SaveRotatorSettings(s); },
            bridge::Absent::Refused);
  table.Add("GetRotatorHeading", [this] { return GetRotatorHeading(); });
  table.Add(
      "RotatorGoTo", [this](int azimuth, int elevation) { return RotatorGoTo(azimuth, elevation); },
      bridge::Absent::Refused);
  table.Add("RotatorStop", [this] { return RotatorStop(); });
  table.Add("RotatorPark", [this] { return RotatorPark(); });
  table.Add(
      "TestRotator", [this](RotatorSettings s) { return TestRotator(s); }, bridge::Absent::Refused);
}

}  // namespace karvex::station
