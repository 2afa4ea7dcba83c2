// The desktop window: a frameless GTK 3 window holding one WebKitGTK view.
//
// What the page sees (docs/bridge.md has the full text):
//   - The page is served from the program through the scheme "karvex"
//     (registered secure and CORS-enabled) at karvex://app/index.html, so its
//     origin never changes and its local storage, kept in the data folder,
//     survives restarts. Every file carries the Content-Security-Policy header.
//   - Calls: window.webkit.messageHandlers.karvex.postMessage({id, op, args})
//     returns a promise of {id, result} or {id, error: "text"}; it rejects only
//     for a message that is not such an object.
//   - Events: the shell runs window.__karvexEvent(name, payload) in the page.
//   - The window operations WindowMinimise, WindowToggleMaximise,
//     WindowIsMaximised, WindowStartDrag (with the pointer button last pressed
//     in the view), WindowQuit (asks the before-close hook) and
//     BrowserOpenURL (http and https only, in the desktop's browser) are
//     answered here, on the window's thread; every other operation runs on a
//     worker pool and its answer comes back on the window's thread.
//   - Navigation away from karvex://app/ is refused: the message handler must
//     only ever be reachable by the program's own page.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/shell/calls.h"
#include "platform/shell/page_files.h"
#include "platform/shell/shell.h"
#include "platform/shell/worker_pool.h"

