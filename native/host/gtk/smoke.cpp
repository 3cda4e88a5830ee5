#include "gtk/smoke.h"

#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

namespace varnok::host {
namespace {

using Json = nlohmann::json;

constexpr const char* smokeProbe = R"JS((() => {
  const post = (kind, text) => window.webkit.messageHandlers.varnokSmoke.postMessage(JSON.stringify({ kind, text: String(text) }));
  addEventListener("error", (e) => {
    const t = e.target;
    post("error", e.message || ("resource failed: " + ((t && (t.src || t.href)) || "?")));
  }, true);
  addEventListener("unhandledrejection", (e) => post("error", "unhandled rejection: " + (e.reason && e.reason.message || e.reason)));
  addEventListener("securitypolicyviolation", (e) => {
    if (!e.blockedURI.includes("varnok-csp-probe")) post("error", "policy violation: " + e.violatedDirective + " " + e.blockedURI);
  });
  const consoleError = console.error.bind(console);
  console.error = (...args) => { post("error", "console: " + args.join(" ")); consoleError(...args); };
  const seen = () => {
    const ready = document.documentElement && document.documentElement.dataset.ready;
    if (ready) { post("ready", ready); return true; }
    return false;
  };
  if (!seen()) {
    const observer = new MutationObserver(() => { if (seen()) observer.disconnect(); });
    observer.observe(document, { attributes: true, subtree: true, attributeFilter: ["data-ready"] });
  }
})();)JS";

// Once the page is ready: commands through the scheme handler (JSON, binary, an async one completed
// from the pool, a refused one) and the security policy as WebKit applies it to our scheme.
constexpr const char* smokeCommands = R"JS((async () => {
  const call = async (name, body, type) => {
    const r = await fetch("/ipc/" + encodeURIComponent(name), { method: "POST", headers: { "Content-Type": type }, body });
    return [r.status, await r.text()];
  };
  const out = {};
  try {
    out.contentName = await call("content_name", JSON.stringify({ uri: "content://x" }), "application/json");
    out.chunk = await call("project_chunk", new Uint8Array([1, 2, 3]), "application/octet-stream");
    out.refused = await call("plugin:fs|remove", "{}", "application/json");
    out.csp = await new Promise((resolve) => {
      document.addEventListener("securitypolicyviolation", (e) => resolve(e.violatedDirective), { once: true });
      fetch("http://127.0.0.1:9/varnok-csp-probe").catch(() => {});
      setTimeout(() => resolve("not blocked"), 5000);
    });
    // A command that reports over a channel: messages come through the page's delivery function,
    // in order, before the command's own answer.
    const progress = [];
    window.__varnokDeliver = (id, message) => { if (id === 77) progress.push(message); };
    const frames = 4096;
    await call("dsp_begin", JSON.stringify({ id: 9, frames, rate: 44100, minHz: 40 }), "application/json");
    const pcm = new Uint8Array(4 + 8 * frames);
    new DataView(pcm.buffer).setUint32(0, 9, true);
    await call("dsp_upload", pcm, "application/octet-stream");
    out.dspRun = await call("dsp_run", JSON.stringify({ id: 9, progress: { channel: 77 } }), "application/json");
    out.progressAtAnswer = progress.at(-1);
    out.progressRises = progress.every((p, i) => i === 0 || p > progress[i - 1]);
    await call("dsp_cancel", JSON.stringify({ id: 9 }), "application/json");
    // Only the page's own notices open, in a window of the host; nothing else opens or navigates.
    for (const href of ["/signalsmith-stretch-license.txt", "https://example.com/", "/index.html"]) {
      const link = Object.assign(document.createElement("a"), { href, target: "_blank", rel: "noopener" });
      document.body.append(link);
      link.click();
      link.remove();
    }
    out.opened = window.open("/fonts/OFL-Barlow.txt") === null ? "refused" : "opened";
    location.assign("https://example.org/elsewhere");
    // The navigation is scheduled for the next task; one command's round trip later the host has
    // decided on it (a page that had navigated away would never report).
    await new Promise((resolve) => setTimeout(resolve, 0));
    out.after = await call("content_name", "{}", "application/json");
  } catch (e) {
    out.failure = String(e);
  }
  window.webkit.messageHandlers.varnokSmoke.postMessage(JSON.stringify({ kind: "commands", text: JSON.stringify(out) }));
})();)JS";

