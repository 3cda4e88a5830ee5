// varnok-smoke SCREENSHOT.png: opens the real window as the desktop host does, waits for the page to
// report ready, presses Play and lets the demo phrase play about a second on the page's audio graph,
// pauses it, switches the detector on with WebKit's mock microphone and off again, saves a screenshot,
// closes the window and prints one JSON line with what it saw.
// Exit status 0 only for a ready page that played, with no page error and no refused asset.
// varnok-smoke SCREENSHOT.png --provoke: the page is made to fail on purpose; exit status 0 only when
// the probe saw each of those faults, so the harness itself is shown to catch them.
// varnok-smoke SCREENSHOT.png --pick BASS.wav: after the playback check the bass file button is
// pressed and the open dialog answers with BASS.wav; exit status 0 also needs its notes on screen,
// and the song saved as a project and opened again with the same notes.
// --separate SONG.wav: then the full-song button is pressed with the dialog answering SONG.wav and
// "Separate bass" is pressed; exit status 0 also needs the separated, transcribed song installed.
// varnok-smoke SCREENSHOT.png --ready-only: the window closes once the page is ready (the start-up
// benchmark); exit status 0 for a ready page with no page error.
#include <algorithm>
#include <initializer_list>
#include <iostream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "gtk/desktop.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: varnok-smoke SCREENSHOT.png\n";
    return 2;
  }
  varnok::host::SmokeReport seen;
  bool reported = false;
  varnok::host::SmokeOptions options;
  options.screenshotPath = argv[1];
  bool provoke = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--provoke") provoke = true;
    else if (arg == "--pick" && i + 1 < argc) options.pickPath = argv[++i];
    else if (arg == "--separate" && i + 1 < argc) options.separatePath = argv[++i];
    else if (arg == "--ready-only") options.readyOnly = true;
  }
  options.provokeFaults = provoke;
  options.timeoutSeconds = (options.pickPath.empty() ? 60 : 150) + (options.separatePath.empty() ? 0 : 180);
  options.report = [&](const varnok::host::SmokeReport& r) {
    seen = r;
    reported = true;
  };
  int gtkArgc = 1;
  const int status = varnok::host::runDesktop(gtkArgc, argv, &options);
  // A stage that did not run reported nothing; a discarded parse would print as invalid JSON.
  const auto parsed = [](const std::string& text) {
    auto value = nlohmann::json::parse(text, nullptr, false);
    return value.is_discarded() ? nlohmann::json() : value;
  };
  std::cout << nlohmann::json{{"exit", status},
                              {"ready", seen.ready},
                              {"readyMs", seen.readyMs},
                              {"readyEpochMs", seen.readyEpochMs},
                              {"errors", seen.errors},
                              {"refused", seen.refused},
                              {"noticeWindows", seen.noticeWindows},
                              {"blocked", seen.blocked},
                              {"commands", parsed(seen.commands)},
                              {"playback", parsed(seen.playback)},
                              {"import", parsed(seen.picked)},
                              {"separate", parsed(seen.separated)},
                              {"project", parsed(seen.project)},
                              {"input", parsed(seen.input)},
                              {"screenshot", seen.screenshotSaved},
                              {"iconSize", seen.iconSize}}
                   .dump()
            << std::endl;
  // What the page must get back through the scheme handler, async completion included.
  const auto expected = nlohmann::json::parse(R"({
    "contentName": [200, "null"],
    "chunk": [400, "No project is being saved"],
    "refused": [400, "command plugin:fs|remove not allowed"],
    "csp": "connect-src",
    "opened": "refused",
    "after": [200, "null"],
    "dspRun": [200, "null"],
    "progressAtAnswer": 100,
    "progressRises": true})");
  const std::vector<std::string> notices{"varnok://localhost/signalsmith-stretch-license.txt",
                                         "varnok://localhost/fonts/OFL-Barlow.txt"};
  // An outside link in a new window, the page itself in a new window, a navigation away.
  std::vector<std::string> blocked{"https://example.com/", "varnok://localhost/index.html",
                                   "https://example.org/elsewhere"};
  std::ranges::sort(blocked);
  std::ranges::sort(seen.blocked);
  // Without a sound device GStreamer's automatic sink settles on a clocked null sink, so the song
  // clock still runs at real speed and playback is checked the same way as with one.
  const auto playback = nlohmann::json::parse(seen.playback, nullptr, false);
  const auto at = [&](const char* key) {
    return playback.is_object() && playback.contains(key) ? playback[key] : nlohmann::json();
  };
  const bool played = std::ranges::all_of(std::initializer_list<const char*>{"audioGraph", "pausedBefore", "playEnabled",
                                                                             "started", "playingAfter", "pausedAfter",
                                                                             "heldAfterPause"},
                                          [&](const char* key) { return at(key) == true; }) &&
                      at("contextState") == "running" && at("songSeconds").is_number() &&
                      at("songSeconds").get<double>() > 0.5 && at("statusErrors") == nlohmann::json::array() &&
                      at("failure").is_null();
  // The mock microphone's tone goes through the real probe and detector; what the tuner reads of a
  // synthetic tone is reported, not judged.
  const auto input = nlohmann::json::parse(seen.input, nullptr, false);
  const auto inputAt = [&](const char* key) {
    return input.is_object() && input.contains(key) ? input[key] : nlohmann::json();
  };
  const bool listened = inputAt("live") == true && inputAt("reported") == true && inputAt("off") == true &&
                        inputAt("held") == 0 && inputAt("failure").is_null();
  if (options.readyOnly) return status == 0 && seen.ready == "true" && seen.errors.empty() ? 0 : 1;
  if (provoke) {
    const auto saw = [&](std::string_view text) {
      return std::ranges::any_of(seen.errors, [&](const std::string& e) { return e.find(text) != std::string::npos; });
    };
    const bool caught = saw("provoked page error") && saw("provoked console error") &&
                        seen.refused == std::vector<std::string>{"varnok://localhost/provoked-missing.png"};
    return status == 0 && caught ? 0 : 1;
  }
  // The picked bass file: a line of notes under its name, drawn on the timeline, with no error shown.
  const auto picked = nlohmann::json::parse(seen.picked, nullptr, false);
  const auto got = [&](const char* key) {
    return picked.is_object() && picked.contains(key) ? picked[key] : nlohmann::json();
  };
  const std::string pickedName = options.pickPath.substr(options.pickPath.find_last_of('/') + 1);
  const bool imported = options.pickPath.empty() ||
                        (got("enabled") == true && got("started") == true && got("settled") == true &&
                         got("title") == pickedName && got("bass") == pickedName && got("notes").is_number() &&
                         got("notes").get<int>() > 0 && got("timelineNotes").is_number() &&
                         got("timelineNotes").get<int>() > 0 && got("status") == "Bass notes ready." &&
                         got("statusErrors") == nlohmann::json::array() && got("failure").is_null());
  // The separated song: the ready notice, a line of notes from the separated bass, the bass-free
  // backing and the kick loaded, the bass muted for playing along, the bar rising to 100.
  const auto separated = nlohmann::json::parse(seen.separated, nullptr, false);
  const auto sep = [&](const char* key) {
    return separated.is_object() && separated.contains(key) ? separated[key] : nlohmann::json();
  };
  const bool split = options.separatePath.empty() ||
                     (sep("loaded") == true && sep("enabled") == true && sep("started") == true && sep("finished") == true &&
                      sep("notice") == "Bass-free backing ready." && sep("noticeError") == false &&
                      sep("barRises") == true && sep("barEnd") == 100 && sep("notes").is_number() &&
                      sep("notes").get<int>() > 0 && sep("tracks").is_object() &&
                      sep("tracks").value("backing", nlohmann::json()) == "no_bass.wav" &&
                      sep("tracks").value("bass", nlohmann::json()) == "bass.wav" &&
                      sep("tracks").value("kick", nlohmann::json()) == true &&
                      sep("mixer") == nlohmann::json{{"backing", false}, {"bass", true}, {"backingReduced", true}} &&
                      sep("failure").is_null());
  // The picked song saved through the save dialog and opened again after the demo replaced it.
  const auto project = nlohmann::json::parse(seen.project, nullptr, false);
  const auto stored = [&](const char* key) {
    return project.is_object() && project.contains(key) ? project[key] : nlohmann::json();
  };
  const std::string projectName(varnok::host::smokeProjectName);
  const bool reopened =
      options.pickPath.empty() ||
      (stored("notes") == got("notes") && stored("saveEnabled") == true && stored("saveStarted") == true &&
       stored("saveSettled") == true &&
       stored("saved") == nlohmann::json::array({"Saved in the selected folder · " + projectName, false}) &&
       stored("demoShown") == true && stored("openStarted") == true && stored("openSettled") == true &&
       stored("opened") == nlohmann::json::array({"Opened · " + projectName, false}) && stored("sameNotes") == true &&
       stored("bass") == pickedName && stored("projectName") == projectName &&
       stored("statusErrors") == nlohmann::json::array() && stored("failure").is_null());
  const bool clean = split && imported && reopened && status == 0 && reported && seen.ready == "true" && seen.errors.empty() && seen.refused.empty() &&
                     seen.screenshotSaved && seen.iconSize > 0 && seen.noticeWindows == notices && seen.blocked == blocked &&
                     nlohmann::json::parse(seen.commands, nullptr, false) == expected && played && listened;
  return clean ? 0 : 1;
}