namespace karvex::shell {
namespace {

constexpr char kScheme[] = "karvex";
constexpr std::string_view kPageRoot = "karvex://app/";
constexpr char kPageAddress[] = "karvex://app/index.html";
constexpr char kMessageHandler[] = "karvex";
constexpr std::size_t kWorkers = 8;
// Calls waiting on a frozen shared server hold a thread each for up to its
// time-outs; the pool grows to this so the other calls still answer.
constexpr std::size_t kMaxWorkers = 64;

// ---- Log routing --------------------------------------------------------------
//
// GLib allows one log writer per process, so it is installed once and sends
// to whichever function the running window was given.

std::mutex log_mu;
std::function<void(std::string_view)> log_target;

GLogWriterOutput WriteToolkitLog(GLogLevelFlags level, const GLogField* fields, gsize n_fields, gpointer) {
  const char* domain = nullptr;
  const char* message = nullptr;
  for (gsize i = 0; i < n_fields; ++i) {
    std::string_view key = fields[i].key;
    if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
    if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
  }
  if (g_log_writer_default_would_drop(level, domain)) return G_LOG_WRITER_HANDLED;
  std::function<void(std::string_view)> target;
  {
    std::lock_guard lock(log_mu);
    target = log_target;
  }
  if (!target) return g_log_writer_standard_streams(level, fields, n_fields, nullptr);
  std::string_view kind = (level & G_LOG_LEVEL_ERROR)      ? "error"
                          : (level & G_LOG_LEVEL_CRITICAL) ? "critical"
                          : (level & G_LOG_LEVEL_WARNING)  ? "warning"
                          : (level & G_LOG_LEVEL_MESSAGE)  ? "message"
                                                           : "info";
  target(fmt::format("{} {}: {}", domain ? domain : "glib", kind, message ? message : ""));
  return G_LOG_WRITER_HANDLED;
}

void RouteToolkitLog(const std::function<void(std::string_view)>& target) {
  static std::once_flag installed;
  std::call_once(installed, [] { g_log_set_writer_func(WriteToolkitLog, nullptr, nullptr); });
  std::lock_guard lock(log_mu);
  log_target = target;
}

// ---- Running code on the window's thread ---------------------------------------

using MainTask = std::move_only_function<void()>;

gboolean RunMainTask(gpointer data) {
  (*static_cast<MainTask*>(data))();
  return G_SOURCE_REMOVE;
}

void DeleteMainTask(gpointer data) { delete static_cast<MainTask*>(data); }

// QueueOnMain hands a task to whichever thread iterates the default main
// context: the window's thread. (g_main_context_invoke would run it on a
// worker that happens to win the context between two iterations.)
void QueueOnMain(MainTask task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, RunMainTask, new MainTask(std::move(task)), DeleteMainTask);
}

// A call from the page waiting for its answer. The WebKit objects are
// released on the window's thread, where the reply is sent.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void Return(const std::string& frame) {
    JSCValue* value = jsc_value_new_from_json(context_, frame.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// EmitGate lets the event emitter outlive the window: the sink may still hold
// a copy of the emitter while the shell stops. Touched on the window's thread only.
struct EmitGate {
  WebKitWebView* view = nullptr;
};

std::string_view MediaType(std::string_view content_type) {
  return content_type.substr(0, content_type.find(';'));
}

class GtkShell final : public Window {
 public:
  explicit GtkShell(const Options& options) : options_(options), main_thread_(std::this_thread::get_id()) {}

  Status Run();

  void Show() override {
    OnMain([this] {
      gtk_widget_show(window_);
      gtk_window_present(GTK_WINDOW(window_));
    });
  }
  void Minimise() override { OnMain([this] { gtk_window_iconify(GTK_WINDOW(window_)); }); }
  void Maximise() override { OnMain([this] { gtk_window_maximize(GTK_WINDOW(window_)); }); }
  void Unmaximise() override { OnMain([this] { gtk_window_unmaximize(GTK_WINDOW(window_)); }); }
  void ToggleMaximise() override {
    OnMain([this] {
      if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
        gtk_window_unmaximize(GTK_WINDOW(window_));
      } else {
        gtk_window_maximize(GTK_WINDOW(window_));
      }
    });
  }
  bool IsMaximised() override {
    return Ask<bool>([this] { return gtk_window_is_maximized(GTK_WINDOW(window_)) != FALSE; });
  }
  std::pair<int, int> Position() override {
    return Ask<std::pair<int, int>>([this] {
      int x = 0, y = 0;
      gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
      return std::pair{x, y};
    });
  }
  std::pair<int, int> Size() override {
    return Ask<std::pair<int, int>>([this] {
      int w = 0, h = 0;
      gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
      return std::pair{w, h};
    });
  }
  void SetPosition(int x, int y) override { OnMain([this, x, y] { gtk_window_move(GTK_WINDOW(window_), x, y); }); }
  void SetSize(int width, int height) override {
    OnMain([this, width, height] { gtk_window_resize(GTK_WINDOW(window_), width, height); });
  }
  void SetMinSize(int width, int height) override {
    OnMain([this, width, height] {
      min_ = {width, height};
      ApplySizeLimits();
    });
  }
  void SetMaxSize(int width, int height) override {
    OnMain([this, width, height] {
      max_ = {width, height};
      ApplySizeLimits();
    });
  }
  void SetAlwaysOnTop(bool on) override { OnMain([this, on] { gtk_window_set_keep_above(GTK_WINDOW(window_), on); }); }
  void Quit() override { OnMain([this] { RequestClose(); }); }
  Status OpenURL(const std::string& url) override;
  void StartDrag() override {
    OnMain([this] {
      if (!press_.valid) return;
      gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press_.button),
                                 static_cast<gint>(press_.x_root), static_cast<gint>(press_.y_root), press_.time);
    });
  }

 private:
  struct Press {
    bool valid = false;
    guint button = 0;
    double x_root = 0, y_root = 0;
    guint32 time = 0;
  };

  bool OnMainThread() const { return std::this_thread::get_id() == main_thread_; }

  // OnMain runs a window change on the window's thread: at once when already
  // there, else queued without waiting.
  void OnMain(MainTask task) {
    if (OnMainThread()) {
      task();
      return;
    }
    QueueOnMain([alive = alive_, task = std::move(task)]() mutable {
      if (*alive) task();
    });
  }

  // Ask runs a query on the window's thread and waits for its answer.
  template <class T, class F>
  T Ask(F query) {
    if (OnMainThread()) return query();
    std::promise<T> answer;
    auto future = answer.get_future();
    QueueOnMain([alive = alive_, &answer, &query] { answer.set_value(*alive ? query() : T{}); });
    return future.get();
  }

  void Build();
  void ApplySizeLimits();
  void RequestClose();
  void HandleCall(JSCValue* value, WebKitScriptMessageReply* reply);
  void ServeFile(WebKitURISchemeRequest* request);
  void AttachEvents();

  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean OnCall(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
  static void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer self);
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self);

  const Options& options_;
  const std::thread::id main_thread_;
  // Cleared (on the window's thread) when the shell is gone, so that work
  // queued for the window after that does nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::shared_ptr<EmitGate> gate_ = std::make_shared<EmitGate>();
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::pair<int, int> min_{0, 0};
  std::pair<int, int> max_{0, 0};
  Press press_;
  bool page_loaded_ = false;
  bool closed_ = false;
  WorkerPool pool_{kWorkers, kMaxWorkers};
};