// Every later stage is an async function with the same frame: an `out` record it fills, bounded
// polls of the page's own state (`until`), and one message under its kind when it ends, failed or not.
std::string stage(std::string_view kind, std::string_view body) {
  std::string script = R"JS((async () => {
  const out = {};
  const tick = () => new Promise((resolve) => setTimeout(resolve, 20));
  const until = async (test, seconds) => {
    const end = performance.now() + seconds * 1000;
    while (!test()) {
      if (performance.now() > end) return false;
      await tick();
    }
    return true;
  };
  const statusErrors = () => [...document.querySelectorAll("[data-error]")].map((e) => e.id + ": " + e.textContent);
  try {
)JS";
  script += body;
  script += R"JS(
  } catch (e) {
    out.failure = String(e);
  }
  window.webkit.messageHandlers.varnokSmoke.postMessage(JSON.stringify({ kind: ")JS";
  script += kind;
  script += R"JS(", text: JSON.stringify(out) }));
})();)JS";
  return script;
}

// After the commands: Play is clicked on the page, the demo phrase plays about a second of song
// time on the page's audio graph (the audio element is only a fallback, so landing there is a
// finding), then Play pauses it again.
constexpr std::string_view smokePlayback = R"JS(
    const report = window.varnokStudio;
    const play = document.querySelector("#play");
    out.audioGraph = report.audioGraph;
    out.pausedBefore = report.paused;
    out.playEnabled = !play.disabled;
    const from = report.currentTime;
    play.click();
    out.started = await until(() => !report.paused, 5);
    await until(() => report.paused || report.currentTime - from >= 1, 10);
    out.playingAfter = !report.paused;
    out.contextState = report.contextState;
    out.songSeconds = Math.round((report.currentTime - from) * 1000) / 1000;
    play.click();
    out.pausedAfter = await until(() => report.paused, 5);
    const held = report.currentTime;
    await tick();
    out.heldAfterPause = report.currentTime === held;
    out.statusErrors = statusErrors();
)JS";

// With a scripted open dialog: the bass file button is pressed as a user would, the page picks the
// file through the host, reads it in pieces, transcribes it and shows the line.
constexpr std::string_view smokeImport = R"JS(
    const report = window.varnokStudio;
    const button = document.querySelector(".strip-title[data-file='file']");
    out.enabled = !button.disabled;
    button.click();
    out.started = report.busy;
    out.settled = await until(() => !report.busy, 60);
    out.title = document.querySelector("#source-name").textContent;
    out.notes = report.line.length;
    out.bass = report.tracks.bass;
    out.status = document.querySelector("#import-status").textContent;
    out.timelineNotes = document.querySelectorAll("#timeline-notes > *").length;
    out.statusErrors = statusErrors();
)JS";

// After the import, with the save and open dialogs scripted to one path: the song is saved through
// the host's save service, the studio goes back to the demo, and the project is opened again through
// the host's picker; the line, the bass track and the project's name must come back.
constexpr std::string_view smokeProject = R"JS(
    const report = window.varnokStudio;
    const status = document.querySelector("#project-status");
    const notes = () => JSON.stringify(report.line.map(({ midi, start, end }) => ({ midi, start, end })));
    const saved = notes();
    out.notes = report.line.length;
    const save = document.querySelector("#save-project");
    out.saveEnabled = !save.disabled;
    save.click();
    out.saveStarted = report.saving;
    out.saveSettled = await until(() => !report.saving, 60);
    out.saved = [status.textContent, status.hasAttribute("data-error")];
    report.resetToDemo();
    out.demoShown = notes() !== saved;
    document.querySelector("#load-project").click();
    out.openStarted = report.busy;
    out.openSettled = await until(() => !report.busy, 60);
    out.opened = [status.textContent, status.hasAttribute("data-error")];
    out.sameNotes = notes() === saved;
    out.bass = report.tracks.bass;
    out.projectName = report.projectName;
    out.statusErrors = statusErrors();
)JS";

