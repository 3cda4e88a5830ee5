// Transcription of real recordings with known notes, decoded the way varnok-cli decodes them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "analysis/kick_inspect.h"
#include "analysis/transcribe.h"
#include "audio_file.h"

namespace varnok::cli {
namespace {

std::string fixtures() {
  const char* dir = std::getenv("VARNOK_FIXTURES");
  return dir ? dir : "../shared/fixtures";
}

struct Score {
  std::size_t truth = 0, found = 0, matched = 0;
};

// A true note is matched by a found note of the same pitch whose onset is within 50 ms.
Score score(const std::vector<Note>& found, const nlohmann::json& truth) {
  Score s;
  s.truth = truth.size();
  s.found = found.size();
  for (const auto& t : truth) {
    const int midi = t["midi"];
    const double start = t["start"];
    for (const Note& n : found)
      if (n.midi == midi && std::abs(n.start - start) <= 0.05) {
        ++s.matched;
        break;
      }
  }
  return s;
}

// A fixture song's truth.json and the transcription of its bass.wav as a stem; an empty result after a
// reported failure when either is missing.
struct FixtureRun {
  nlohmann::json truth;
  std::optional<TranscriptionResult> result;
};

FixtureRun transcribeFixtureStem(const std::string& dir) {
  FixtureRun run;
  std::ifstream truthFile(dir + "/truth.json");
  if (!truthFile.good()) {
    ADD_FAILURE() << "missing fixture " << dir;
    return run;
  }
  run.truth = nlohmann::json::parse(truthFile);
  auto decoded = readAudio(dir + "/bass.wav", 8000);
  if (!std::holds_alternative<Audio>(decoded)) {
    ADD_FAILURE() << std::get<std::string>(decoded);
    return run;
  }
  Audio& audio = std::get<Audio>(decoded);
  std::vector<std::span<float>> channels(audio.channels.begin(), audio.channels.end());
  run.result = transcribe({channels, 8000, AnalysisSource::stem, {}});
  if (!run.result) ADD_FAILURE() << "the transcription refused the recording";
  return run;
}

TEST(FixtureTranscription, FingeredBassLine) {
  const std::string dir = fixtures() + "/bass-fingered";
  std::ifstream truthFile(dir + "/truth.json");
  ASSERT_TRUE(truthFile.good()) << "missing fixture " << dir;
  const auto truth = nlohmann::json::parse(truthFile);
  auto decoded = readAudio(dir + "/bass.wav", 8000);
  ASSERT_TRUE(std::holds_alternative<Audio>(decoded)) << std::get<std::string>(decoded);
  Audio& audio = std::get<Audio>(decoded);
  EXPECT_NEAR(audio.duration(), truth["duration"].get<double>(), 0.01);
  std::vector<std::span<float>> channels(audio.channels.begin(), audio.channels.end());
  const auto result = transcribe({channels, 8000, AnalysisSource::stem, {}});
  ASSERT_TRUE(result.has_value());
  const Score s = score(result->notes, truth["notes"]);
  std::printf("bass-fingered: %zu of %zu true notes matched, %zu notes found, bpm %d\n", s.matched, s.truth, s.found,
              result->bpm.value_or(0));
  // Regression guard set from what the engine achieves on this recording: every pitch right and every onset
  // within 50 ms but one, the low notes too (their onsets come from the attack, not the pitch window).
  EXPECT_GE(s.matched * 100, s.truth * 95);
  EXPECT_LE(s.found, s.truth + 2);
  std::size_t samePitch = 0;
  for (std::size_t i = 0; i < std::min(result->notes.size(), truth["notes"].size()); ++i)
    if (result->notes[i].midi == truth["notes"][i]["midi"].get<int>() &&
        std::abs(result->notes[i].start - truth["notes"][i]["start"].get<double>()) <= 0.1)
      ++samePitch;
  EXPECT_GE(samePitch * 100, s.truth * 95);
  ASSERT_TRUE(result->bpm.has_value());
  EXPECT_NEAR(*result->bpm, truth["bpm"].get<int>(), 2);
}

TEST(FixtureTranscription, LegatoSynthLineStartsWherePeriodsChange) {
  // A synth line whose notes glide into each other without an attack: the pitch window read each such note 50 to
  // 60 ms after the previous one gave way; its start is where the signal's period changes.
  const std::string dir = fixtures() + "/dev-songs/openmsx_keep_on_rolling";
  const FixtureRun run = transcribeFixtureStem(dir);
  ASSERT_TRUE(run.result.has_value());
  const Score s = score(run.result->notes, run.truth["notes"]);
  EXPECT_EQ(s.matched, s.truth);
  EXPECT_LE(s.found, s.truth + 1);
}

TEST(FixtureTranscription, SlapLineKeepsNotesWhoseThumpHidesTheirPitch) {
  // Slap notes whose thump drowns the pitch for their first 100 ms, and G2s whose thump an octave below lowers
  // their clarity: placed back at the attack, the unread frames counted as no clarity and the notes were dropped;
  // the G2s, not counted in the register ceiling, were folded to G1. Eleven of its short notes sound a semitone
  // above their written pitch, so no transcription matches those.
  const std::string dir = fixtures() + "/dev-songs/openmsx_slow_neasy_redfarn";
  const FixtureRun run = transcribeFixtureStem(dir);
  ASSERT_TRUE(run.result.has_value());
  const Score s = score(run.result->notes, run.truth["notes"]);
  std::printf("slow_neasy: %zu of %zu true notes matched, %zu notes found\n", s.matched, s.truth, s.found);
  EXPECT_GE(s.matched, s.truth - 11);
  EXPECT_LE(s.found, s.truth + 1);
}

TEST(FixtureKickInspection, KickStemAndMixOfASong) {
  const std::string dir = fixtures() + "/song-acoustic-bass";
  std::ifstream truthFile(dir + "/truth.json");
  ASSERT_TRUE(truthFile.good()) << "missing fixture " << dir;
  const auto truth = nlohmann::json::parse(truthFile);
  const std::vector<double> onsets = truth["kick_onsets"];
  for (const char* name : {"kick.wav", "mix.wav"}) {
    SCOPED_TRACE(name);
    auto decoded = readAudio(dir + "/" + name, 8000);
    ASSERT_TRUE(std::holds_alternative<Audio>(decoded));
    const Audio& audio = std::get<Audio>(decoded);
    std::vector<std::span<const float>> channels(audio.channels.begin(), audio.channels.end());
    const auto result = runKickInspection(channels, 8000, 8000);
    ASSERT_TRUE(result.has_value() && result->kick.has_value());
    std::size_t found = 0;
    for (double onset : onsets)
      for (const KickEvent& hit : result->kick->hits)
        if (std::abs(hit.start - onset) <= 0.03) {
          ++found;
          break;
        }
    std::printf("%s: %zu of %zu kick onsets found, %zu hits, pattern %s, calibration %.2f, bpm %d\n", name, found,
                onsets.size(), result->kick->hits.size(), result->kick->pattern ? "yes" : "no",
                result->kick->calibration, result->bpm.value_or(0));
    if (std::string(name) == "kick.wav") {
      // Regression guard set from what the inspection achieves on the isolated kick.
      EXPECT_GE(found * 100, onsets.size() * 90);
      EXPECT_LE(result->kick->hits.size(), onsets.size() + onsets.size() / 10);
      ASSERT_TRUE(result->bpm.has_value());
      EXPECT_NEAR(*result->bpm, truth["bpm"].get<int>(), 2);
    }
  }
}

}  // namespace
}  // namespace varnok::cli