void GtkShell::ApplySizeLimits() {
  GdkGeometry hints{};
  int mask = 0;
  if (min_.first > 0 || min_.second > 0) {
    hints.min_width = min_.first;
    hints.min_height = min_.second;
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (max_.first > 0 && max_.second > 0) {
    hints.max_width = max_.first;
    hints.max_height = max_.second;
    mask |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, static_cast<GdkWindowHints>(mask));
}

void GtkShell::Build() {
  WebKitWebsiteDataManager* data = nullptr;
  if (options_.web_data_dir.empty()) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    std::string cache = options_.web_data_dir + "/cache";
    data = webkit_website_data_manager_new("base-data-directory", options_.web_data_dir.c_str(),
                                           "base-cache-directory", cache.c_str(), nullptr);
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context, kScheme, OnSchemeRequest, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::karvex", G_CALLBACK(OnCall), this);

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_ref_sink(view_);
  g_object_unref(context);
  g_object_unref(content);

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // The error screen's "Copy the details" writes to the clipboard.
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);

  const auto& bg = options_.background;
  GdkRGBA rgba{bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, bg.a == 0 ? 0.0 : 1.0};
  webkit_web_view_set_background_color(view_, &rgba);

  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(OnButtonPress), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(OnButtonRelease), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window_), options_.frameless ? FALSE : TRUE);
  gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
  min_ = {options_.min_width, options_.min_height};
  ApplySizeLimits();
  if (options_.start_maximised) gtk_window_maximize(GTK_WINDOW(window_));

  GtkCssProvider* css = gtk_css_provider_new();
  auto rule = fmt::format("window {{ background-color: rgb({}, {}, {}); }}", bg.r, bg.g, bg.b);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
}

void GtkShell::AttachEvents() {
  if (!options_.events) return;
  gate_->view = view_;
  options_.events->Attach([gate = gate_, alive = alive_](const std::string& name, const Json& payload) {
    // JSON text is a valid script expression.
    auto script = EventScript(name, payload);
    QueueOnMain([gate, alive, script = std::move(script)] {
      if (!*alive || gate->view == nullptr) return;
      webkit_web_view_evaluate_javascript(gate->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
    });
  });
}

Status GtkShell::Run() {
  Build();
  AttachEvents();
  if (options_.startup) options_.startup(*this);
  webkit_web_view_load_uri(view_, kPageAddress);
  if (!options_.start_hidden) Show();

  if (!closed_) gtk_main();  // a quit granted during start-up needs no loop

  closed_ = true;
  if (options_.events) options_.events->Detach();
  gate_->view = nullptr;
  // Operations still running finish; the window's thread keeps answering
  // their queries meanwhile.
  pool_.Stop([] {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  });
  if (options_.shutdown) options_.shutdown();
  *alive_ = false;
  gtk_widget_destroy(window_);
  g_object_unref(view_);
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  return {};
}

void GtkShell::RequestClose() {
  if (closed_) return;
  if (options_.before_close && options_.before_close()) return;
  closed_ = true;
  gtk_widget_hide(window_);
  if (gtk_main_level() > 0) gtk_main_quit();
}

Status GtkShell::OpenURL(const std::string& url) {
  if (!IsWebAddress(url)) return Fail(std::string(kOnlyWebAddresses));
  // The desktop's default handler, started directly (no shell in between).
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "no program for web addresses";
    g_clear_error(&error);
    return Failf("open {}: {}", url, text);
  }
  return {};
}