// With a second scripted answer: a full song is picked, "Separate bass" is pressed, and the run must end
// with the ready notice, a transcribed line, the separated tracks loaded and the bar never going back.
constexpr std::string_view smokeSeparate = R"JS(
    const report = window.varnokStudio;
    document.querySelector(".strip-title[data-file='mix-file']").click();
    out.loaded = await until(() => !report.busy && report.tracks.mix !== null, 60);
    const button = document.querySelector("#separate-bass");
    out.enabled = !button.disabled;
    const clicked = performance.now();
    button.click();
    out.started = report.separation.running;
    out.finished = await until(() => !report.separation.running, 120);
    out.seconds = Math.round(performance.now() - clicked) / 1000;
    const status = document.querySelector("#separation-status");
    out.notice = await until(() => status.textContent !== "", 5) && status.textContent;
    out.noticeError = status.hasAttribute("data-error");
    const trail = report.separation.progressTrail;
    out.barRises = trail.every((p, i) => i === 0 || p > trail[i - 1]);
    out.barEnd = trail.at(-1);
    out.notes = report.line.length;
    out.tracks = report.tracks;
    out.mixer = { backing: report.mixer.backing, bass: report.mixer.bass, backingReduced: report.mixer.backingReduced };
    out.timings = report.separation.timings;
)JS";

// After the playback: the detector is switched on with WebKit's mock microphone (a smoke run only),
// the page must go live and receive probe reports, and switching it off must release the stream, the
// context and the worklet.
constexpr std::string_view smokeInput = R"JS(
    const input = window.varnokStudio.input;
    const toggle = document.querySelector("#tuner-toggle");
    toggle.click();
    out.live = await until(() => input.state() === "live", 15);
    out.status = document.querySelector("#input-status").textContent;
    const before = input.timings().length;
    out.reported = await until(() => input.timings().length >= before + 10, 5);
    out.reports = input.timings().length - before;
    out.tuner = [document.querySelector("#tuner-note").textContent, document.querySelector("#tuner-cents").textContent,
      document.querySelector("#tuner .tuner-message").textContent].join("|");
    out.level = document.querySelector("#input-db").textContent;
    toggle.click();
    out.off = input.state() === "off";
    const held = input.counts();
    out.held = held.streams + held.contexts + held.children;
)JS";

constexpr const char* smokeFaults = R"JS(
  setTimeout(() => { throw new Error("provoked page error"); });
  console.error("provoked console error");
  document.body.append(Object.assign(document.createElement("img"), { src: "/provoked-missing.png" }));
)JS";

// The icon as the window manager sees it: the first width of the window's _NET_WM_ICON property.
int windowIconSize(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (!gdk) return 0;
  GdkAtom type = nullptr;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  int width = 0;
  if (gdk_property_get(gdk, gdk_atom_intern_static_string("_NET_WM_ICON"), gdk_atom_intern_static_string("CARDINAL"), 0,
                       1, FALSE, &type, &format, &length, &data) &&
      data && length >= static_cast<gint>(sizeof(long))) {
    width = static_cast<int>(*reinterpret_cast<const long*>(data));  // format 32 arrives as longs
  }
  g_free(data);
  return width;
}

}  // namespace

SmokeHarness::SmokeHarness(const SmokeOptions& options, Clock::time_point started)
    : options_(options), started_(started) {}

