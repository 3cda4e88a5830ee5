// The C ABI the page calls, fed what a hostile or broken page could pass: the first byte picks the
// entry, the rest become its counts, rates and values (any double, NaN and infinities included).
// The harness owns every buffer and gives each entry the size it claims, as the page's glue does;
// what is fuzzed is the checking and the computation behind it. Results are fed onward where the
// page does (transcription record -> filters), so one entry's output must be the next one's input.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "analysis_exports.h"
#include "exports.h"

namespace {

// Owns a result buffer that an entry allocates through its out pointer and frees it through the
// library on scope exit. Its first double holds the count of the values that follow.
struct Block {
  double* raw = nullptr;
  ~Block() { varnok_free(raw); }
  // Copies raw[1] .. raw[raw[0]], and gives an empty vector when the entry left the pointer null.
  std::vector<double> values() const { return raw ? std::vector<double>(raw + 1, raw + 1 + static_cast<std::size_t>(raw[0])) : std::vector<double>{}; }
};

// Either a plain value in the usual range or any bit pattern, so both the checks and the
// arithmetic behind them get exercised.
double anyDouble(FuzzedDataProvider& in, double lo, double hi) {
  if (in.ConsumeBool()) return in.ConsumeFloatingPointInRange(lo, hi);
  return in.ConsumeFloatingPoint<double>();
}

// Each note is three doubles: a pitch, either integral in 20..70 or any double, then a start and
// an end. The end is half the time start plus 0..2 s and otherwise independent, so it can precede
// the start.
std::vector<double> notes(FuzzedDataProvider& in, std::size_t count) {
  std::vector<double> out;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(in.ConsumeBool() ? in.ConsumeIntegralInRange(20, 70) : anyDouble(in, 0, 127));
    const double start = anyDouble(in, 0, 30);
    out.push_back(start);
    out.push_back(in.ConsumeBool() ? start + in.ConsumeFloatingPointInRange(0.0, 2.0) : anyDouble(in, 0, 30));
  }
  return out;
}

std::vector<float> samples(FuzzedDataProvider& in, std::size_t count) {
  std::vector<float> out(count);
  // One choice covers the whole buffer, so a run is either all in [-1, 1] or all arbitrary floats,
  // including NaN and infinities.
  const bool wild = in.ConsumeBool();
  for (float& v : out) v = wild ? in.ConsumeFloatingPoint<float>() : in.ConsumeFloatingPointInRange(-1.0f, 1.0f);
  return out;
}

double rate(FuzzedDataProvider& in) {
  // This mixes a fixed low rate, narrow and wide plausible ranges, and any double, so both the
  // rejection paths and the computation get rates.
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return 8000;
    case 1: return in.ConsumeFloatingPointInRange(300.0, 4000.0);
    case 2: return in.ConsumeFloatingPointInRange(300.0, 400000.0);
    default: return in.ConsumeFloatingPoint<double>();
  }
}

