// The desktop window under a real display (xvfb-run on CI): the page served
// through the program's scheme, a call with its answer, an event, the policy
// blocking inline script, local storage kept across two runs, and the hooks.

#include <gtk/gtk.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/shell/shell.h"
#include "testsupport/testsupport.h"

namespace karvex::shell {
namespace {

using bridge::Json;

// If the policy let the inline script run, it would post a report with the key "inline", which the
// test looks for. app.js comes from the page's own origin, so the same policy lets it load.
constexpr const char* kIndex = R"(<!doctype html>
<html><head><meta charset="utf-8">
<script>window.webkit.messageHandlers.karvex.postMessage({id: 0, op: "Report", args: [{inline: true}]});</script>
<script src="app.js"></script>
</head><body>test page</body></html>)";

// The event callback is set before the first call, so it is in place when the last report makes
// the test send its event. nested(levels) wraps 7 in that many arrays and gives back the error
// text when the call is rejected. The last report carries "echo", the key by which the test knows
// it.
constexpr const char* kScript = R"(
const karvex = window.webkit.messageHandlers.karvex;
const report = (what) => karvex.postMessage({id: 0, op: "Report", args: [what]});
window.__karvexEvent = (name, payload) => report({event: name, payload});
(async () => {
  const echo = await karvex.postMessage({id: 5, op: "Echo", args: ["hi", 73]});
  const failed = await karvex.postMessage({id: 6, op: "Fail", args: []});
  let bad = "resolved";
  try { await karvex.postMessage("not a call"); } catch (e) { bad = "rejected"; }
  const maximised = await karvex.postMessage({id: 7, op: "WindowIsMaximised"});
  const nested = async (levels) => {
    let v = 7;
    for (let i = 0; i < levels; i++) v = [v];
    try { await karvex.postMessage({id: 8, op: "Echo", args: [v]}); return "resolved"; } catch (e) { return String(e && e.message); }
  };
  const deep = await nested(1000);
  // Far deeper than the bridge takes (the web engine's own message copy
  // gives up somewhere below a hundred thousand levels, before the core sees it).
  const deeper = await nested(5000);
  const stored = localStorage.getItem("karvex.test");
  localStorage.setItem("karvex.test", "kept");
  // The engine writes local storage to disk on a timer of its own: give it
  // time before the report that ends the run.
  await new Promise((resolve) => setTimeout(resolve, 1500));
  report({echo, failed, bad, maximised, deep, deeper, stored, origin: location.origin});
})();
)";

PageFiles Fixture() {
  return [](std::string_view path) -> std::optional<std::string_view> {
    if (path == "index.html") return kIndex;
    if (path == "app.js") return kScript;
    return std::nullopt;
  };
}

// The list belongs to the caller and is freed here, but the windows in it do not, so the returned
// pointer holds no reference. When several windows share the title, the last one listed wins.
GtkWindow* FindWindow(const char* title) {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = all; l != nullptr; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    // A window may have no title, and building a string_view from a null pointer is undefined, so
    // the null check must come first.
    if (gtk_window_get_title(w) != nullptr && std::string_view(gtk_window_get_title(w)) == title) found = w;
  }
  g_list_free(all);
  return found;
}

// OneRun runs the window once over the fixture page and collects what the
// page reports; the run ends when the event sent after the first report
// comes back.
struct OneRun {
  std::vector<std::string> hooks;
  std::vector<Json> reports;
  // This and the next two fields start at the opposite of what the test expects, so the test fails
  // if dom_ready never runs or finds no window.
  bool visible_at_dom_ready = true;
  bool decorated = true;
  bool visible_after_show = false;
  Status result;

