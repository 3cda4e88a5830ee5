#include "gtk/desktop.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "assets/assets.h"
#include "config.h"
#include "gtk/file_dialogs.h"
#include "gtk/main_thread.h"
#include "gtk/script_commands.h"
#include "gtk/smoke.h"
#include "permissions.h"
#include "services.h"

namespace varnok::host {
namespace {

using Clock = std::chrono::steady_clock;

// Channel messages reach the page by evaluating its delivery function (web/host/invoke.ts) on the
// main thread. Posting in call order keeps the messages of one channel in order, and ahead of the
// answer of the command that sent them, which is posted the same way afterwards.
class WebViewChannels : public ChannelSink, public std::enable_shared_from_this<WebViewChannels> {
 public:
  void attach(WebKitWebView* view) { view_ = view; }  // main thread only
  void send(std::uint64_t id, const Json& message) override {
    std::string script = "window.__varnokDeliver&&window.__varnokDeliver(" + std::to_string(id) + "," +
                         message.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
    runOnMain([self = shared_from_this(), script = std::move(script)] {
      if (self->view_) {
        webkit_web_view_evaluate_javascript(self->view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      }
    });
  }

 private:
  WebKitWebView* view_ = nullptr;
};

struct Desktop {
  Clock::time_point started;
  // Only when a test of the real window runs it.
  std::unique_ptr<SmokeHarness> smoke;
  std::shared_ptr<GtkFileDialogs> dialogs;
  std::shared_ptr<WebViewChannels> channels;
  std::unique_ptr<HostServices> services;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  bool pageShown = false;
  std::optional<std::string> startFailure;
  // Microphone: asked once per run; requests that arrive while the question is open wait for it.
  std::optional<bool> microphone;
  GtkWidget* microphoneQuestion = nullptr;
  std::vector<WebKitPermissionRequest*> waitingForMicrophone;
};

constexpr const char* noticeWindowTitle = "VAR-NOK";

std::string reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    default: return "Error";
  }
}

void respond(WebKitURISchemeRequest* request, int status, std::string_view contentType, std::string body,
             bool noCache) {
  auto* heap = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reasonOf(status).c_str());
  // WebKit takes the bare MIME type here; the parameters travel in the Content-Type header.
  const std::string mime(contentType.substr(0, contentType.find(';')));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(contentType).c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(config::contentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (noCache) soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The whole request body, or nullopt when reading it failed part-way: a command must never run on a
// cut-off body (a short project chunk would be saved as if it were complete).
std::optional<std::string> readBody(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char buffer[65536];
  gssize n = 0;
  while ((n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr)) > 0)
    body.append(buffer, static_cast<std::size_t>(n));
  g_object_unref(stream);
  if (n < 0) return std::nullopt;
  return body;
}

CommandHeaders headersOf(WebKitURISchemeRequest* request) {
  CommandHeaders out;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
          addEncodedHeader(*static_cast<CommandHeaders*>(data), name, value);
        },
        &out);
  }
  return out;
}

// The path and query of a varnok://localhost/ address, still percent-encoded; nullopt for any other.
std::optional<std::string> targetOf(const char* uri) {
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return std::nullopt;
  std::optional<std::string> target;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  if (scheme && host && std::string_view(scheme) == config::scheme && std::string_view(host) == "localhost" &&
      g_uri_get_port(parsed) == -1 && !g_uri_get_userinfo(parsed)) {
    target = g_uri_get_path(parsed);
    if (target->empty()) target = "/";
    if (const char* query = g_uri_get_query(parsed)) *target += std::string("?") + query;
  }
  g_uri_unref(parsed);
  return target;
}

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto& desktop = *static_cast<Desktop*>(data);
  const auto target = targetOf(webkit_uri_scheme_request_get_uri(request));
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const bool post = method && std::string_view(method) == "POST";
  if (target && post && target->starts_with("/ipc/")) {
    char* name = g_uri_unescape_string(target->substr(5).c_str(), nullptr);
    if (!name) return respond(request, 404, "text/plain; charset=utf-8", "not found", false);
    auto body = readBody(request);
    if (!body) {
      g_free(name);
      return respond(request, 400, "text/plain; charset=utf-8", "The request could not be read", false);
    }
    Command command(name, std::move(*body), headersOf(request));
    g_free(name);
    g_object_ref(request);
    // Sync commands answer inside route(); async ones from a pool thread. Either way the request is
    // finished on the main thread, in the order the answers were posted.
    desktop.services->commands.route(std::move(command), [request](CommandAnswer answer) {
      runOnMain([request, answer = std::move(answer)]() mutable {
        respond(request, answer.status, answer.contentType, std::move(answer.body), true);
        g_object_unref(request);
      });
    });
    return;
  }
  std::optional<ServedAsset> asset;
  if (target && !post) asset = findAsset(*target);
  if (!asset) {
    if (desktop.smoke) desktop.smoke->report().refused.push_back(webkit_uri_scheme_request_get_uri(request));
    return respond(request, 404, "text/plain; charset=utf-8", "not found", false);
  }
  const bool isIndex = asset->path == config::startPage;
  respond(request, 200, asset->mime, std::move(asset->body), isIndex);
}

