#pragma once
// The window's smoke-test harness: a probe injected into the page that reports errors and readiness,
// then a few commands, a second of playback, a picked bass file saved as a project and opened again,
// the detector on WebKit's mock microphone and a screenshot,
// all gathered into a SmokeReport. Only built into a run when a test of the real window asks for it
// (runDesktop's `smoke` options).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <string_view>

#include "gtk/desktop.h"

namespace varnok::host {

class SmokeHarness {
 public:
  using Clock = std::chrono::steady_clock;

  SmokeHarness(const SmokeOptions& options, Clock::time_point started);
  ~SmokeHarness();  // removes the private profile
  SmokeHarness(const SmokeHarness&) = delete;
  SmokeHarness& operator=(const SmokeHarness&) = delete;

  // A private, empty profile folder for this run, made on first use (a test never sees the user's data).
  const std::filesystem::path& profileDir();
  // Registers the probe script, its message handler and the overall time limit.
  void install(WebKitUserContentManager* content);
  // The view the steps run in and the window closed at the end.
  void attach(WebKitWebView* view, GtkWidget* window);
  SmokeReport& report() { return report_; }
  // Hands the report to the test and closes the window; only the first call counts.
  void finish();

 private:
  static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void onSnapshot(GObject* source, GAsyncResult* result, gpointer self);
  void evaluate(std::string_view script);

  const SmokeOptions& options_;
  Clock::time_point started_;
  SmokeReport report_;
  bool reported_ = false;
  std::filesystem::path profile_;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
};

}  // namespace varnok::host