  // The constructor stays in RunWindow for the whole run. The hooks and operations capture its
  // locals by reference, which holds because those locals outlive that call.
  explicit OneRun(const std::string& web_data_dir) {
    bridge::OperationTable ops;
    bridge::EventSink events;
    Window* window = nullptr;
    ops.Add("Echo", [](Json a, Json b) { return Json::array({a, b}); });
    // The unexpected value becomes the "error" field of the answer, so the page's await resolves
    // with {"id":6,"error":"it failed"} and does not throw.
    ops.Register("Fail", [](const Json&) -> std::expected<Json, std::string> { return std::unexpected("it failed"); });
    ops.Add("Report", [&](Json what) {
      std::lock_guard lock(mu);
      reports.push_back(what);
      // The end of a run is a round trip: the report with "echo" emits the toast, the page's
      // callback reports it back with "event", and that report quits. An "inline" report matches
      // neither branch and is only stored.
      if (what.contains("echo")) {
        events.Emit("toast", Json{{"text", "73"}});
      } else if (what.contains("event")) {
        // The startup hook has set window by now, since it runs before the page that sends reports
        // is loaded.
        window->Quit();
      }
    });

    Options options;
    // The options start maximised by default; turning that off makes false the expected answer to
    // WindowIsMaximised.
    options.start_maximised = false;
    options.web_data_dir = web_data_dir;
    options.operations = &ops;
    options.events = &events;
    options.page_files = Fixture();
    options.std_log = [](std::string_view line) {
      std::fprintf(stderr, "toolkit log: %.*s\n", static_cast<int>(line.size()), line.data());
    };
    options.startup = [&](Window& w) {
      window = &w;
      hooks.push_back("startup");
      // A broken page must fail the test, not hang it.
      g_timeout_add_seconds(
          30, [](gpointer w) { static_cast<Window*>(w)->Quit(); return G_SOURCE_REMOVE; }, &w);
    };
    options.dom_ready = [&](Window& w) {
      hooks.push_back("dom_ready");
      // "Karvex" is the default title in Options, which this run leaves unchanged.
      GtkWindow* gw = FindWindow("Karvex");
      if (gw == nullptr) return;
      visible_at_dom_ready = gtk_widget_get_visible(GTK_WIDGET(gw));
      decorated = gtk_window_get_decorated(gw);
      w.Show();
      visible_after_show = gtk_widget_get_visible(GTK_WIDGET(gw));
    };
    // False lets the close go ahead; true would keep the window open and the run would not end.
    options.before_close = [&] {
      hooks.push_back("before_close");
      return false;
    };
    options.shutdown = [&] { hooks.push_back("shutdown"); };
    result = RunWindow(options);
  }

  // Empty when the run ended before the page's last report, for example through the 30-second
  // timer. It reads without the lock, as it is called after the run is over.
  std::optional<Json> Final() const {
    for (const auto& r : reports) {
      if (r.contains("echo")) return r;
    }
    return std::nullopt;
  }

  // Guards reports while the Report operation appends to it.
  std::mutex mu;
};

TEST(GtkShell, PageCallsEventsPolicyAndStorage) {
  KARVEX_REQUIRE_PEER(DisplayAvailable(), "a display (run under xvfb-run)");
  testing::TempDir dir;
  const std::string web_data = (dir / "webdata").string();

  // The folder is new, so this run must find no stored value; it writes the one that the second
  // run reads.
  OneRun first(web_data);
  ASSERT_TRUE(first.result.has_value()) << first.result.error().text;
  EXPECT_EQ(first.hooks, (std::vector<std::string>{"startup", "dom_ready", "before_close", "shutdown"}));
  // Hidden until Show and without decorations: both follow from the defaults start_hidden and
  // frameless.
  EXPECT_FALSE(first.visible_at_dom_ready);
  EXPECT_TRUE(first.visible_after_show);
  EXPECT_FALSE(first.decorated);

  auto final = first.Final();
  ASSERT_TRUE(final.has_value()) << Json(first.reports).dump();
  EXPECT_EQ((*final)["echo"], Json::parse(R"({"id":5,"result":["hi",73]})"));
  EXPECT_EQ((*final)["failed"], Json::parse(R"({"id":6,"error":"it failed"})"));
  EXPECT_EQ((*final)["bad"], "rejected");
  EXPECT_EQ((*final)["maximised"], Json::parse(R"({"id":7,"result":false})"));
  // 1000 and 5000 levels are both past the limit of 64, and both must come back as the bridge's
  // own error text, not as a crash or a lost answer.
  EXPECT_EQ((*final)["deep"], "bad request: arrays and objects nest deeper than 64 levels");
  EXPECT_EQ((*final)["deeper"], "bad request: arrays and objects nest deeper than 64 levels");
  // getItem gives null for a key that was never set, which arrives here as JSON null.
  EXPECT_EQ((*final)["stored"], nullptr);
  EXPECT_EQ((*final)["origin"], "karvex://app");
  Json event = Json::parse(R"({"event":"toast","payload":{"text":"73"}})");
  EXPECT_NE(std::find(first.reports.begin(), first.reports.end(), event), first.reports.end());
  for (const auto& r : first.reports) EXPECT_FALSE(r.contains("inline")) << "inline script ran";

  // The same origin and data folder on the next start: local storage is back.
  OneRun second(web_data);
  auto again = second.Final();
  ASSERT_TRUE(again.has_value()) << Json(second.reports).dump();
  EXPECT_EQ((*again)["stored"], "kept");
}

}  // namespace
}  // namespace karvex::shell