bool isOwnPage(const char* uri) { return uri && targetOf(uri).has_value(); }

// The page's licence notices: its own .txt files, shown in a plain second window.
bool isNotice(const char* uri) {
  const auto target = targetOf(uri);
  if (!target) return false;
  const auto path = assetPathOf(*target);
  return path && path->ends_with(".txt") && findPacked(webAssets(), *path) != nullptr;
}

gboolean onNoticePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  // A notice window shows its one file and goes nowhere else.
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const char* shown = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "varnok-notice"));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && shown && uri && std::string_view(uri) == shown) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// The page's own background from the first frame: without it the window shows black, then the web
// view's white, for the seconds the web process takes to start.
void paintDark(GtkWidget* window, WebKitWebView* view) {
  static const GdkRGBA background{0x0e / 255.0, 0x07 / 255.0, 0x06 / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &background);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #0e0706; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

gboolean onNoticeKey(GtkWidget* window, GdkEventKey* key, gpointer) {
  // A notice window has no page of its own to close it: Esc and Ctrl+W do.
  const bool control = (key->state & gtk_accelerator_get_default_mod_mask()) == GDK_CONTROL_MASK;
  if (key->keyval == GDK_KEY_Escape || (control && (key->keyval == GDK_KEY_w || key->keyval == GDK_KEY_W))) {
    gtk_widget_destroy(window);
    return TRUE;
  }
  return FALSE;
}

void openNotice(Desktop& desktop, const char* uri) {
  if (desktop.smoke) desktop.smoke->report().noticeWindows.push_back(uri);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), noticeWindowTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), 760, 640);
  gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(desktop.window));
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", desktop.context, nullptr));
  g_object_set_data_full(G_OBJECT(view), "varnok-notice", g_strdup(uri), g_free);
  g_signal_connect(view, "decide-policy", G_CALLBACK(onNoticePolicy), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  paintDark(window, view);
  g_signal_connect(window, "key-press-event", G_CALLBACK(onNoticeKey), nullptr);
  webkit_web_view_load_uri(view, uri);
  gtk_widget_show_all(window);
}

gboolean onPolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto& desktop = *static_cast<Desktop*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && isOwnPage(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Anything else stays out of the window; a notice link opened in a new window gets one of ours.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && isNotice(uri)) {
    openNotice(desktop, uri);
  } else if (desktop.smoke) {
    desktop.smoke->report().blocked.push_back(uri ? uri : "");
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void answerMicrophone(Desktop& desktop, bool allowed) {
  desktop.microphone = allowed;
  for (WebKitPermissionRequest* request : desktop.waitingForMicrophone) {
    allowed ? webkit_permission_request_allow(request) : webkit_permission_request_deny(request);
    g_object_unref(request);
  }
  desktop.waitingForMicrophone.clear();
}

gboolean onPermission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  auto& desktop = *static_cast<Desktop*>(data);
  auto kind = PermissionKind::other;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_audio_device(media) &&
        !webkit_user_media_permission_is_for_video_device(media) &&
        !webkit_user_media_permission_is_for_display_device(media)) {
      kind = PermissionKind::audioCapture;
    }
  }
  // A smoke test has nobody to answer the question; it hears WebKit's mock microphone instead.
  const auto remembered = desktop.smoke ? std::optional(true) : desktop.microphone;
  switch (decidePermission(kind, isOwnPage(webkit_web_view_get_uri(view)), remembered)) {
    case PermissionAnswer::allow: webkit_permission_request_allow(request); return TRUE;
    case PermissionAnswer::deny: webkit_permission_request_deny(request); return TRUE;
    case PermissionAnswer::ask: break;
  }
  desktop.waitingForMicrophone.push_back(WEBKIT_PERMISSION_REQUEST(g_object_ref(request)));
  if (desktop.microphoneQuestion) return TRUE;
  GtkWidget* question = gtk_message_dialog_new(GTK_WINDOW(desktop.window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "%s",
                                               "VAR-NOK chce słuchać Twojego instrumentu przez wejście audio.\n"
                                               "VAR-NOK wants to listen to your instrument through an audio input.");
  gtk_dialog_add_buttons(GTK_DIALOG(question), "Odmów / Deny", GTK_RESPONSE_REJECT, "Zezwól / Allow",
                         GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_title(GTK_WINDOW(question), "VAR-NOK");
  desktop.microphoneQuestion = question;
  g_signal_connect(question, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer d) {
                     auto& desktop = *static_cast<Desktop*>(d);
                     desktop.microphoneQuestion = nullptr;
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                     answerMicrophone(desktop, response == GTK_RESPONSE_ACCEPT);
                   }),
                   &desktop);
  gtk_widget_show(question);
  return TRUE;
}