SmokeHarness::~SmokeHarness() {
  if (profile_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(profile_, ignored);
}

const std::filesystem::path& SmokeHarness::profileDir() {
  if (profile_.empty()) {
    if (char* dir = g_dir_make_tmp("varnok-smoke-XXXXXX", nullptr)) {
      profile_ = dir;
      g_free(dir);
    }
  }
  return profile_;
}

void SmokeHarness::attach(WebKitWebView* view, GtkWidget* window) {
  view_ = view;
  window_ = window;
}

void SmokeHarness::evaluate(std::string_view script) {
  if (view_) {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

void SmokeHarness::finish() {
  if (reported_) return;
  reported_ = true;
  if (options_.report) options_.report(report_);
  if (window_) gtk_window_close(GTK_WINDOW(window_));
}

void SmokeHarness::onSnapshot(GObject* source, GAsyncResult* result, gpointer self) {
  auto& harness = *static_cast<SmokeHarness*>(self);
  harness.report_.iconSize = windowIconSize(harness.window_);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (surface) {
    harness.report_.screenshotSaved =
        cairo_surface_write_to_png(surface, harness.options_.screenshotPath.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
  } else {
    harness.report_.errors.push_back(std::string("snapshot failed: ") + (error ? error->message : "?"));
    g_clear_error(&error);
  }
  harness.finish();
}

void SmokeHarness::onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto& harness = *static_cast<SmokeHarness*>(self);
  SmokeReport& report = harness.report_;
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  const Json message = Json::parse(text ? text : "", nullptr, false);
  g_free(text);
  if (!message.is_object() || harness.reported_) return;
  const std::string body = message.value("text", "");
  const std::string kind = message.value("kind", "");
  if (kind == "error") {
    report.errors.push_back(body);
    return;
  }
  if (kind == "ready" && report.ready.empty()) {
    report.ready = body;
    report.readyMs = std::chrono::duration<double, std::milli>(Clock::now() - harness.started_).count();
    report.readyEpochMs =
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (body != "true" || harness.options_.readyOnly) return harness.finish();
    if (harness.options_.provokeFaults) harness.evaluate(smokeFaults);
    harness.evaluate(smokeCommands);
    return;
  }
  if (kind == "commands" && report.commands.empty()) {
    report.commands = body;
    harness.evaluate(stage("playback", smokePlayback));
    return;
  }
  // The open dialog was scripted with these paths, in this order, when the window was built.
  const auto afterImport = [&harness] {
    if (harness.options_.separatePath.empty()) harness.evaluate(stage("input", smokeInput));
    else harness.evaluate(stage("separate", smokeSeparate));
  };
  if (kind == "playback" && report.playback.empty()) {
    report.playback = body;
    if (harness.options_.pickPath.empty()) return afterImport();
    harness.evaluate(stage("import", smokeImport));
    return;
  }
  if (kind == "import" && report.picked.empty()) {
    report.picked = body;
    harness.evaluate(stage("project", smokeProject));
    return;
  }
  if (kind == "project" && report.project.empty()) {
    report.project = body;
    return afterImport();
  }
  if (kind == "separate" && report.separated.empty()) {
    report.separated = body;
    harness.evaluate(stage("input", smokeInput));
    return;
  }
  if (kind != "input" || !report.input.empty()) return;
  report.input = body;
  if (harness.options_.screenshotPath.empty() || !harness.view_) return harness.finish();
  webkit_web_view_get_snapshot(harness.view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               onSnapshot, &harness);
}

void SmokeHarness::install(WebKitUserContentManager* content) {
  g_signal_connect(content, "script-message-received::varnokSmoke", G_CALLBACK(onMessage), this);
  webkit_user_content_manager_register_script_message_handler(content, "varnokSmoke");
  WebKitUserScript* script =
      webkit_user_script_new(smokeProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                             nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_timeout_add_seconds(
      static_cast<guint>(options_.timeoutSeconds),
      [](gpointer self) -> gboolean {
        auto& harness = *static_cast<SmokeHarness*>(self);
        if (harness.report_.ready.empty()) harness.report_.ready = "timeout";
        harness.finish();
        return G_SOURCE_REMOVE;
      },
      this);
}

}  // namespace varnok::host
