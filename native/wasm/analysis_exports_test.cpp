/*
 * Exercises the analysis C ABI end to end. Each test first calls an entry with one bad argument at
 * a time and checks the status, then calls it with a synthetic signal and reads the flat double
 * block through Block. Transcription output is cut at its analysis record and passed back into
 * varnok_filter_notes and varnok_suggest_max_midi, which ties the producer's layout to what the
 * consumers accept. A seeded generator keeps the randomized round trip repeatable. Kick
 * inspection, edit recording and applying, and the per-source defaults are checked against fixed
 * numbers.
 */
#include "analysis_exports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "analysis/test_signals.h"
#include "exports.h"

namespace {

// Used below as a rate and as a simplify setting, both of which the entries must refuse.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Takes ownership of a result block and exposes its values.
struct Block {
  // Filled by an entry through &block.raw and left null when the entry refuses; varnok_free passes
  // it to std::free, which accepts null.
  double* raw = nullptr;
  ~Block() { varnok_free(raw); }
  // raw[0] holds the number of values that follow, so this returns raw[1 .. raw[0]]. It needs a
  // non-null raw, so call it only after a varnok_ok.
  std::vector<double> values() const { return {raw + 1, raw + 1 + static_cast<std::size_t>(raw[0])}; }
};

TEST(AnalysisAbi, TranscribeChecksItsInputAndReturnsTheFlatResult) {
  // 16000 floats; the valid call below reads them as one channel of 2 s at 8000 Hz.
  std::vector<float> samples(8000 * 2, 0.0f);
  varnok::testing::addPluck(samples, 8000, 40, 0.2, 1.2);
  double* unused = nullptr;
  // Zero channels; the following calls vary one argument each: three channels, a null sample
  // pointer, a negative length, then bad rates.
  EXPECT_EQ(varnok_transcribe(samples.data(), 0, 8000, 8000, 0, nullptr, 0, 0, &unused), varnok_bad_argument);
  EXPECT_EQ(varnok_transcribe(samples.data(), 3, 100, 8000, 0, nullptr, 0, 0, &unused), varnok_bad_argument);
  EXPECT_EQ(varnok_transcribe(nullptr, 1, 8000, 8000, 0, nullptr, 0, 0, &unused), varnok_bad_argument);
  EXPECT_EQ(varnok_transcribe(samples.data(), 1, -1, 8000, 0, nullptr, 0, 0, &unused), varnok_bad_argument);
  // A zero, NaN or negative rate is refused, and so is 1e9, which is above the accepted range.
  for (double rate : {0.0, nan, 1e9, -8000.0})
    EXPECT_EQ(varnok_transcribe(samples.data(), 1, 8000, rate, 0, nullptr, 0, 0, &unused), varnok_bad_argument);
  // A kick count of one with a null kick pointer.
  EXPECT_EQ(varnok_transcribe(samples.data(), 1, 8000, 8000, 0, nullptr, 1, 100, &unused), varnok_bad_argument);
  EXPECT_EQ(varnok_transcribe(samples.data(), 1, 8000, 8000, 0, nullptr, 0, 0, nullptr), varnok_bad_argument);
  // Refused calls leave the result pointer untouched.
  EXPECT_EQ(unused, nullptr);

  Block block;
  ASSERT_EQ(varnok_transcribe(samples.data(), 1, static_cast<std::int32_t>(samples.size()), 8000, 0, nullptr, 0, 0, &block.raw),
            varnok_ok);
  const auto v = block.values();
  ASSERT_GE(v.size(), 3u);
  EXPECT_TRUE(std::isnan(v[0]));  // no tempo in 2 s
  ASSERT_EQ(v[1], 1);             // one note
  EXPECT_EQ(v[2], 0);             // no kicks
  // v[3] is the first note's midi, the pitch handed to addPluck.
  EXPECT_EQ(v[3], 40);
  // Three leading values (bpm, note count, kick count), plus 3 for the single note and 0 for
  // kicks, put the analysis record at offset 6.
  const std::size_t analysis = 3 + 3;
  EXPECT_EQ(v[analysis], 0);  // stem
  // Offset 4 of the record is kickRef, which is NaN when no kick stem is given.
  EXPECT_TRUE(std::isnan(v[analysis + 4]));
  EXPECT_EQ(v[analysis + 6], 42);  // suggested ceiling
  const auto candidates = static_cast<std::size_t>(v[analysis + 7]);
  // The block ends exactly after the last candidate: 8 header values plus 13 per candidate.
  EXPECT_EQ(v.size(), analysis + varnok_analysis_header + candidates * varnok_candidate_fields);

  // The analysis part goes straight back into the filters.
  const std::vector<double> record(v.begin() + analysis, v.end());
  const auto length = static_cast<std::int32_t>(record.size());
  Block filtered;
  // A ceiling of 64 lies above the note at 40, and 0.15 is the stem default, so the note survives.
  // The result is its count 1 followed by midi, start and end.
  ASSERT_EQ(varnok_filter_notes(record.data(), length, 64, 0.15, &filtered.raw), varnok_ok);
  EXPECT_EQ(filtered.values(), (std::vector<double>{1, v[3], v[4], v[5]}));
  EXPECT_EQ(varnok_suggest_max_midi(record.data(), length), 42);
  // A record one value short no longer matches its candidate count.
  EXPECT_EQ(varnok_suggest_max_midi(record.data(), length - 1), varnok_bad_line);
  auto broken = record;
  // Index 8 is the first candidate's midi, right after the 8 header values, so this relies on the
  // record having at least one candidate.
  broken[varnok_analysis_header] = 99;  // a candidate pitch out of range
  EXPECT_EQ(varnok_suggest_max_midi(broken.data(), length), varnok_bad_line);
  broken = record;
  broken[0] = 2;  // unknown source
  EXPECT_EQ(varnok_filter_notes(broken.data(), length, 64, 0.15, &unused), varnok_bad_line);
  // A NaN simplify is a bad setting, not a bad record, so the status differs from the one above.
  EXPECT_EQ(varnok_filter_notes(record.data(), length, 64, nan, &unused), varnok_bad_argument);
  EXPECT_EQ(varnok_filter_notes(nullptr, 0, 64, 0.5, &unused), varnok_bad_line);
}

// Whatever the transcription entry accepts and answers, the filter entries must take back: over
// generated rates (the whole accepted range, its low end most), lengths, levels up to float's
// largest finite values, with and without a kick stem.
TEST(AnalysisAbi, TheFiltersAcceptEveryRecordTheTranscriptionReturns) {
  // A fixed seed makes every run draw the same rates, lengths and levels.
  std::mt19937 random(19);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int transcribed = 0;
  for (int round = 0; round < 40; ++round) {
    // Every fourth round draws 400–600 Hz and the next round uses 8000 Hz. The other two of each
    // four are log-uniform between 400 and 48000 Hz, so the low end gets the most rounds.
    const double rate = round % 4 == 0 ? 400.0 + 200.0 * unit(random)
                        : round % 4 == 1 ? 8000.0
                                         : std::exp(std::log(400.0) + unit(random) * std::log(48000.0 / 400.0));
    // 0.5 to 2 s worth of frames at the drawn rate.
    const auto length = static_cast<std::int32_t>(rate * (0.5 + 1.5 * unit(random)));
    // 10^-6 up to 10^38, just under float's largest finite value of about 3.4·10^38.
    const float level = static_cast<float>(std::pow(10.0, -6.0 + 44.0 * unit(random)));
    const int channels = 1 + round % 2;
    std::vector<float> samples(static_cast<std::size_t>(length) * channels);
    for (float& v : samples) v = static_cast<float>(level * (unit(random) * 2.0 - 1.0));
    for (int c = 0; c < channels; ++c) {
      std::vector<float> pluck(static_cast<std::size_t>(length), 0.0f);
      // The last argument is 1000 times the level, but no more than 1e30.
      varnok::testing::addPluck(pluck, rate, 33 + round % 20, 0.1, 0.4, std::min(1e30, 1e3 * level));
      // The buffer is planar: channel c occupies [c·length, (c+1)·length).
      for (std::size_t i = 0; i < pluck.size(); ++i) samples[c * pluck.size() + i] += pluck[i];
    }
    // Every third round gets a kick stem of constant level.
    std::vector<float> kick(round % 3 == 0 ? static_cast<std::size_t>(length) : 0, level);
    SCOPED_TRACE(::testing::Message() << "rate " << rate << ", " << length << " frames, level " << level);
    Block block;
    const std::int32_t status =
        varnok_transcribe(samples.data(), channels, length, rate, round % 2, kick.empty() ? nullptr : kick.data(),
                          kick.empty() ? 0 : 1, static_cast<std::int32_t>(kick.size()), &block.raw);
    // Inputs the entry refuses give no record to test, so only accepted rounds count.
    if (status == varnok_bad_argument) continue;  // refused at the entry: nothing to hand on
    ASSERT_EQ(status, varnok_ok);
    ++transcribed;
    const auto v = block.values();
    // The record starts after the 3 leading values, 3 values per note and 2 per kick.
    const std::size_t analysis = 3 + 3 * static_cast<std::size_t>(v[1]) + 2 * static_cast<std::size_t>(v[2]);
    const std::vector<double> record(v.begin() + static_cast<std::ptrdiff_t>(analysis), v.end());
    const auto size = static_cast<std::int32_t>(record.size());
    Block filtered;
    EXPECT_EQ(varnok_filter_notes(record.data(), size, 64, 0.15, &filtered.raw), varnok_ok);
    EXPECT_GE(varnok_suggest_max_midi(record.data(), size), 0);
  }
  // At least 15 of the 40 rounds must reach the filters, so refusals cannot silently empty the
  // test.
  EXPECT_GE(transcribed, 15);
}

TEST(AnalysisAbi, KickInspectionWritesPeaksAndRefusesBadBins) {
  // Three seconds at 8000 Hz, with kicks at 0.5, 1.2 and 2.0 s.
  std::vector<float> samples(8000 * 3, 0.0f);
  for (double t : {0.5, 1.2, 2.0}) varnok::testing::addKick(samples, 8000, t);
  // Prefilled with -1, so any bin left unwritten fails the [0, 1] check below.
  std::vector<float> peaks(1024, -1.0f);
  double* unused = nullptr;
  // Bins requested with a null peak buffer, then 2^30 bins, then a negative length.
  EXPECT_EQ(varnok_inspect_kick(samples.data(), 1, 24000, 8000, 1024, nullptr, &unused), varnok_bad_argument);
  EXPECT_EQ(varnok_inspect_kick(samples.data(), 1, 24000, 8000, 1 << 30, peaks.data(), &unused), varnok_bad_argument);
  EXPECT_EQ(varnok_inspect_kick(samples.data(), 2, -5, 8000, 10, peaks.data(), &unused), varnok_bad_argument);
  Block block;
  ASSERT_EQ(varnok_inspect_kick(samples.data(), 1, 24000, 8000, 1024, peaks.data(), &block.raw), varnok_ok);
  const auto v = block.values();
  ASSERT_EQ(v[0], 1);  // found
  ASSERT_EQ(v[2], 3);  // three hits
  ASSERT_EQ(v[3], 1);  // three alike kicks make a pattern
  // Averaged length (v[8]) and pattern rate (v[9]).
  EXPECT_EQ(v[8], 136);
  EXPECT_EQ(v[9], 1000);
  // 10 scalar fields, 2 per hit, 3 per pattern hit (count at v[7]), then the 136 averaged samples.
  EXPECT_EQ(v.size(), 10u + 2 * 3 + 3 * static_cast<std::size_t>(v[7]) + 136);
  for (float p : peaks) {
    EXPECT_GE(p, 0.0f);
    EXPECT_LE(p, 1.0f);
  }
  std::vector<float> silence(8000, 0.0f);
  Block none;
  // peakBins -1 asks for the inspection alone, so peaks may be null.
  ASSERT_EQ(varnok_inspect_kick(silence.data(), 1, 8000, 8000, -1, nullptr, &none.raw), varnok_ok);
  EXPECT_EQ(none.values()[0], 0);
}

TEST(AnalysisAbi, EditsRoundTrip) {
  // Two ordered notes: 40 over [0, 1) and 43 over [1, 2).
  const std::vector<double> line{40, 0, 1, 43, 1, 2};
  const std::vector<double> removed{43, 1, 2};
  Block applied;
  // Removing the second note leaves only the first, returned as count 1 plus its triple.
  ASSERT_EQ(varnok_apply_edits(line.data(), 2, removed.data(), 1, nullptr, 0, &applied.raw), varnok_ok);
  EXPECT_EQ(applied.values(), (std::vector<double>{1, 40, 0, 1}));
  // Its end comes before its start, so it is not a valid note.
  const std::vector<double> bad{43, 2, 1};
  double* unused = nullptr;
  EXPECT_EQ(varnok_apply_edits(line.data(), 2, bad.data(), 1, nullptr, 0, &unused), varnok_bad_line);
  EXPECT_EQ(varnok_apply_edits(line.data(), -2, nullptr, 0, nullptr, 0, &unused), varnok_bad_line);

  const std::vector<double> inserted{50, 3, 4};
  const std::vector<double> replacement{52, 3, 4};
  Block edited;
  // The inserted note 50 is given as old and 52 as added. The recorded edit comes back as no
  // removals and the replacement 52 as its single insertion.
  ASSERT_EQ(varnok_record_edit(nullptr, 0, inserted.data(), 1, inserted.data(), replacement.data(), &edited.raw), varnok_ok);
  EXPECT_EQ(edited.values(), (std::vector<double>{0, 1, 52, 3, 4}));
  // An invalid old note is refused as a bad line.
  EXPECT_EQ(varnok_record_edit(nullptr, 0, nullptr, 0, bad.data(), nullptr, &unused), varnok_bad_line);

  // No place for the result: refused before anything runs.
  EXPECT_EQ(varnok_apply_edits(line.data(), 2, nullptr, 0, nullptr, 0, nullptr), varnok_bad_argument);
  EXPECT_EQ(varnok_record_edit(nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr), varnok_bad_argument);
  EXPECT_EQ(varnok_filter_notes(nullptr, 0, 64, 0.5, nullptr), varnok_bad_argument);
  std::vector<float> samples(100, 0.0f);
  EXPECT_EQ(varnok_inspect_kick(samples.data(), 1, 100, 8000, -1, nullptr, nullptr), varnok_bad_argument);

  // With no suggestion, dsp gets 55; a stem with a suggestion of 47 returns that suggestion.
  EXPECT_EQ(varnok_default_max_midi(1, -1), 55);
  EXPECT_EQ(varnok_default_max_midi(0, 47), 47);
  EXPECT_EQ(varnok_default_simplify(1), 0.5);
  EXPECT_EQ(varnok_default_simplify(0), 0.15);
}

}  // namespace
