#include "filters/filters.h"

#include <gtest/gtest.h>

namespace varnok {
namespace {

// A clearly played candidate of a bass track: confident, loud, low-heavy.
NoteCandidate cand(int midi, double start, double end) {
  NoteCandidate c;
  c.midi = midi;
  c.start = start;
  c.end = end;
  c.confidence = 0.95;
  c.rmsDb = -20;
  c.lowDb = -22;
  c.midDb = -35;
  c.coreDb = -24;
  c.attack = 0.9;
  c.octaveSupport = 0.0;
  c.sectionDb = -24;
  return c;
}

AnalysisRecord record(AnalysisSource source, std::vector<NoteCandidate> candidates) {
  AnalysisRecord a;
  a.source = source;
  a.candidates = std::move(candidates);
  a.rmsRef = -20;
  a.lowRef = -22;
  a.coreRef = -24;
  return a;
}

std::vector<int> pitches(const std::vector<Note>& notes) {
  std::vector<int> out;
  for (const Note& n : notes) out.push_back(n.midi);
  return out;
}

TEST(FilterSettings, DefaultsPerSource) {
  EXPECT_EQ(defaultFilterSettings(AnalysisSource::dsp, std::nullopt), (FilterSettings{55, 0.5}));
  EXPECT_EQ(defaultFilterSettings(AnalysisSource::stem, std::nullopt), (FilterSettings{64, 0.15}));
  EXPECT_EQ(defaultFilterSettings(AnalysisSource::stem, 47), (FilterSettings{47, 0.15}));
}

TEST(OctaveFold, CeilingEvidenceAndBlips) {
  struct Case {
    const char* what;
    AnalysisSource source;
    double support;
    int ceiling;
    int want;  // 0 = the candidate disappears from the line
  };
  const Case cases[] = {
      {"above the ceiling, little evidence: dropped", AnalysisSource::stem, 0.05, 50, 0},
      {"above the ceiling, enough evidence: an octave lower", AnalysisSource::stem, 0.08, 50, 43},
      {"dsp needs less evidence", AnalysisSource::dsp, 0.015, 50, 43},
      {"dsp just below it: dropped", AnalysisSource::dsp, 0.0149, 50, 0},
      {"below the ceiling: kept", AnalysisSource::stem, 0.9, 64, 55},
      {"the octave below is itself above the ceiling: dropped", AnalysisSource::stem, 0.9, 42, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto high = cand(55, 1.0, 1.5);
    high.octaveSupport = c.support;
    auto a = record(c.source, {high});
    a.coreRef = -60;  // keep the dsp core checks out of this test
    const auto notes = filterNotes(a, {c.ceiling, 0.0});
    if (c.want == 0) {
      EXPECT_TRUE(notes.empty());
    } else {
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_EQ(notes[0].midi, c.want);
    }
  }
  // A 0.1 s octave blip between two lower neighbours 0.05 s away folds even below the ceiling.
  auto blip = cand(52, 1.05, 1.15);
  blip.octaveSupport = 0.01;
  const auto before = cand(40, 0.5, 1.0), after = cand(40, 1.2, 1.6);
  EXPECT_EQ(foldOctave(blip, &before, &after, 64, AnalysisSource::stem), 40);
  blip.octaveSupport = 0.007;
  EXPECT_EQ(foldOctave(blip, &before, &after, 64, AnalysisSource::stem), 52);
  blip.octaveSupport = 0.01;
  const auto late = cand(40, 1.22, 1.6);
  EXPECT_EQ(foldOctave(blip, &before, &late, 64, AnalysisSource::stem), 52);
  EXPECT_EQ(foldOctave(blip, nullptr, &after, 64, AnalysisSource::stem), 52);
  auto low = cand(35, 0, 1);  // no octave below E1
  low.octaveSupport = 1;
  EXPECT_EQ(foldOctave(low, nullptr, nullptr, 30, AnalysisSource::stem), 35);
}

TEST(KickLike, DspKickHeardInTheBass) {
  auto a = record(AnalysisSource::dsp, {});
  a.kickRef = -10;
  a.kickMidi = 33;
  auto c = cand(34, 1.0, 1.08);
  c.kickDb = -21;  // within 15 dB of the reference
  c.rmsDb = -21;   // about its own level
  EXPECT_TRUE(isKickLike(c, a, 0.5));
  a.candidates = {c};
  EXPECT_TRUE(filterNotes(a, {64, 0.0}).empty());

  struct Case {
    const char* what;
    std::optional<double> kickDb;
    int midi;
    double end;
    bool want;
  };
  const Case cases[] = {
      {"no kick level", std::nullopt, 34, 1.08, false},
      {"kick far below the reference", -26, 34, 1.08, false},
      {"short and dominant", -21, 34, 1.11, true},
      {"0.11 s exactly is short at k = 0", -21, 34, 1.11, true},
      {"away from the kick pitch needs more dominance", -25, 40, 1.08, false},
      {"near the kick pitch gets a bonus", -25, 33, 1.08, true},
      {"long notes are not kicks", -10, 34, 1.5, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto x = cand(k.midi, 1.0, k.end);
    x.kickDb = k.kickDb;
    x.rmsDb = -14;
    EXPECT_EQ(isKickLike(x, a, 0.0), k.want);
  }
  a.kickRef.reset();
  EXPECT_FALSE(isKickLike(c, a, 0.5));
}

TEST(KickLike, ANoteWhoseOwnAttackLeakedIntoTheKickStemIsNoKick) {
  // The separated kick is the percussive part of the low band, so every plucked note's attack leaks into it
  // and a short note on a busy line has a kick level close to its own. A kick heard in the bass sounds at the
  // kick's pitch and low: a note far from that pitch, or (with no kick pitch known) one above the kick's band or
  // whose mids outweigh its low band, is not one.
  struct Case {
    const char* what;
    std::optional<int> kickMidi;
    int midi;
    double lowDb, midDb;
    bool want;
  };
  const Case cases[] = {
      {"no kick pitch, a high note with more mids than low end", std::nullopt, 55, -28, -21, false},
      {"an octave above the kick pitch", 33, 45, -22, -30, false},
      {"no kick pitch, low-heavy but above the kick's band", std::nullopt, 50, -22, -30, false},
      {"no kick pitch, low-heavy: a kick", std::nullopt, 36, -22, -35, true},
      {"at the kick pitch: a kick", 33, 34, -22, -35, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto a = record(AnalysisSource::dsp, {});
    a.kickRef = -18;
    a.kickMidi = k.kickMidi;
    auto c = cand(k.midi, 1.0, 1.12);
    c.rmsDb = -19;
    c.kickDb = -22;
    c.lowDb = k.lowDb;
    c.midDb = k.midDb;
    EXPECT_EQ(isKickLike(c, a, 0.5), k.want);
    a.candidates = {c};
    EXPECT_EQ(filterNotes(a, {64, 0.5}).empty(), k.want);
  }
}

TEST(LevelAcceptance, QuietSectionRuleOnlyWithASectionLevel) {
  // Not strong-and-low (confidence under 0.88), so a quiet section rejects it...
  auto c = cand(40, 1.0, 1.5);
  c.confidence = 0.8;
  c.sectionDb = -60;
  const auto a = record(AnalysisSource::dsp, {c});
  EXPECT_FALSE(passesLevels(c, 40, a, 0.5));
  // ...but a stored record may carry no section level, and then the rule does not apply.
  c.sectionDb.reset();
  EXPECT_TRUE(passesLevels(c, 40, a, 0.5));
}

TEST(LevelAcceptance, HighNotesAreNotJudgedByTheLowEndOfTheirSection) {
  // A passage of G3s leaves the low band (35..150 Hz) nearly empty, so its section level reads as silence;
  // the section level still rejects a quiet low-heavy candidate there.
  auto high = cand(55, 1.0, 1.12);
  high.confidence = 0.92;
  high.lowDb = -29;
  high.midDb = -21;
  high.sectionDb = -120;
  auto low = cand(43, 1.2, 1.3);
  low.confidence = 0.8;
  low.sectionDb = -120;
  auto elsewhere = cand(40, 8.0, 8.5);
  const auto a = record(AnalysisSource::dsp, {high, low, elsewhere});
  EXPECT_TRUE(passesLevels(high, 55, a, 0.5));
  EXPECT_FALSE(passesLevels(low, 43, a, 0.5));
  // The clarity a separated high note keeps beside other instruments of its band is enough at the default
  // simplification, and the slider still asks for more.
  high.confidence = 0.86;
  EXPECT_TRUE(passesLevels(high, 55, a, 0.5));
  EXPECT_FALSE(passesLevels(high, 55, a, 1.0));
  EXPECT_EQ(pitches(filterNotes(a, {64, 0.5})), (std::vector<int>{55, 40}));
}

TEST(MainPass, SamePitchMergesAtTheGapLimit) {
  // Bass track, k = 0.15: merge gap 0.028 + 0.044 · 0.15 = 0.0346 s, re-attack threshold 0.395.
  struct Case {
    const char* what;
    double gap;
    double attack;
    std::size_t notes;
  };
  const Case cases[] = {
      {"0.03 s apart, soft second attack: merged", 0.03, 0.2, 1},
      {"0.03 s apart, attack at the threshold: separate", 0.03, 0.395, 2},
      {"0.04 s apart: separate", 0.04, 0.2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto second = cand(40, 0.5 + c.gap, 1.0);
    second.attack = c.attack;
    second.confidence = 0.75;
    const auto notes = filterNotes(record(AnalysisSource::stem, {cand(40, 0.2, 0.5), second}), {64, 0.15});
    ASSERT_EQ(notes.size(), c.notes);
    EXPECT_DOUBLE_EQ(notes.back().end, 1.0);
  }
}

TEST(MainPass, FinalKeepDependsOnSimplification) {
  auto soft = cand(40, 1.0, 1.15);
  soft.attack = 0.2;
  const auto a = record(AnalysisSource::stem, {soft});
  EXPECT_EQ(filterNotes(a, {64, 0.0}).size(), 1u);
  EXPECT_EQ(filterNotes(a, {64, 0.15}).size(), 1u);
  EXPECT_TRUE(filterNotes(a, {64, 1.0}).empty());  // minimum 0.165 s
  // A short but clearly plucked note survives where a soft one of the same length does not.
  auto shortPluck = cand(40, 1.0, 1.04);
  auto shortSoft = shortPluck;
  shortSoft.attack = 0.3;
  EXPECT_EQ(filterNotes(record(AnalysisSource::stem, {shortPluck}), {64, 0.0}).size(), 1u);
  EXPECT_TRUE(filterNotes(record(AnalysisSource::stem, {shortSoft}), {64, 0.0}).empty());
  // Quiet and unsure candidates never pass.
  auto quiet = cand(40, 1.0, 2.0);
  quiet.rmsDb = -61;
  auto unsure = cand(40, 1.0, 2.0);
  unsure.confidence = 0.6;
  EXPECT_TRUE(filterNotes(record(AnalysisSource::stem, {quiet}), {64, 0.0}).empty());
  EXPECT_TRUE(filterNotes(record(AnalysisSource::stem, {unsure}), {64, 0.15}).empty());
}

TEST(MainPass, DspSlidesAndTails) {
  // k = 0.5: a 0.05 s quieter semitone below right before a long note is the slide into it.
  auto slide = cand(39, 1.0, 1.05);
  slide.rmsDb = -25;
  auto target = cand(40, 1.06, 1.6);
  auto a = record(AnalysisSource::dsp, {slide, target});
  auto notes = filterNotes(a, {64, 0.5});
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].midi, 40);
  EXPECT_DOUBLE_EQ(notes[0].start, 1.06);
  // The semitone tail of a held note continues it.
  auto held = cand(40, 1.0, 1.5);
  auto tail = cand(39, 1.52, 1.8);
  tail.attack = 0.1;
  tail.rmsDb = -24;
  notes = filterNotes(record(AnalysisSource::dsp, {held, tail}), {64, 0.5});
  ASSERT_EQ(pitches(notes), (std::vector<int>{40}));
  EXPECT_DOUBLE_EQ(notes[0].end, 1.8);
  // The same pair in a bass track stays two notes.
  EXPECT_EQ(pitches(filterNotes(record(AnalysisSource::stem, {held, tail}), {64, 0.5})), (std::vector<int>{40, 39}));
}

TEST(SuggestedCeiling, HighestConfidentPitchPlusAWholeTone) {
  const auto a = record(AnalysisSource::stem, {cand(33, 0, 0.4), cand(45, 0.5, 0.9), cand(40, 1.0, 1.4)});
  EXPECT_EQ(suggestMaxMidi(a), 47);  // A2 → B2
  // An unsure high candidate does not raise it; an empty analysis gives the source's default.
  auto unsure = cand(57, 1.5, 1.9);
  unsure.confidence = 0.7;
  auto withUnsure = a;
  withUnsure.candidates.push_back(unsure);
  EXPECT_EQ(suggestMaxMidi(withUnsure), 47);
  EXPECT_EQ(suggestMaxMidi(record(AnalysisSource::stem, {})), 64);
  EXPECT_EQ(suggestMaxMidi(record(AnalysisSource::dsp, {})), 55);
  // Low lines are never limited below E2.
  EXPECT_EQ(suggestMaxMidi(record(AnalysisSource::stem, {cand(28, 0, 1)})), 40);
}

TEST(SuggestedCeiling, ASlapNoteOnItsOwnAttackCountsDespiteItsThump) {
  // The thump an octave below a slap note lowers its clarity under the ceiling's floor and gives it octave
  // support; folded by a ceiling it never raised, the G2 came out as G1.
  auto slap = cand(43, 0.5, 0.65);
  slap.confidence = 0.65;
  slap.attack = 1.0;
  slap.octaveSupport = 0.42;
  const auto a = record(AnalysisSource::stem, {cand(34, 0, 0.45), slap, cand(41, 0.8, 1.2)});
  EXPECT_EQ(suggestMaxMidi(a), 45);
  EXPECT_EQ(pitches(filterNotes(a, defaultFilterSettings(AnalysisSource::stem, suggestMaxMidi(a)))),
            (std::vector<int>{34, 43, 41}));
  // The same run right after a note an octave below it, or without an attack of its own, is that note's overtone.
  auto overtone = slap;
  overtone.midi = 46;
  const auto after = record(AnalysisSource::stem, {cand(34, 0, 0.45), overtone, cand(41, 0.8, 1.2)});
  EXPECT_EQ(suggestMaxMidi(after), 43);
  auto unplucked = slap;
  unplucked.attack = 0.05;
  EXPECT_EQ(suggestMaxMidi(record(AnalysisSource::stem, {cand(34, 0, 0.45), unplucked, cand(41, 0.8, 1.2)})), 43);
}

TEST(SuggestedCeiling, ASeparatedLineIsNotCutBelowItsOwnNotes) {
  // A trace of odd partials (most true notes of a separated bass have one) is no evidence of the octave below.
  auto line = [](double support) {
    std::vector<NoteCandidate> list;
    for (int i = 0; i < 6; ++i) {
      auto c = cand(i % 2 == 0 ? 45 : 47, 0.5 * i, 0.5 * i + 0.4);
      c.octaveSupport = support;
      list.push_back(c);
    }
    return record(AnalysisSource::dsp, list);
  };
  const auto traced = line(0.03);
  EXPECT_EQ(suggestMaxMidi(traced), 49);
  EXPECT_EQ(filterNotes(traced, defaultFilterSettings(AnalysisSource::dsp, suggestMaxMidi(traced))).size(), 6u);
  // Clear evidence still counts them an octave down.
  EXPECT_EQ(suggestMaxMidi(line(0.4)), 40);
}

TEST(Edits, SurviveRefilteringAndCancelOwnInsertions) {
  const std::vector<Note> filtered{{40, 0.0, 1.0}, {43, 1.0, 2.0}, {45, 2.0, 3.0}};
  NoteEdits edits;
  EXPECT_EQ(applyEdits(filtered, edits).size(), 3u);
  recordEdit(edits, filtered[1], std::nullopt);  // delete the middle note
  auto out = applyEdits(filtered, edits);
  EXPECT_EQ(pitches(out), (std::vector<int>{40, 45}));
  // A re-filter that lengthens a neighbour into the deleted span keeps the span empty.
  const std::vector<Note> refiltered{{40, 0.0, 1.4}, {45, 2.0, 3.0}};
  out = applyEdits(refiltered, edits);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_DOUBLE_EQ(out[0].end, 1.0);

  // An insertion over part of a note splits it around the insertion.
  NoteEdits add;
  recordEdit(add, std::nullopt, Note{50, 2.4, 2.6});
  out = applyEdits(filtered, add);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(pitches(out), (std::vector<int>{40, 43, 45, 50, 45}));
  EXPECT_DOUBLE_EQ(out[2].end, 2.4);
  EXPECT_DOUBLE_EQ(out[4].start, 2.6);

  // Editing one's own insertion replaces it and leaves no removal behind.
  recordEdit(add, Note{50, 2.4, 2.6}, Note{52, 2.4, 2.8});
  EXPECT_TRUE(add.removed.empty());
  ASSERT_EQ(add.inserted.size(), 1u);
  EXPECT_EQ(add.inserted[0].midi, 52);
  // Changing a filtered note records the old one as removed and the new one as inserted.
  recordEdit(add, filtered[0], Note{41, 0.0, 1.0});
  EXPECT_EQ(add.removed.size(), 1u);
  out = applyEdits(filtered, add);
  EXPECT_EQ(pitches(out), (std::vector<int>{41, 43, 45, 52, 45}));
}

}  // namespace
}  // namespace varnok
