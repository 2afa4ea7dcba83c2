// The designer's page operations: thin steps over the template document,
// the store and its folders, photo analysis, the proposal engine and the
// render model, with files handed to the page as data URLs.
//
// Paths the page sends stay inside what they belong to: a stored photo is
// taken by its last path element inside its template's folder, and a
// picked photo (an absolute path) is handed out only when its content is a
// JPEG or a PNG, so the page cannot read other files through it.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <unistd.h>
#include <span>

#include <date/date.h>
#include <fmt/format.h>

#include "core/applog/applog.h"
#include "base/text.h"
#include "core/files/files.h"
#include "qslcard/assets.h"
#include "qslcard/files.h"
#include "qslcard/placement.h"
#include "qslcard/presets.h"
#include "qslcard/service.h"
#include "core/secret/cipher.h"

namespace karvex::qslcard {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPreviewName = "preview.png";
constexpr std::size_t kMaxProposalPhotos = 5;

std::string base64(std::string_view bytes) {
  return secret::EncodeBase64(
      std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

Result<std::string> unbase64(std::string_view text) {
  auto raw = secret::DecodeBase64(text);
  if (!raw) return std::unexpected(raw.error());
  return std::string(raw->begin(), raw->end());
}

std::string baseName(std::string_view path) { return std::string(StoredPhotoName(path)); }

// The first bytes of a JPEG (SOI and the start of a marker) and of a PNG.
bool isJPEGOrPNG(std::string_view head) {
  static constexpr std::string_view kPNG = "\x89PNG\r\n\x1a\n";
  static constexpr std::string_view kJPEG = "\xff\xd8\xff";
  return head.starts_with(kPNG) || head.starts_with(kJPEG);
}

}  // namespace

// ---- Records. ------------------------------------------------------------

void to_json(nlohmann::ordered_json& j, const QSLTemplateInfo& t) {
  j = nlohmann::ordered_json::object();
  j["id"] = t.id;
  j["name"] = t.name;
  if (t.profile_id) j["profile_id"] = *t.profile_id;
  j["is_default"] = t.is_default;
  j["updated_at"] = t.updated_at;
}

void to_json(nlohmann::ordered_json& j, const QSLFontInfo& f) {
  j = nlohmann::ordered_json::object();
  j["family"] = f.family;
  j["kind"] = f.kind;
  j["variable"] = f.variable;
  j["data_b64"] = f.data_b64;
}

void to_json(nlohmann::ordered_json& j, const QSLPresetInfo& p) {
  j = nlohmann::ordered_json::object();
  j["name"] = p.name;
  j["label"] = p.label;
  j["params"] = p.params;
  j["defaults"] = p.defaults;
}

std::string FormatListTime(const std::optional<TimePoint>& t) {
  if (!t) return "0001-01-01 00:00";
  return date::format("%Y-%m-%d %H:%M", std::chrono::floor<std::chrono::minutes>(*t));
}

std::string PhotoMediaType(std::string_view path) {
  const std::size_t sep = path.find_last_of("/\\");
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return "image/jpeg";
  return ToLowerASCII(path.substr(dot)) == ".png" ? "image/png" : "image/jpeg";
}

qso::QSO ExampleQSO() {
  qso::QSO q;
  // No country issues calls beginning with Q, so this one is plainly made up.
  q.callsign = "Q0DEMO";
  q.qso_date = std::chrono::sys_days{std::chrono::year{2026} / 5 / 17} + std::chrono::hours{14} +
               std::chrono::minutes{2};
  q.band = "20m";
  q.mode = "SSB";
  q.rst_sent = "59";
  q.qsl_msg = "TNX FB QSO \u2014 73!";
  return q;
}

// ---- Helpers. ------------------------------------------------------------

void Service::log(const std::string& line) const {
  if (deps_.log) {
    deps_.log(line);
  } else {
    applog::Print(line);
  }
}

std::shared_ptr<profile::Repo> Service::profiles() const { return deps_.profiles ? deps_.profiles() : nullptr; }

// ---- Operations. ---------------------------------------------------------

Result<std::vector<std::string>> Service::QSLPickPhotos() const {
  auto dialogs = deps_.dialogs ? deps_.dialogs() : nullptr;
  if (!dialogs) return Fail("no file dialog available");
  dialogs::FileDialogOptions o;
  o.title = "Choose card photos (1\u20135)";
  o.filters = {{"Photos (*.jpg;*.jpeg;*.png)", {"*.jpg", "*.jpeg", "*.png"}}};
  // A draft's photos are read until the design is saved, which copies them
  // into the template's folder: a copy kept for the run serves.
  o.copy_serves = true;
  return dialogs->OpenFiles(o);
}

Result<std::vector<std::string>> Service::QSLGenerateProposals(const std::vector<std::string>& paths) const {
  if (paths.empty()) return Fail("no photos selected");
  if (paths.size() > kMaxProposalPhotos) return Failf("at most 5 photos (got {})", paths.size());
  std::vector<PhotoAnalysis> photos;
  photos.reserve(paths.size());
  for (const auto& path : paths) {
    auto a = AnalyzePhoto(path);
    if (!a) return FailWrap(fmt::format("analyze {}", baseName(path)), a.error());
    photos.push_back(std::move(*a));
  }
  auto profile = qslProfileInfo();
  if (!profile) return std::unexpected(profile.error());
  auto proposals = HeuristicEngine{}.Propose(photos, *profile);
  if (!proposals) return std::unexpected(proposals.error());
  // Fitted to the example contact the designer fills them with, so the
  // proposal drawn and the design opened in the editor are the same.
  auto vars = qslVars(ExampleQSO());
  if (!vars) return std::unexpected(vars.error());
  std::vector<std::string> out;
  for (auto& t : *proposals) {
    AdoptFittedLayout(t, vars->vars, vars->country, vars->flag);
    auto text = Encode(t);
    if (!text) return std::unexpected(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

Result<std::vector<QSLTemplateInfo>> Service::QSLListTemplates() const {
  auto repo = Templates();
  if (!repo) return std::unexpected(repo.error());
  // Without an active profile there is no owner to narrow the list to.
  std::optional<std::int64_t> owner;
  if (auto store = profiles()) {
    if (auto active = store->Active()) owner = active->id;
  }
  auto rows = owner ? (*repo)->ListFor(*owner) : (*repo)->List();
  if (!rows) return std::unexpected(rows.error());
  std::vector<QSLTemplateInfo> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) out.push_back({r.ID, r.Name, r.ProfileID, r.IsDefault, FormatListTime(r.UpdatedAt)});
  return out;
}

Result<std::string> Service::QSLGetTemplate(std::int64_t id) const {
  auto repo = Templates();
  if (!repo) return std::unexpected(repo.error());
  auto r = (*repo)->Get(id);
  if (!r) return std::unexpected(r.error());
  return r->JSON;
}

Result<std::int64_t> Service::QSLSaveTemplate(std::int64_t id, const std::string& name, const std::string& json,
                                              bool bindToProfile) const {
  auto repo = Templates();
  if (!repo) return std::unexpected(repo.error());
  const std::string trimmed = Trimmed(name);
  if (trimmed.empty()) return Fail("template name required");
  auto doc = Parse(json);
  if (!doc) return std::unexpected(doc.error());
  doc->name = trimmed;
  if (auto s = Validate(*doc); !s) return std::unexpected(s.error());

  Record r;
  r.ID = id;
  r.Name = trimmed;
  r.JSON = json;
  if (bindToProfile) {
    if (auto store = profiles()) {
      if (auto active = store->Active()) r.ProfileID = active->id;
    }
  }
  // Stored first, as received, so that a new design has its id (and its
  // folder) before any photo is copied; a failure further on leaves a row
  // that saving again completes.
  if (auto s = (*repo)->Save(r); !s) return std::unexpected(s.error());
  const std::string dir = TemplateDir(QSLDir(), r.ID);
  if (auto s = ImportPhotos(*doc, dir); !s) return std::unexpected(s.error());
  if (auto s = Validate(*doc, PhotoExistsIn(dir)); !s) return std::unexpected(s.error());
  auto text = Encode(*doc);
  if (!text) return std::unexpected(text.error());
  r.JSON = std::move(*text);
  if (auto s = (*repo)->Save(r); !s) return std::unexpected(s.error());
  log(fmt::format("qsl: template {} saved (id {})", Quote(trimmed), r.ID));
  return r.ID;
}

Status Service::QSLSetDefaultTemplate(std::int64_t id) const {
  auto repo = Templates();
  if (!repo) return std::unexpected(repo.error());
  return (*repo)->SetDefault(id);
}

Status Service::QSLDeleteTemplate(std::int64_t id) const {
  auto repo = Templates();
  if (!repo) return std::unexpected(repo.error());
  if (auto s = (*repo)->Delete(id); !s) return s;
  return RemoveTemplateDir(QSLDir(), id);
}

Status Service::QSLSavePreview(std::int64_t id, const std::string& pngBase64) const {
  auto bytes = unbase64(pngBase64);
  if (!bytes) return FailWrap("decode preview", bytes.error());
  const std::string dir = TemplateDir(QSLDir(), id);
  if (auto s = files::MkdirAll(dir, 0755); !s) return FailWrap("create template dir", s.error());
  // Written beside under a temporary name and renamed, so a full disk never
  // leaves half a preview standing.
  if (auto s = files::WriteFile((fs::path(dir) / kPreviewName).string(), *bytes, 0644); !s) {
    return FailWrap("write preview", s.error());
  }
  return {};
}

Result<std::string> Service::QSLPreviewDataURL(std::int64_t id) const {
  auto bytes = files::ReadFile((fs::path(TemplateDir(QSLDir(), id)) / kPreviewName).string());
  if (!bytes) {
    if (bytes.error().Is(ErrorKind::NotFound)) return std::string();
    return FailWrap("read preview", bytes.error());
  }
  return "data:image/png;base64," + base64(*bytes);
}

Result<std::string> Service::QSLPhotoDataURL(std::int64_t id, const std::string& ref) const {
  std::string path;
  if (id > 0 && !IsDraftPhoto(ref)) {
    const std::string name = baseName(ref);
    if (name.empty() || name == "." || name == "..") return Failf("read photo: no photo named {}", Quote(ref));
    path = (fs::path(TemplateDir(QSLDir(), id)) / name).string();
  } else if (IsDraftPhoto(ref)) {
    path = ref;
  } else {
    return Failf("photo {} not available without a template id", Quote(ref));
  }
  // Only a plain file of a photo's size is opened, and its first bytes are
  // looked at before the rest is read.
  auto file = files::UserFile::Open("open", path, kMaxPhotoBytes);
  if (!file) return FailWrap("read photo", file.error());
  char head[8] = {};
  const ssize_t n = ::pread(file->fd(), head, sizeof head, 0);
  if (n < 0 || !isJPEGOrPNG(std::string_view(head, static_cast<std::size_t>(n)))) {
    return Failf("read photo: {} is not a JPEG or PNG image", path);
  }
  auto bytes = file->ReadAll();
  if (!bytes) return FailWrap("read photo", bytes.error());
  return "data:" + PhotoMediaType(path) + ";base64," + base64(*bytes);
}

Result<std::string> Service::QSLFlagDataURL(const std::string& code) const {
  if (code.empty()) return std::string();
  auto svg = FlagSVG(code);
  if (!svg) return std::unexpected(svg.error());
  return "data:image/svg+xml;base64," + base64(*svg);
}

Result<std::vector<QSLFontInfo>> Service::QSLFonts() const {
  auto fonts = deps_.fontDirs ? Fonts(deps_.fontDirs()) : Fonts();
  if (!fonts) return std::unexpected(fonts.error());
  std::vector<QSLFontInfo> out;
  out.reserve(fonts->size());
  for (const auto& f : *fonts) out.push_back({f.family, f.kind, f.variable, base64(f.bytes)});
  return out;
}

std::vector<QSLPresetInfo> Service::QSLStylePresets() const {
  std::vector<QSLPresetInfo> out;
  for (const auto& [name, p] : Presets()) {
    QSLPresetInfo info{p.name, p.label, {p.allowed.begin(), p.allowed.end()}, nlohmann::ordered_json::object()};
    std::sort(info.params.begin(), info.params.end());
    // The built-in defaults are finite numbers, so they always encode.
    if (auto text = EncodeStyleParams(p.defaults)) info.defaults = nlohmann::ordered_json::parse(*text);
    out.push_back(std::move(info));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

Result<std::string> Service::QSLResolvePreview(const std::string& json, bool asPlaced) const {
  auto doc = Parse(json);
  if (!doc) return std::unexpected(doc.error());
  auto vars = qslVars(ExampleQSO());
  if (!vars) return std::unexpected(vars.error());
  const auto fill = asPlaced ? Fill : Resolve;
  return encodeRenderModel(fill(*doc, vars->vars, vars->country, vars->flag));
}

Result<std::int64_t> Service::QSLDefaultTemplateID() const {
  auto repo = Templates();
  if (!repo) return std::unexpected(repo.error());
  auto store = profiles();
  if (!store) return Fail("no active profile: db not initialized");
  auto active = store->Active();
  if (!active) return FailWrap("no active profile", active.error());
  auto chosen = (*repo)->DefaultFor(active->id);
  if (!chosen) return std::int64_t{0};
  return chosen->ID;
}

void Service::RegisterOperations(bridge::OperationTable& table) {
  using bridge::Absent;
  table.Add("QSLPickPhotos", [this] { return QSLPickPhotos(); });
  table.Add("QSLGenerateProposals", [this](std::vector<std::string> paths) { return QSLGenerateProposals(paths); });
  table.Add("QSLListTemplates", [this] { return QSLListTemplates(); });
  table.Add("QSLGetTemplate", [this](std::int64_t id) { return QSLGetTemplate(id); });
  // A save without its document would store blanks over a design.
  table.Add(
      "QSLSaveTemplate",
      [this](std::int64_t id, std::string name, std::string json, bool bind) {
        return QSLSaveTemplate(id, name, json, bind);
      },
      Absent::Refused);
  table.Add("QSLSetDefaultTemplate", [this](std::int64_t id) { return QSLSetDefaultTemplate(id); });
  table.Add("QSLDeleteTemplate", [this](std::int64_t id) { return QSLDeleteTemplate(id); });
  table.Add("QSLSavePreview", [this](std::int64_t id, std::string png) { return QSLSavePreview(id, png); });
  table.Add("QSLPreviewDataURL", [this](std::int64_t id) { return QSLPreviewDataURL(id); });
  table.Add("QSLPhotoDataURL", [this](std::int64_t id, std::string ref) { return QSLPhotoDataURL(id, ref); });
  table.Add("QSLFlagDataURL", [this](std::string code) { return QSLFlagDataURL(code); });
  table.Add("QSLFonts", [this] { return QSLFonts(); });
  table.Add("QSLStylePresets", [this] { return QSLStylePresets(); });
  // Without the flag the card is drawn as it will be sent; the editor asks
  // for the design as placed.
  table.Add("QSLResolvePreview", [this](std::string json, bool asPlaced) { return QSLResolvePreview(json, asPlaced); });
  table.Add("QSLDefaultTemplateID", [this] { return QSLDefaultTemplateID(); });

  table.Add("RenderEQSL", [this](std::int64_t qso, std::int64_t id) { return RenderEQSL(qso, id); });
  table.Add("SendEQSL", [this](std::int64_t qso, std::int64_t id, std::string jpeg) { return SendEQSL(qso, id, jpeg); });
  table.Add("QSLGetEmailTemplates", [this] { return QSLGetEmailTemplates(); });
  table.Add(
      "QSLSaveEmailTemplates", [this](QSLEmailTemplates t) { return QSLSaveEmailTemplates(t); }, Absent::Refused);
}

}  // namespace karvex::qslcard