void setIcon(GtkWindow* window) {
  // X11 drops icons of more than 2^18 values (512 × 512 is just over), so the window gets the 192 one.
  const auto emblem = findAsset("/var-nok-emblem-192.png");
  if (!emblem) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(emblem->body.data()),
                                          emblem->body.size(), nullptr) &&
                  gdk_pixbuf_loader_close(loader, nullptr);
  if (ok) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) {
      gtk_window_set_icon(window, icon);
      gtk_window_set_default_icon(icon);
    }
  }
  g_object_unref(loader);
}

// --- Start-up ------------------------------------------------------------------------------------

WebKitWebContext* createContext(Desktop& desktop) {
  // The page's local storage and IndexedDB persist between runs, under the application's identifier.
  // A smoke test starts from an empty profile of its own.
  std::string data;
  std::string cache;
  if (desktop.smoke) {
    data = (desktop.smoke->profileDir() / "data").string();
    cache = (desktop.smoke->profileDir() / "cache").string();
  } else {
    data = (std::filesystem::path(g_get_user_data_dir()) / config::identifier).string();
    cache = (std::filesystem::path(g_get_user_cache_dir()) / config::identifier).string();
  }
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // webkit2gtk 2.46+ answers fetches to a custom scheme only when it is registered CORS-enabled (the
  // handler is bypassed otherwise); secure, so the page is a secure context (AudioWorklet, getUserMedia).
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  const std::string scheme(config::scheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), onSchemeRequest, &desktop, nullptr);
  return context;
}

WebKitWebView* createView(Desktop& desktop) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (desktop.smoke) desktop.smoke->install(content);
  installScriptCommands(content, desktop.services->commands,
                        [&desktop] { return desktop.view && isOwnPage(webkit_web_view_get_uri(desktop.view)); });
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-media-stream", TRUE, "enable-webaudio", TRUE, "enable-developer-extras", FALSE,
      // Window requests all reach the policy below, which decides; WebKit's popup blocker would drop
      // some before it sees them.
      "javascript-can-open-windows-automatically", TRUE, "enable-back-forward-navigation-gestures", FALSE, nullptr);
  if (desktop.smoke) {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    // Only the smoke run's microphone is WebKit's mock device (a synthetic tone); the product's is real.
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", desktop.context,
                                            "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  g_signal_connect(view, "decide-policy", G_CALLBACK(onPolicy), &desktop);
  g_signal_connect(view, "permission-request", G_CALLBACK(onPermission), &desktop);
  // window.open comes here rather than through the policy: a notice gets the host's plain window,
  // anything else nothing. The page's own window object stays null either way.
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer d) -> GtkWidget* {
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     if (isNotice(uri)) openNotice(*static_cast<Desktop*>(d), uri);
                     return nullptr;
                   }),
                   &desktop);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer d) {
                     auto& desktop = *static_cast<Desktop*>(d);
                     if (event == WEBKIT_LOAD_STARTED) desktop.services->pageLeft();
                     if (event == WEBKIT_LOAD_FINISHED) desktop.pageShown = true;
                   }),
                   &desktop);
  g_signal_connect(view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer d) -> gboolean {
                     auto& desktop = *static_cast<Desktop*>(d);
                     if (desktop.smoke) {
                       desktop.smoke->report().errors.push_back(std::string("load failed: ") + uri + ": " + error->message);
                     }
                     return FALSE;
                   }),
                   &desktop);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer d) {
                     auto& desktop = *static_cast<Desktop*>(d);
                     const std::string why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "the web process crashed"
                                                                                  : "the web process ended";
                     if (!desktop.pageShown) {
                       // The web view never came up: a start failure, not a page error.
                       desktop.startFailure = why;
                       gtk_main_quit();
                       return;
                     }
                     if (desktop.smoke) {
                       desktop.smoke->report().errors.push_back(why);
                       desktop.smoke->finish();
                     }
                   }),
                   &desktop);
  return view;
}