// The transcription's record goes to the filters exactly as the page hands it on.
void filterRecord(const std::vector<double>& v) {
  // A transcription record that passed must at least hold its three-value header; abort() turns
  // any breach into a reported crash.
  if (v.size() < 3) std::abort();
  // The record begins after 3 header values, 3 per v[1] entry and 2 per v[2] entry. With v[1] = 2
  // and v[2] = 1 it starts at index 3 + 6 + 2 = 11.
  const std::size_t analysis = 3 + 3 * static_cast<std::size_t>(v[1]) + 2 * static_cast<std::size_t>(v[2]);
  if (analysis > v.size()) std::abort();
  const std::vector<double> record(v.begin() + static_cast<std::ptrdiff_t>(analysis), v.end());
  const auto size = static_cast<std::int32_t>(record.size());
  Block filtered;
  // The filters must accept every record the transcription produced, and the suggested maximum
  // must not be negative.
  if (varnok_filter_notes(record.data(), size, 64, 0.15, &filtered.raw) != varnok_ok) std::abort();
  if (varnok_suggest_max_midi(record.data(), size) < 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // The first consumed value picks one of nine entries; 8 falls to the default case.
  switch (in.ConsumeIntegralInRange(0, 8)) {
    case 0: {
      const auto count = in.ConsumeIntegralInRange<std::size_t>(0, 64);
      const auto line = notes(in, count);
      // Receives one byte per note from the fingering entry.
      std::vector<std::uint8_t> chosen(count);
      double total = 0;
      varnok_compute_fingering(line.data(), static_cast<std::int32_t>(count), chosen.data(), &total);
      break;
    }
    case 1: {
      const double duration = anyDouble(in, 0, 4);
      const std::int32_t r = in.ConsumeBool() ? in.ConsumeIntegralInRange(1, 48000) : in.ConsumeIntegral<std::int32_t>();
      const std::int32_t length = varnok_synthetic_bass_length(duration, r);
      if (length < 0 || length > 200000) break;  // the harness's own memory bound, not the entry's
      const auto count = in.ConsumeIntegralInRange<std::size_t>(0, 16);
      const auto line = notes(in, count);
      std::vector<float> out(static_cast<std::size_t>(length));
      const std::int32_t written = varnok_render_synthetic_bass(line.data(), static_cast<std::int32_t>(count), duration, r,
                                                                 out.data(), length);
      // A negative result is an accepted refusal, but a success must fill exactly the length that
      // was reported earlier.
      if (written >= 0 && written != length) std::abort();
      break;
    }
    case 2: {
      const auto channels = in.ConsumeIntegralInRange(1, 2);
      // The length counts frames per channel, so the buffer holds channels · length interleaved or
      // planar samples.
      const auto length = in.ConsumeIntegralInRange(0, 6000);
      const double r = rate(in);
      const std::int32_t source = in.ConsumeIntegralInRange(0, 1);
      // With no kick channels, the kick length passed is 0 to match the empty buffer.
      const auto kickCount = in.ConsumeIntegralInRange(0, 2);
      auto bass = samples(in, static_cast<std::size_t>(channels * length));
      auto kick = samples(in, static_cast<std::size_t>(kickCount * length));
      Block block;
      const std::int32_t status = varnok_transcribe(bass.data(), channels, length, r, source, kick.data(), kickCount,
                                                    kickCount ? length : 0, &block.raw);
      if (status == varnok_ok) filterRecord(block.values());
      break;
    }
    case 3: {
      const auto channels = in.ConsumeIntegralInRange(1, 2);
      const auto length = in.ConsumeIntegralInRange(0, 6000);
      const double r = rate(in);
      const auto bins = in.ConsumeIntegralInRange(-1, 2048);
      const auto x = samples(in, static_cast<std::size_t>(channels * length));
      // Bins of −1 or 0 give an empty buffer while the entry still receives the raw count.
      std::vector<float> peaks(static_cast<std::size_t>(bins > 0 ? bins : 0));
      Block block;
      varnok_inspect_kick(x.data(), channels, length, r, bins, peaks.data(), &block.raw);
      break;
    }
    case 4:
    case 5: {
      // A hand-made record: header, then candidates, each value plain or wild.
      const auto candidates = in.ConsumeIntegralInRange<std::size_t>(0, 40);
      // The header is a 0/1 flag, four level values, two pitches that are NaN half the time, and
      // the candidate count. Each candidate then appends 13 values.
      std::vector<double> record{static_cast<double>(in.ConsumeIntegralInRange(0, 1)), anyDouble(in, -100, 20),
                                 anyDouble(in, -100, 20), anyDouble(in, -100, 20), anyDouble(in, -100, 20),
                                 in.ConsumeBool() ? NAN : in.ConsumeIntegralInRange(28, 64),
                                 in.ConsumeBool() ? NAN : in.ConsumeIntegralInRange(28, 64), static_cast<double>(candidates)};
      for (std::size_t i = 0; i < candidates; ++i) {
        const double start = anyDouble(in, 0, 30);
        record.insert(record.end(), {static_cast<double>(in.ConsumeIntegralInRange(28, 64)), start,
                                     start + in.ConsumeFloatingPointInRange(0.0, 3.0), anyDouble(in, 0, 1),
                                     anyDouble(in, -120, 20), anyDouble(in, -120, 20), anyDouble(in, -120, 20),
                                     anyDouble(in, -120, 20), anyDouble(in, 0, 1), anyDouble(in, 0, 1),
                                     in.ConsumeBool() ? NAN : anyDouble(in, -120, 20),
                                     in.ConsumeBool() ? NAN : anyDouble(in, -120, 20),
                                     in.ConsumeBool() ? NAN : anyDouble(in, -120, 20)});
      }
      // Half the time the declared length cuts the record at an arbitrary point, so the header's
      // count can promise candidates that are absent.
      const auto length = static_cast<std::int32_t>(in.ConsumeBool() ? record.size() : in.ConsumeIntegralInRange<std::size_t>(0, record.size()));
      Block block;
      // The maximum pitch ranges over −1..130, one step past each end of the MIDI range.
      varnok_filter_notes(record.data(), length, in.ConsumeIntegralInRange(-1, 130), anyDouble(in, 0, 1), &block.raw);
      varnok_suggest_max_midi(record.data(), length);
      break;
    }
    case 6: {
      const auto removedCount = in.ConsumeIntegralInRange<std::size_t>(0, 8);
      const auto insertedCount = in.ConsumeIntegralInRange<std::size_t>(0, 8);
      const auto removed = notes(in, removedCount), inserted = notes(in, insertedCount);
      // The single old and added notes are passed as null half the time each.
      const auto old = notes(in, 1), added = notes(in, 1);
      Block block;
      varnok_record_edit(removed.data(), static_cast<std::int32_t>(removedCount), inserted.data(),
                         static_cast<std::int32_t>(insertedCount), in.ConsumeBool() ? old.data() : nullptr,
                         in.ConsumeBool() ? added.data() : nullptr, &block.raw);
      break;
    }
    case 7: {
      const auto count = in.ConsumeIntegralInRange<std::size_t>(0, 32);
      const auto removedCount = in.ConsumeIntegralInRange<std::size_t>(0, 8);
      const auto insertedCount = in.ConsumeIntegralInRange<std::size_t>(0, 8);
      const auto line = notes(in, count), removed = notes(in, removedCount), inserted = notes(in, insertedCount);
      Block block;
      varnok_apply_edits(line.data(), static_cast<std::int32_t>(count), removed.data(),
                         static_cast<std::int32_t>(removedCount), inserted.data(), static_cast<std::int32_t>(insertedCount),
                         &block.raw);
      break;
    }
    default: {
      // Arbitrary 32-bit source and pitch values reach the default-value entries.
      const std::int32_t source = in.ConsumeIntegral<std::int32_t>();
      varnok_default_max_midi(source, in.ConsumeIntegral<std::int32_t>());
      varnok_default_simplify(source);
      break;
    }
  }
  return 0;
}
