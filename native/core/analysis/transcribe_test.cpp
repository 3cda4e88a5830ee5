/*
 * Checks each stage of the bass transcription on synthetic signals from the shared test helpers:
 * stereo-to-mono mixing, bridging of short pitch gaps, splitting pitch runs into notes, dropping
 * kick-like candidates, removing kick bleed from the bass with a kick stem, masking frames around
 * kicks, per-frame section energy and octave support, then whole transcribe() calls. Table tests
 * run each case under SCOPED_TRACE so a failure names its case. Bleed, mask and octave tests work
 * at the half rate of 4000 Hz, where a frame is 40 samples. The end-to-end tests feed 8000 Hz
 * input through run().
 */
#include "analysis/transcribe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "analysis/kick.h"
#include "analysis/test_signals.h"

namespace varnok {
namespace {

using namespace varnok::testing;

// Wraps the owned channel vectors as spans and builds the request; with no kick stem, kickViews
// stays empty. The vectors are taken by non-const reference because the spans are of mutable
// float.
std::optional<TranscriptionResult> run(std::vector<std::vector<float>>& channels, double rate,
                                       AnalysisSource source = AnalysisSource::stem,
                                       std::vector<std::vector<float>>* kick = nullptr) {
  std::vector<std::span<float>> views(channels.begin(), channels.end());
  std::vector<std::span<float>> kickViews;
  if (kick) kickViews.assign(kick->begin(), kick->end());
  return transcribe({views, rate, source, kickViews});
}

TEST(MonoMix, AveragesOnlyCorrelatedChannels) {
  struct Case {
    const char* what;
    std::vector<float> left, right, want;
  };
  // The first case averages sample by sample (1 and 0.8 give 0.9). The other three copy one
  // channel whole: the one with more energy, or the left one on equal energy.
  const Case cases[] = {
      {"correlated: averaged", {1, 0.5f, -1}, {0.8f, 0.4f, -0.6f}, {0.9f, 0.45f, -0.8f}},
      {"uncorrelated: the louder one (right)", {0.1f, 0, -0.1f, 0}, {0, 1, 0, -1}, {0, 1, 0, -1}},
      {"opposite polarity: the louder one (left)", {1, -1}, {-0.5f, 0.5f}, {1, -1}},
      {"equal level, uncorrelated: left wins the tie", {1, 0}, {0, 1}, {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto l = c.left, r = c.right;
    std::vector<std::span<float>> views{l, r};
    const auto mix = monoMix(views);
    ASSERT_EQ(mix.size(), c.want.size());
    for (std::size_t i = 0; i < mix.size(); ++i) EXPECT_NEAR(mix[i], c.want[i], 1e-6);
  }
  // halfRate averages adjacent pairs and keeps an odd last sample alone: {1, 3, 5} gives (1 + 3) /
  // 2 = 2, then 5.
  EXPECT_EQ(halfRate(std::vector<float>{1, 3, 5}), (std::vector<float>{2, 5}));
}

TEST(PitchTrack, GapBridgingRules) {
  struct Case {
    const char* what;
    std::vector<std::int16_t> pitch;
    std::vector<float> energy;  // gate 0.5
    std::vector<float> smoothed;
    std::vector<std::int16_t> want;
  };
  const std::vector<float> loud(9, 1.0f);
  // The cases pin the rules. At most five gap frames are bridged. A frame whose energy sits at the
  // 0.5 gate counts as silent. A gap at the start has nothing to bridge from. A return more than
  // 1.25 times as loud in the smoothed level counts as a new pluck.
  const Case cases[] = {
      {"one frame of another pitch is bridged", {40, 40, 47, 40, 40}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {40, 40, 40, 40, 40}},
      {"an unvoiced frame is bridged", {40, 0, 40}, {1, 1, 1}, {1, 1, 1}, {40, 40, 40}},
      {"a silent frame is never bridged", {40, 0, 40}, {1, 0.5f, 1}, {1, 1, 1}, {40, 0, 40}},
      {"three near frames bridged", {40, 0, 41, 39, 40}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {40, 40, 40, 40, 40}},
      {"two frames two semitones off stay", {40, 42, 42, 40}, {1, 1, 1, 1}, {1, 1, 1, 1}, {40, 42, 42, 40}},
      {"a louder note after the gap is a new pluck", {40, 0, 0, 40}, {1, 1, 1, 1}, {1, 1, 1, 1.3f}, {40, 0, 0, 40}},
      {"1.25 times louder still bridges", {40, 0, 0, 40}, {1, 1, 1, 1}, {1, 1, 1, 1.25f}, {40, 40, 40, 40}},
      {"five unvoiced frames bridged", {40, 0, 0, 0, 0, 0, 40}, {1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1}, {40, 40, 40, 40, 40, 40, 40}},
      {"six are not", {40, 0, 0, 0, 0, 0, 0, 40}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, {40, 0, 0, 0, 0, 0, 0, 40}},
      {"a gap at the first frame is not bridged", {0, 40, 40}, {1, 1, 1}, {1, 1, 1}, {0, 40, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto pitch = c.pitch;
    std::vector<float> clarity(pitch.size(), 0.0f);
    // Frames of the held pitch get a high clarity and all others a low one, so the check below can
    // tell whether bridged frames took over the held pitch's clarity.
    for (std::size_t i = 0; i < pitch.size(); ++i) clarity[i] = pitch[i] == 40 ? 0.9f : 0.1f;
    bridgePitchGaps(pitch, clarity, c.energy, c.smoothed, 0.5);
    EXPECT_EQ(pitch, c.want);
    // Every frame changed to 40 must carry the held pitch's clarity of 0.9, not its own 0.1.
    for (std::size_t i = 0; i < pitch.size(); ++i)
      if (c.pitch[i] != 40 && pitch[i] == 40) {
        EXPECT_FLOAT_EQ(clarity[i], 0.9f);
      }
  }
}

TEST(Segmentation, RunsNeedThreeFramesAndSplitOnReplucks) {
  // Level and attack curves with no dip and no attack, cut to each case's length, so only the
  // pitch decides the runs.
  const std::vector<float> flat(40, 1.0f), calm(40, 0.0f);
  struct Case {
    const char* what;
    std::vector<std::int16_t> pitch;
    std::vector<FrameRun> want;
  };
  // Runs are half-open frame ranges {first, end}. A voiced pitch needs three frames to make one,
  // so {1, 4} covers frames 1 to 3, and a pitch change starts a new run.
  const Case cases[] = {
      {"one frame", {0, 40, 0, 0}, {}},
      {"two frames", {0, 40, 40, 0}, {}},
      {"three frames", {0, 40, 40, 40, 0}, {{1, 4}}},
      {"runs of two pitches", {40, 40, 40, 43, 43, 43, 43}, {{0, 3}, {3, 7}}},
      {"unvoiced runs are no candidates", {0, 0, 0, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t n = c.pitch.size();
    EXPECT_EQ(segmentRuns(c.pitch, std::span(flat).first(n), std::span(calm).first(n)), c.want);
  }

  // One pitch for 30 frames: loud, a dip to 0.2, a fresh attack at frame 15.
  std::vector<std::int16_t> pitch(30, 40);
  std::vector<float> smoothed(30, 1.0f), attack(30, 0.0f);
  for (std::size_t k = 10; k < 15; ++k) smoothed[k] = 0.2f;
  attack[15] = 0.8f;
  // Frames 10 to 14 dip to 0.2 and an attack of 0.8 follows at frame 15, so the single-pitch run
  // splits into {0, 15} and {15, 30}.
  EXPECT_EQ(segmentRuns(pitch, smoothed, attack), (std::vector<FrameRun>{{0, 15}, {15, 30}}));
  // Too early (fewer than 11 frames into the run), too weak an attack, or no real dip: one run.
  auto early = attack;
  // Here the dip is at frames 5 to 8 and the attack at frame 9, too few frames into the run, so it
  // is not split.
  std::vector<float> earlySmoothed(30, 1.0f);
  for (std::size_t k = 5; k < 9; ++k) earlySmoothed[k] = 0.2f;
  early[15] = 0;
  early[9] = 0.8f;
  EXPECT_EQ(segmentRuns(pitch, earlySmoothed, early).size(), 1u);
  auto weak = attack;
  // An attack of 0.5 instead of 0.8 at the same place does not split.
  weak[15] = 0.5f;
  EXPECT_EQ(segmentRuns(pitch, smoothed, weak).size(), 1u);
  auto shallow = smoothed;
  // A dip only down to 0.35 is not deep enough to split.
  for (std::size_t k = 10; k < 15; ++k) shallow[k] = 0.35f;
  EXPECT_EQ(segmentRuns(pitch, shallow, attack).size(), 1u);
}

TEST(KickPostFilter, DropsShortKickCandidatesAndExtendsHeldNotes) {
  auto cand = [](int midi, double start, double end) {
    NoteCandidate c;
    c.midi = midi;
    c.start = start;
    c.end = end;
    return c;
  };
  // Kicks as {start, end} in seconds, each 140 ms long.
  const std::vector<KickEvent> kicks{{1.0, 1.14}, {3.0, 3.14}};
  const std::vector<NoteCandidate> in{
      cand(40, 0.2, 0.9),    // before any kick: kept
      cand(33, 0.97, 1.12),  // starts 30 ms before the kick, short, ends inside: dropped
      cand(40, 1.5, 2.98),   // kept
      cand(40, 3.01, 3.5),   // same pitch, previous reaches the kick: extends it
      cand(45, 3.17, 3.3),   // starts 30 ms after the kick end but lasts past it + 40 ms: kept
  };
  const auto out = kickPostFilter(in, kicks);
  // Five candidates become three: the short one at the first kick is dropped, and the 3.01 s
  // candidate is merged into the 1.5 s one.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_DOUBLE_EQ(out[0].start, 0.2);
  EXPECT_DOUBLE_EQ(out[1].start, 1.5);
  // The merged note keeps its 1.5 s start and takes the 3.5 s end of the candidate it absorbed.
  EXPECT_DOUBLE_EQ(out[1].end, 3.5);
  EXPECT_EQ(out[2].midi, 45);
  // A candidate outside every window, or a list without kicks, is untouched.
  EXPECT_EQ(kickPostFilter(in, {}).size(), in.size());
  // It starts 10 ms before the first kick, yet its length keeps it.
  const std::vector<NoteCandidate> longOne{cand(33, 0.99, 1.2)};  // 0.21 s: a note, not the kick
  EXPECT_EQ(kickPostFilter(longOne, kicks).size(), 1u);
}

// Bleed removal works on the half-rate signals: at A = 4000 a frame is 40 samples and a kick window 520.
constexpr double halfRateA = 4000;

// Sum of squares in double, used to compare how much signal a bleed removal left.
double energyOf(std::span<const float> x) {
  double e = 0;
  for (float v : x) e += static_cast<double>(v) * v;
  return e;
}

// A kick stem with kicks at the given seconds and the bass with a tenth of each kick bleeding into it.
struct BleedScene {
  std::vector<float> bass, kick;
  // Sizes both signals to the duration at the half rate (6 s gives 24000 samples). Every kick goes
  // into the stem at 0.8 and into the bass at 0.08 with the same other arguments, so the bleed is
  // a scaled copy of the stem.
  BleedScene(double seconds, std::initializer_list<double> kicks) {
    bass.assign(static_cast<std::size_t>(std::lround(seconds * halfRateA)), 0.0f);
    kick = bass;
    for (double t : kicks) {
      addKick(kick, halfRateA, t, 0.8, 137.5, 55.0);
      addKick(bass, halfRateA, t, 0.08, 137.5, 55.0);
    }
  }
};

TEST(KickBleed, IsolatedBleedIsSubtractedWithAMatchingStem) {
  // Ten kicks half a second apart, none with a note near it.
  BleedScene scene(6.0, {0.25, 0.75, 1.25, 1.75, 2.25, 2.75, 3.25, 3.75, 4.25, 4.75});
  const double before = energyOf(scene.bass);
  ASSERT_GT(before, 0.0);
  AnalysisRecord record;
  removeKickBleed(scene.bass, scene.kick, halfRateA, record);
  // Removal must leave under 5 % of the bleed energy.
  EXPECT_LT(energyOf(scene.bass), 0.05 * before);
  ASSERT_TRUE(record.kickMidi.has_value());
  EXPECT_NEAR(*record.kickMidi, 33, 1);  // 55 Hz body
}

TEST(KickBleed, AKickFollowedByASoundingNoteIsLeftAlone) {
  // The note starts right after the kick's window ends, so the window itself matches the template
  // perfectly; only the note sounding 120-160 ms after the kick keeps it from being treated.
  BleedScene scene(6.0, {0.25, 0.75, 1.25, 1.75, 2.25, 2.75});
  // The note starts 130 ms after the kick at 1.25 s and runs to 1.55 s: an 82.4 Hz sine at the
  // bleed's level.
  const double noteAt = 1.25 + 0.13;
  const auto first = static_cast<std::size_t>(std::lround(noteAt * halfRateA));
  for (std::size_t i = first; i < static_cast<std::size_t>(std::lround(1.55 * halfRateA)); ++i)
    scene.bass[i] += static_cast<float>(0.08 * std::sin(twoPi * 82.4 * static_cast<double>(i - first) / halfRateA));
  const auto from = static_cast<std::size_t>(std::lround(1.2 * halfRateA));
  const auto to = static_cast<std::size_t>(std::lround(1.6 * halfRateA));
  // Samples from 1.2 s to 1.6 s (4800 to 6400) around that kick, which must come out unchanged.
  const std::vector<float> held(scene.bass.begin() + static_cast<std::ptrdiff_t>(from), scene.bass.begin() + static_cast<std::ptrdiff_t>(to));
  // Energy before 1.2 s, which holds only the kicks at 0.25 s and 0.75 s.
  const double otherBefore = energyOf(std::span(scene.bass).first(from));
  AnalysisRecord record;
  removeKickBleed(scene.bass, scene.kick, halfRateA, record);
  EXPECT_TRUE(std::equal(held.begin(), held.end(), scene.bass.begin() + static_cast<std::ptrdiff_t>(from)));
  EXPECT_LT(energyOf(std::span(scene.bass).first(from)), 0.05 * otherBefore);  // the isolated ones still go
}

TEST(KickBleed, TooFewIsolatedPeaksOrAShortStemLeaveTheBassAlone) {
  struct Case {
    const char* what;
    double seconds;
    std::vector<double> kicks;
    std::size_t stemSamples;  // the kick stem is cut to this length
    bool changed;
    bool kickMidi;
  };
  // Subtraction needs at least three isolated kicks, while two still give the kick pitch. A stem
  // of 800 samples is 20 frames of 40 and is used; 799 is not, which leaves kickMidi unset. A lone
  // kick at 0.03 s is not subtracted.
  const Case cases[] = {
      {"two isolated kicks: pitch only", 3.0, {0.25, 0.75}, 12000, false, true},
      {"three isolated kicks: subtracted", 3.0, {0.25, 0.75, 1.25}, 12000, true, true},
      {"stem of 20 frames is used", 3.0, {0.03}, 800, false, true},
      {"stem under 20 frames is skipped", 3.0, {0.03}, 799, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BleedScene scene(c.seconds, {});
    for (double t : c.kicks) {
      addKick(scene.kick, halfRateA, t, 0.8, 137.5, 55.0);
      addKick(scene.bass, halfRateA, t, 0.08, 137.5, 55.0);
    }
    // Only the kick stem is shortened; the bass keeps its 3 s length.
    scene.kick.resize(c.stemSamples);
    const std::vector<float> original = scene.bass;
    AnalysisRecord record;
    removeKickBleed(scene.bass, scene.kick, halfRateA, record);
    // A change to any bass sample counts as changed.
    EXPECT_EQ(scene.bass != original, c.changed);
    EXPECT_EQ(record.kickMidi.has_value(), c.kickMidi);
  }
}

TEST(KickMask, MarksTheFrameBeforeAndEightAfterALoudKickFrame) {
  struct Case {
    const char* what;
    std::vector<float> kickFrames;
    std::size_t F;
    std::vector<std::size_t> marked;
  };
  // With reference 1.0, a frame marks once it reaches 0.05. One loud frame at 3 marks 2 to 11. A
  // loud frame 0 has no frame before it, so it marks 0 to 8. Marks past F are cut, so frame 5 of 7
  // marks only 4 to 6.
  const Case cases[] = {
      {"one loud frame", {0, 0, 0, 1, 0}, 14, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"5 % of the reference marks, just under does not", {0.05f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.0499f}, 14, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"clipped to the bass frames", {0, 0, 0, 0, 0, 2}, 7, {4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The mask has F entries whatever the length of kickFrames.
    const auto masked = kickMask(c.kickFrames, 1.0, c.F);
    ASSERT_EQ(masked.size(), c.F);
    std::vector<std::size_t> marked;
    for (std::size_t k = 0; k < c.F; ++k)
      if (masked[k]) marked.push_back(k);
    EXPECT_EQ(marked, c.marked);
  }
}

TEST(SectionEnergy, AMaskedFrameLooksNineFramesAhead) {
  // Frame 0 masked with a note still sounding at frame 9; frame 1 masked but the note has died by frame 10;
  // frame 2 unmasked; frame 3 has too little low end. The last frame looks at itself.
  const std::size_t F = 12;
  // Uniform values, then single frames are changed to build each case.
  std::vector<float> energy(F, 1.0f), core(F, 1.0f), low(F, 2.0f), mid(F, 1.0f);
  energy[10] = 0.3f;
  core[9] = 5.0f;
  low[9] = 3.0f;
  low[3] = 0.35f;
  std::vector<bool> masked(F, false);
  // Frame F − 1 is masked too, but has no frame nine ahead, so it reads itself.
  masked[0] = masked[1] = masked[F - 1] = true;
  const auto section = sectionEnergy(energy, core, low, mid, masked);
  ASSERT_EQ(section.size(), F);
  // Frame 0 takes core and low from frame 9: 0.65 × 5 + 0.35 × 3 = 4.3.
  EXPECT_FLOAT_EQ(section[0], 0.65f * 5.0f + 0.35f * 3.0f);
  // Frame 10, nine after frame 1, has energy 0.3, so frame 1 gets zero.
  EXPECT_EQ(section[1], 0.0f);
  // Unmasked frame 2 reads itself: 0.65 × 1 + 0.35 × 2 = 1.35.
  EXPECT_FLOAT_EQ(section[2], 0.65f * 1.0f + 0.35f * 2.0f);
  // Low end of 0.35 at frame 3 gives zero.
  EXPECT_EQ(section[3], 0.0f);
  EXPECT_FLOAT_EQ(section[F - 1], 0.65f * 1.0f + 0.35f * 2.0f);
}

TEST(OctaveSupport, OddMultiplesOfHalfThePitchPointAnOctaveDown) {
  // Windows of the note's half frequency h and its multiples.
  auto tones = [](std::size_t length, double h, std::initializer_list<int> multiples, std::size_t from = 0,
                  std::size_t to = SIZE_MAX) {
    // Sums sines at the given multiples of h, each at amplitude 0.3, over samples [from, to) only;
    // the rest stay zero.
    std::vector<float> x(length, 0.0f);
    for (std::size_t i = from; i < std::min(to, length); ++i)
      for (int m : multiples) x[i] += static_cast<float>(0.3 * std::sin(twoPi * h * m * static_cast<double>(i) / halfRateA));
    return x;
  };
  // h is half the note's frequency, so its odd multiples h and 3h lie between the note's
  // harmonics, while its even multiples are the note's own.
  const double h45 = midiToHz(45) / 2, h40 = midiToHz(40) / 2, h39 = midiToHz(39) / 2;
  struct Case {
    const char* what;
    std::vector<float> B;
    int midi;
    double low, high;
  };
  // Only the centred 560 samples count: the even multiples around them are ignored.
  auto centred = tones(1560, h45, {1, 3}, 500, 1060);
  // The even-multiple tone fills the 500 samples on each side of the centred window.
  const auto outside = tones(1560, h45, {2, 4});
  for (std::size_t i = 0; i < centred.size(); ++i)
    if (i < 500 || i >= 1060) centred[i] = outside[i];
  // Support must fall between low and high for each case. For MIDI 40, h is about 41.2 Hz, a
  // period of about 97 samples at 4000 Hz, so 224 samples hold about 2.3 periods.
  const Case cases[] = {
      {"h and 3h", tones(2000, h45, {1, 3}), 45, 0.97, 1.0},
      {"2h and 4h", tones(2000, h45, {2, 4}), 45, 0.0, 0.03},
      {"the centred window decides", centred, 45, 0.97, 1.0},
      {"E1 (40): the octave below is still in range", tones(2000, h40, {1, 3}), 40, 0.9, 1.0},
      {"Eb1 (39): the octave below is under the lowest string", tones(2000, h39, {1, 3}), 39, 0.0, 0.0},
      {"224 samples hold 2.3 periods of h", tones(224, h40, {1, 3}), 40, 0.5, 1.0},
      {"223 samples do not", tones(223, h40, {1, 3}), 40, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double support = octaveSupport(c.B, 0, c.B.size(), c.midi, halfRateA);
    EXPECT_GE(support, c.low);
    EXPECT_LE(support, c.high);
  }
  const auto x = tones(2000, h45, {1, 3});
  EXPECT_EQ(octaveSupport(x, 800, 800, 45, halfRateA), 0.0);  // empty range
}

TEST(Transcription, PluckedLineBecomesItsNotes) {
  const double rate = 8000;
  struct Played {
    int midi;
    double start, end;
  };
  const std::vector<Played> line{{28, 0.2, 0.7}, {33, 0.8, 1.3}, {40, 1.4, 1.8}, {45, 1.9, 2.4}, {52, 2.5, 2.9}, {43, 3.0, 3.6}};
  // One mono channel of 4 s at 8000 Hz.
  std::vector<std::vector<float>> channels{std::vector<float>(static_cast<std::size_t>(4 * rate), 0.0f)};
  for (const Played& p : line) addPluck(channels[0], rate, p.midi, p.start, p.end);
  const auto result = run(channels, rate);
  ASSERT_TRUE(result.has_value());
  // Exactly one note per pluck, in order, with its start within 50 ms and its end within 60 ms.
  ASSERT_EQ(result->notes.size(), line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(result->notes[i].midi, line[i].midi);
    EXPECT_NEAR(result->notes[i].start, line[i].start, 0.05);
    EXPECT_NEAR(result->notes[i].end, line[i].end, 0.06);
  }
  const AnalysisRecord& a = result->analysis;
  EXPECT_EQ(a.version, 1);
  EXPECT_GT(a.rmsRef, -40);
  EXPECT_FALSE(a.kickRef.has_value());
  EXPECT_EQ(a.suggestedMaxMidi, 54);  // highest confident note E3 + a whole tone
  // Every candidate has a confidence in [0, 1], ends inside the 4 s recording and has no kick
  // level, since no kick stem is given.
  for (const NoteCandidate& c : a.candidates) {
    EXPECT_GE(c.confidence, 0.0);
    EXPECT_LE(c.confidence, 1.0);
    EXPECT_LE(c.end, 4.0);
    EXPECT_FALSE(c.kickDb.has_value());
  }
  EXPECT_TRUE(result->kicks.empty());
}

TEST(Transcription, TheLastCandidateEndsAtTheRecordingsEnd) {
  const double rate = 8000;
  // 1.0055 s: the last 10 ms frame reaches past the last sample.
  std::vector<std::vector<float>> channels{std::vector<float>(8044, 0.0f)};
  // 8044 samples are 100.55 frames of 80 samples, so the last frame overhangs the end.
  addPluck(channels[0], rate, 40, 0.2, 1.0055, 0.5);
  const auto result = run(channels, rate);
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->analysis.candidates.empty());
  // The end is clamped to 8044 / 8000 = 1.0055 s rather than the overhanging frame's end.
  EXPECT_DOUBLE_EQ(result->analysis.candidates.back().end, 8044 / rate);
}

TEST(Transcription, SilenceAndMalformedJobs) {
  // Six seconds of stereo silence with a silent kick stem.
  std::vector<std::vector<float>> silent{std::vector<float>(8000 * 6, 0.0f), std::vector<float>(8000 * 6, 0.0f)};
  std::vector<std::vector<float>> kick{std::vector<float>(8000 * 6, 0.0f)};
  const auto result = run(silent, 8000, AnalysisSource::dsp, &kick);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->notes.empty());
  EXPECT_TRUE(result->kicks.empty());
  EXPECT_FALSE(result->bpm.has_value());
  const AnalysisRecord& a = result->analysis;
  EXPECT_TRUE(a.candidates.empty());
  EXPECT_EQ(a.source, AnalysisSource::dsp);
  // All three references read −120 for silence, and kickRef stays unset even though a kick stem
  // was given.
  EXPECT_DOUBLE_EQ(a.rmsRef, -120);
  EXPECT_DOUBLE_EQ(a.lowRef, -120);
  EXPECT_DOUBLE_EQ(a.coreRef, -120);
  EXPECT_FALSE(a.kickRef.has_value());
  EXPECT_FALSE(a.kickMidi.has_value());
  EXPECT_EQ(a.suggestedMaxMidi, 55);

  // One empty channel is a valid job. Three channels, channels of unequal length, no channels, or
  // a rate that is zero, negative or NaN give no result.
  std::vector<std::vector<float>> empty{std::vector<float>{}};
  EXPECT_TRUE(run(empty, 8000).has_value());
  std::vector<std::vector<float>> three(3, std::vector<float>(100, 0.0f));
  EXPECT_FALSE(run(three, 8000).has_value());
  std::vector<std::vector<float>> unequal{std::vector<float>(100), std::vector<float>(99)};
  EXPECT_FALSE(run(unequal, 8000).has_value());
  std::vector<std::vector<float>> none;
  EXPECT_FALSE(run(none, 8000).has_value());
  std::vector<std::vector<float>> one{std::vector<float>(100)};
  for (double rate : {0.0, -8000.0, std::nan("")}) EXPECT_FALSE(run(one, rate).has_value());
}

TEST(Transcription, KickStemGivesKickLevelsAndTheKickPitch) {
  const double rate = 8000;
  const double seconds = 6;
  // A 6 s bass channel and a kick stem of the same length at 8000 Hz.
  std::vector<std::vector<float>> bass{std::vector<float>(static_cast<std::size_t>(seconds * rate), 0.0f)};
  std::vector<std::vector<float>> kick{std::vector<float>(bass[0].size(), 0.0f)};
  // Eleven kicks, at 0.25 s and every 0.5 s after, each bleeding into the bass at 0.1 against 0.8
  // in the stem.
  for (double t = 0.25; t < 5.5; t += 0.5) {
    addKick(kick[0], rate, t, 0.8, 137.5, 55.0);
    addKick(bass[0], rate, t, 0.1, 137.5, 55.0);  // bleed of the kick into the bass stem
  }
  addPluck(bass[0], rate, 40, 1.1, 2.2);
  addPluck(bass[0], rate, 43, 3.1, 4.2);
  const auto result = run(bass, rate, AnalysisSource::dsp, &kick);
  ASSERT_TRUE(result.has_value());
  const AnalysisRecord& a = result->analysis;
  ASSERT_TRUE(a.kickRef.has_value());
  EXPECT_GT(*a.kickRef, -40);
  ASSERT_TRUE(a.kickMidi.has_value());
  EXPECT_NEAR(*a.kickMidi, 33, 1);
  // With a kick stem, every candidate carries a kick level.
  for (const NoteCandidate& c : a.candidates) EXPECT_TRUE(c.kickDb.has_value());
  std::vector<int> pitches;
  for (const Note& n : result->notes) pitches.push_back(n.midi);
  // The bleed yields no notes; only the two plucks remain.
  EXPECT_EQ(pitches, (std::vector<int>{40, 43}));
}

}  // namespace
}  // namespace varnok