int couldNotStart(std::string_view reason) {
  std::cerr << "VAR-NOK could not start: " << reason << std::endl;
  return 1;
}

}  // namespace

int runDesktop(int argc, char** argv, const SmokeOptions* smoke) {
  Desktop desktop;
  desktop.started = Clock::now();
  if (smoke) desktop.smoke = std::make_unique<SmokeHarness>(*smoke, desktop.started);
  // The services first (plug-ins, state objects, commands), then the window around them.
  desktop.dialogs = std::make_shared<GtkFileDialogs>();
  // The smoke test's dialogs, in the order its stages show them: the bass file's open dialog, then
  // the save dialog and the open dialog of one project in the run's private folder; then the full song
  // to separate.
  if (smoke && !smoke->pickPath.empty()) {
    desktop.dialogs->script(smoke->pickPath);
    const std::string project = (desktop.smoke->profileDir() / smokeProjectName).string();
    desktop.dialogs->script(project);
    desktop.dialogs->script(project);
  }
  if (smoke && !smoke->separatePath.empty()) desktop.dialogs->script(smoke->separatePath);
  desktop.channels = std::make_shared<WebViewChannels>();
  desktop.services = std::make_unique<HostServices>(desktop.dialogs, desktop.channels);

  const std::string identifier(config::identifier);
  g_set_prgname(identifier.c_str());  // the window class the desktop entry names
  g_set_application_name(std::string(config::productName).c_str());
  GError* error = nullptr;
  if (!gtk_init_with_args(&argc, &argv, nullptr, nullptr, nullptr, &error)) {
    const std::string reason = error ? error->message : "GTK could not be initialised";
    g_clear_error(&error);
    return couldNotStart(reason);
  }
  // Drop-down lists and dialogs are GTK's own pop-ups: dark, like the page around them.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

  desktop.context = createContext(desktop);
  desktop.view = createView(desktop);
  if (!desktop.view) return couldNotStart("the web view could not be created");

  desktop.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(desktop.window);
  gtk_window_set_title(window, std::string(config::windowTitle).c_str());
  gtk_window_set_default_size(window, config::windowSize.width, config::windowSize.height);
  GdkGeometry hints{};
  hints.min_width = config::minWindowSize.width;
  hints.min_height = config::minWindowSize.height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  setIcon(window);
  paintDark(desktop.window, desktop.view);
  gtk_container_add(GTK_CONTAINER(desktop.window), GTK_WIDGET(desktop.view));
  g_signal_connect(desktop.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                     auto& desktop = *static_cast<Desktop*>(d);
                     desktop.channels->attach(nullptr);
                     desktop.view = nullptr;
                     if (gtk_main_level() > 0) gtk_main_quit();
                   }),
                   &desktop);
  desktop.dialogs->attach(window);
  desktop.channels->attach(desktop.view);
  if (desktop.smoke) desktop.smoke->attach(desktop.view, desktop.window);

  // Ctrl-C in the terminal of `make run`, or a session ending: leave the loop like a closed window,
  // so a pending save still deletes its temporary file and open files are closed.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer) -> gboolean {
          if (gtk_main_level() > 0) gtk_main_quit();
          return G_SOURCE_CONTINUE;
        },
        nullptr);
  }

  const std::string start = std::string(config::origin) + std::string(config::startPage);
  webkit_web_view_load_uri(desktop.view, start.c_str());
  gtk_widget_show_all(desktop.window);
  gtk_main();

  if (desktop.window && desktop.view) gtk_widget_destroy(desktop.window);
  g_object_unref(desktop.context);
  if (desktop.startFailure) return couldNotStart(*desktop.startFailure);
  return 0;
}

}  // namespace varnok::host