void GtkShell::HandleCall(JSCValue* value, WebKitScriptMessageReply* reply) {
  char* text = jsc_value_to_json(value, 0);
  auto call = ReadCallFrame(text ? std::string_view(text) : std::string_view("null"));
  g_free(text);
  if (!call) {
    webkit_script_message_reply_return_error_message(reply, call.error().error.c_str());
    return;
  }
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  if (IsWindowOperation(call->op)) {
    if (call->op == "WindowQuit") {
      // Answer first: closing may take the page with it.
      pending->Return(ReplyFrame(call->id, Json(nullptr)));
      QueueOnMain([alive = alive_, this] {
        if (*alive) RequestClose();
      });
      return;
    }
    pending->Return(ReplyFrame(call->id, CallWindowOperation(*this, call->op, call->args)));
    return;
  }
  bool queued = pool_.Submit([this, pending, call = std::move(*call)]() mutable {
    auto frame = ReplyFrame(call.id, Dispatch(*this, options_.operations, call.op, call.args));
    // The reply object is handed over whole, so it is released on the
    // window's thread.
    QueueOnMain([pending = std::move(pending), frame = std::move(frame)]() mutable {
      pending->Return(frame);
      const std::size_t sent = frame.size();
      frame = std::string();
      AfterFrameSent(sent);
    });
  });
  if (!queued) webkit_script_message_reply_return_error_message(reply, "the window is closing");
}

void GtkShell::ServeFile(WebKitURISchemeRequest* request) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string_view> file;
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (uri.starts_with(kPageRoot) && path != nullptr) file = FindPageFile(options_.page_files, path);
  if (!file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string name = path && std::string_view(path) != "/" ? path : "index.html";
  std::string type(ContentType(name));
  GInputStream* stream = g_memory_input_stream_new_from_data(file->data(), static_cast<gssize>(file->size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, std::string(MediaType(type)).c_str());
  // The header list replaces the response's own, so it names the type again.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", ContentSecurityPolicy().c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean GtkShell::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkShell*>(self)->RequestClose();
  return TRUE;  // the shell destroys the window itself once it has stopped
}

gboolean GtkShell::OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  shell->press_ = Press{true, event->button, event->x_root, event->y_root, event->time};
  return FALSE;  // the page gets the press as usual
}

gboolean GtkShell::OnButtonRelease(GtkWidget*, GdkEventButton*, gpointer self) {
  // The page asks for the drag after its mousedown arrives; once the button
  // is up again there is nothing left to drag with.
  static_cast<GtkShell*>(self)->press_.valid = false;
  return FALSE;
}

gboolean GtkShell::OnCall(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                          gpointer self) {
  static_cast<GtkShell*>(self)->HandleCall(value, reply);
  return TRUE;
}

void GtkShell::OnSchemeRequest(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkShell*>(self)->ServeFile(request);
}

void GtkShell::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (event != WEBKIT_LOAD_FINISHED || shell->page_loaded_) return;
  shell->page_loaded_ = true;
  if (shell->options_.dom_ready) shell->options_.dom_ready(*shell);
}

gboolean GtkShell::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  LogLine(shell->options_, fmt::format("window: cannot load {}: {}", uri ? uri : "", error ? error->message : ""));
  return FALSE;
}

gboolean GtkShell::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri != nullptr && std::string_view(uri).starts_with(kPageRoot)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

bool HasDisplayVariable() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace

Status RunWindow(const Options& options) {
  RouteToolkitLog(options.std_log);
  if (!HasDisplayVariable() || !gtk_init_check(nullptr, nullptr)) {
    return Fail("cannot open the display");
  }
  GtkShell shell(options);
  auto result = shell.Run();
  RouteToolkitLog({});  // the given function may not outlive the window
  return result;
}

bool DisplayAvailable() {
  // Without either variable GTK cannot connect, and is not even loaded.
  if (!HasDisplayVariable()) return false;
  return gtk_init_check(nullptr, nullptr) != FALSE;
}

}  // namespace karvex::shell
