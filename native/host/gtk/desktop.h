#pragma once
// The desktop host: builds the services and the command table, then the GTK window `main` with its
// WebKit view showing the page from the asset table at varnok://localhost/. The only door to GTK
// and WebKit; nothing here names a GTK type, so another web view backend can take its place.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varnok::host {

// What a test of the real window learns. Filled by the window; never part of the product's run.
struct SmokeReport {
  std::string ready;                // the page's data-ready value: "true", "error", or "timeout"
  std::vector<std::string> errors;  // page errors, console errors, policy violations, load failures
  std::vector<std::string> refused; // asset requests answered with anything but 200
  double readyMs = 0;               // from runDesktop's start to the ready signal
  double readyEpochMs = 0;          // wall clock at the ready signal, ms since 1970 (for benchmarks)
  std::vector<std::string> noticeWindows;  // addresses shown in a second, plain window
  std::vector<std::string> blocked;        // navigations and window requests refused
  std::string commands;             // JSON: [status, body] of a few commands sent from the ready page
  std::string playback;             // JSON: what the transport did when Play was pressed, then again
  std::string picked;               // JSON: what a bass file picked through the open dialog became
  std::string separated;            // JSON: a full song picked, separated from the studio, and what it became
  std::string project;              // JSON: that song saved as a project, the demo shown, the project opened
  std::string input;                // JSON: the detector switched on with the mock microphone, then off
  bool screenshotSaved = false;
  int iconSize = 0;                 // width of the icon the window manager was given (0: none)
};

// The file name the smoke run saves its project under (with a space, as players name files).
inline constexpr std::string_view smokeProjectName = "Smoke take.varnok";

struct SmokeOptions {
  std::string screenshotPath;  // PNG of the window once the page is ready
  int timeoutSeconds = 60;
  // Makes the ready page throw, log an error and ask for a missing file, to show the probe sees it.
  bool provokeFaults = false;
  // When set, the open dialog answers with this path and the bass file button is pressed after the
  // playback check, so the file goes the whole way from the host's dialog to notes on screen; then
  // the song is saved as a project in the run's private folder and opened again through the dialogs.
  std::string pickPath;
  // When set, after that a full song is picked with the open dialog answering this path, and
  // "Separate bass" is pressed: the run goes from the host's DSP jobs to a transcribed, playable line.
  std::string separatePath;
  // Closes the window as soon as the page reports ready, checking nothing more (start-up figures).
  bool readyOnly = false;
  std::function<void(const SmokeReport&)> report;  // called once; the window closes right after
};

// Runs until the window closes; the process exit status. When GTK or the web view cannot start it
// writes "VAR-NOK could not start" and the reason to standard error and answers 1.
int runDesktop(int argc, char** argv, const SmokeOptions* smoke = nullptr);

}  // namespace varnok::host
