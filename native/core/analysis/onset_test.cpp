// Where a note starts and how many notes a sound is: attacks read off the signal rather than off the
// moment the pitch window settles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/test_signals.h"
#include "analysis/transcribe.h"
#include "filters/filters.h"

namespace varnok {
namespace {

using namespace varnok::testing;

constexpr double rate = 8000.0;

// A tone with a few harmonics from `start` to `end` under a plucked envelope; `sub` adds, for the first
// `subSeconds`, a strong component at half the pitch (the thump an acoustic bass's attack carries), and
// `bright` the upper harmonics of a freshly struck synth note that fade within 60 ms; `rise` is the attack time.
struct Tone {
  int midi;
  double start, end;
  double sub = 0.0, subSeconds = 0.0, bright = 0.0, decay = 1.5, rise = 0.004;
};

std::vector<Note> transcribeTones(std::initializer_list<Tone> tones, double seconds) {
  std::vector<float> x(static_cast<std::size_t>(seconds * rate), 0.0f);
  for (const Tone& tone : tones) {
    const double f = midiToHz(tone.midi);
    const auto first = static_cast<std::size_t>(std::lround(tone.start * rate));
    const auto last = std::min(x.size(), static_cast<std::size_t>(std::lround(tone.end * rate)));
    for (std::size_t i = first; i < last; ++i) {
      const double t = static_cast<double>(i - first) / rate, left = static_cast<double>(last - i) / rate;
      const double envelope = std::min({1.0, t / tone.rise, left / 0.01}) * std::exp(-t * tone.decay);
      double v = std::sin(twoPi * f * t) + 0.5 * std::sin(twoPi * 2 * f * t) + 0.25 * std::sin(twoPi * 3 * f * t);
      if (t < tone.subSeconds) v += tone.sub * std::min(1.0, (tone.subSeconds - t) / 0.015) * std::sin(twoPi * f / 2 * t);
      v += tone.bright * std::exp(-t / 0.03) * (std::sin(twoPi * 5 * f * t) + std::sin(twoPi * 7 * f * t));
      x[i] += static_cast<float>(0.25 * envelope * v);
    }
  }
  std::vector<std::vector<float>> channels{x};
  std::vector<std::span<float>> views(channels.begin(), channels.end());
  const auto result = transcribe({views, rate, AnalysisSource::stem, {}});
  return result ? result->notes : std::vector<Note>{};
}

std::string describe(const std::vector<Note>& notes) {
  std::string s;
  for (const Note& n : notes) s += std::to_string(n.midi) + "@" + std::to_string(n.start) + " ";
  return s;
}

TEST(Onsets, EachNoteStartsAtItsAttackAtItsOwnPitch) {
  struct Case {
    const char* what;
    std::initializer_list<Tone> tones;
    std::vector<std::pair<int, double>> want;  // pitch and onset of every note, in order
  };
  const Case cases[] = {
      {"an attack with a strong sub-octave transient is one note at the upper pitch from the attack",
       {{50, 0.3, 0.7, 2.5, 0.07}, {50, 0.8, 1.2, 2.5, 0.07}},
       {{50, 0.3}, {50, 0.8}}},
      {"a low E1 note struck while the higher one before it still rings starts at its attack, not when the pitch window settles",
       {{40, 0.2, 0.63}, {28, 0.6, 1.2, 0, 0, 0, 1.5, 0.012}, {35, 1.2, 1.63}, {28, 1.6, 2.2, 0, 0, 0, 1.5, 0.012}},
       {{40, 0.2}, {28, 0.6}, {35, 1.2}, {28, 1.6}}},
      {"the same pitch struck again without a gap, barely louder but brighter, is two notes",
       {{43, 0.2, 0.5, 0, 0, 1.2, 0.2}, {43, 0.5, 0.8, 0, 0, 1.2, 0.2}, {43, 0.8, 1.1, 0, 0, 1.2, 0.2}},
       {{43, 0.2}, {43, 0.5}, {43, 0.8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto notes = transcribeTones(c.tones, 2.5);
    if (notes.size() != c.want.size()) {
      ADD_FAILURE() << "want " << c.want.size() << " notes, got " << describe(notes);
      continue;
    }
    for (std::size_t i = 0; i < notes.size(); ++i) {
      EXPECT_EQ(notes[i].midi, c.want[i].first) << describe(notes);
      EXPECT_NEAR(notes[i].start, c.want[i].second, 0.03) << describe(notes);
    }
  }
}

TEST(Onsets, ANoteBelowTheOpenEIsReadAnOctaveUp) {
  // A five-string's low B, a synth bass's C1 and D1: below the instrument's range their frames had no pitch and
  // the notes vanished; like a MIDI file's notes below E1 they are played an octave up.
  for (int midi : {23, 24, 26}) {
    SCOPED_TRACE(midi);
    const auto notes = transcribeTones({{midi, 0.3, 0.8}, {midi, 1.0, 1.5}}, 2.0);
    ASSERT_EQ(notes.size(), 2u) << describe(notes);
    for (std::size_t i = 0; i < notes.size(); ++i) {
      EXPECT_EQ(notes[i].midi, midi + 12) << describe(notes);
      EXPECT_NEAR(notes[i].start, i == 0 ? 0.3 : 1.0, 0.03) << describe(notes);
    }
  }
}

TEST(Onsets, AShortNoteIsNotTakenForTheTransientOfTheGlideAfterIt) {
  // A 60 ms C3 whose last windows already reach into the next note read a semitone up for 40 ms: that short
  // run has no attack of its own, but it is the glide out of the note, not the note's settled pitch.
  const double A = 4000.0;
  const std::size_t hop = 40;
  std::vector<float> B(1200, 0.0f);
  for (std::size_t i = 400; i < 800; ++i)
    B[i] = static_cast<float>(0.5 * std::sin(twoPi * midiToHz(48) * static_cast<double>(i - 400) / A));
  std::vector<std::int16_t> pitch(30, 0);
  std::fill(pitch.begin() + 10, pitch.begin() + 16, std::int16_t{48});
  std::fill(pitch.begin() + 16, pitch.begin() + 20, std::int16_t{49});
  const std::vector<FrameRun> runs{{10, 16}, {16, 20}};
  const auto placed = placeRuns(runs, pitch, AttackEnvelope(B, A), hop, A);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(pitch[placed[0].end - 1], 48);
  EXPECT_NEAR(static_cast<double>(placed[0].onset), 400.0, 20.0);
  EXPECT_EQ(placed[1].first, 16u);
}

TEST(Onsets, ANoteOverAWeakerToneAnOctaveOrATwelfthBelowIsReadAtItsOwnPitch) {
  // A slap note over its low thump, a high note over a body resonance: the mixture repeats only every two or
  // three of the note's periods.
  struct Case {
    const char* what;
    int midi;
    double divisor, level;
  };
  for (const Case c : {Case{"A3 over a tone a twelfth below", 57, 3.0, 0.5}, Case{"E3 over its thump an octave below", 52, 2.0, 0.45}}) {
    SCOPED_TRACE(c.what);
    std::vector<float> x(static_cast<std::size_t>(1.5 * rate), 0.0f);
    const double f = midiToHz(c.midi);
    for (std::size_t i = static_cast<std::size_t>(0.3 * rate); i < static_cast<std::size_t>(1.0 * rate); ++i) {
      const double t = static_cast<double>(i) / rate - 0.3;
      const double envelope = std::min(1.0, t / 0.004) * std::exp(-t * 1.5);
      const double note = std::sin(twoPi * f * t) + 0.5 * std::sin(twoPi * 2 * f * t) + 0.3 * std::sin(twoPi * 3 * f * t);
      x[i] = static_cast<float>(0.25 * envelope * (note + c.level * std::sin(twoPi * f / c.divisor * t)));
    }
    std::vector<std::vector<float>> channels{x};
    std::vector<std::span<float>> views(channels.begin(), channels.end());
    const auto result = transcribe({views, rate, AnalysisSource::stem, {}});
    ASSERT_TRUE(result);
    ASSERT_EQ(result->notes.size(), 1u) << describe(result->notes);
    EXPECT_EQ(result->notes[0].midi, c.midi);
    EXPECT_NEAR(result->notes[0].start, 0.3, 0.03);
  }
}

TEST(Onsets, ASeparatedNoteStruckAgainAtTheSamePitchIsTwoNotes) {
  // A synth G2 struck again without a gap, as a separation returns it: the long frames cross-fade the notes over
  // about 25 ms at an even level and without their bright attacks; only the phase of the new note's oscillator differs.
  struct Case {
    const char* what;
    double cents;                 // the note's detuning from the semitone
    std::vector<double> strikes;  // onsets; the line ends at 1.1 s
    std::vector<double> phases;   // each note's phase against one running oscillator
  };
  const Case cases[] = {
      {"struck again twice", 0.0, {0.3, 0.567, 0.833}, {0.0, 1.2, 2.5}},
      {"struck again on a detuned note", 30.0, {0.3, 0.7}, {0.0, -1.1}},
      {"held and detuned, never struck again", 30.0, {0.3}, {0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double f = midiToHz(43) * std::pow(2.0, c.cents / 1200.0), fade = 0.025;
    std::vector<float> x(static_cast<std::size_t>(1.5 * rate), 0.0f);
    for (std::size_t n = 0; n < c.strikes.size(); ++n) {
      const double from = c.strikes[n], to = n + 1 < c.strikes.size() ? c.strikes[n + 1] : 1.1;
      for (auto i = static_cast<std::size_t>((from - (n > 0 ? fade / 2 : 0)) * rate); i < static_cast<std::size_t>((to + fade / 2) * rate); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double in = n == 0 ? std::min(1.0, (t - from) / 0.004) : std::clamp((t - from + fade / 2) / fade, 0.0, 1.0);
        const double out = std::clamp((to + fade / 2 - t) / fade, 0.0, 1.0);
        const double phase = twoPi * f * t + c.phases[n];
        const double v = std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(3 * phase);
        x[i] += static_cast<float>(0.25 * in * out * v);
      }
    }
    std::vector<std::vector<float>> channels{x};
    std::vector<std::span<float>> views(channels.begin(), channels.end());
    const auto result = transcribe({views, rate, AnalysisSource::dsp, {}});
    ASSERT_TRUE(result);
    ASSERT_EQ(result->notes.size(), c.strikes.size()) << describe(result->notes);
    for (std::size_t n = 0; n < c.strikes.size(); ++n) {
      EXPECT_EQ(result->notes[n].midi, 43) << describe(result->notes);
      EXPECT_NEAR(result->notes[n].start, c.strikes[n], 0.03) << describe(result->notes);
    }
  }
}

TEST(Onsets, AnUnmeasuredSectionLevelDoesNotEmptyTheSeparatedLine) {
  // Every candidate's section level at the floor: the low band never outweighed the mids anywhere.
  AnalysisRecord record;
  record.source = AnalysisSource::dsp;
  record.rmsRef = -20;
  record.lowRef = -24;
  record.coreRef = -26;
  for (int i = 0; i < 6; ++i) {
    NoteCandidate c;
    c.midi = 40 + i;
    c.start = 0.5 * i;
    c.end = c.start + 0.4;
    c.confidence = 0.95;
    c.rmsDb = -20;
    c.lowDb = -24;
    c.midDb = -22;  // not the strong, low kind of note kept even in a quiet section
    c.coreDb = -26;
    c.attack = 0.8;
    c.sectionDb = -120;
    record.candidates.push_back(c);
  }
  EXPECT_EQ(filterNotes(record, defaultFilterSettings(AnalysisSource::dsp, 64)).size(), 6u);
  // One measured section among them: the others really lie in quiet sections and are dropped.
  record.candidates[0].sectionDb = -22;
  EXPECT_EQ(filterNotes(record, defaultFilterSettings(AnalysisSource::dsp, 64)).size(), 1u);
}

}  // namespace
}  // namespace varnok
