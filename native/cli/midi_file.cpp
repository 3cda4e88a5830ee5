/*
 * Serialises a note line into the bytes of a type-1 Standard MIDI File. A header chunk comes
 * first, then two track chunks. The first, a conductor track, holds the tempo, a 4/4 time
 * signature and an end-of-track. The second, the bass track, holds a name, a program change and
 * the notes. Note times in seconds become ticks at the given tempo, note-ons and note-offs are
 * sorted by tick, and each event is written with a variable-length delta from the one before it.
 */
#include "midi_file.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace varnok::cli {

namespace {

constexpr int bassProgram = 33;  // zero-based General MIDI: electric bass (finger)

// Writes most significant byte first, the big-endian order that chunk lengths and the tempo use.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// MIDI variable-length quantity: seven bits per byte, with the continuation bit set on every byte
// but the last, most significant group first. For example, 200 becomes 0x81 0x48. Five bytes cover
// any 32-bit value.
void putVariable(std::vector<std::uint8_t>& out, std::uint32_t v) {
  std::uint8_t bytes[5];
  int n = 0;
  bytes[n++] = v & 0x7F;
  while ((v >>= 7) != 0) bytes[n++] = static_cast<std::uint8_t>(0x80 | (v & 0x7F));
  while (n > 0) out.push_back(bytes[--n]);
}

// A chunk is its four-character id, a 32-bit big-endian body length, then the body.
void chunk(std::vector<std::uint8_t>& out, std::string_view id, const std::vector<std::uint8_t>& body) {
  out.insert(out.end(), id.begin(), id.end());
  put32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
}

struct Event {
  std::uint32_t tick;
  int order;  // note-offs before note-ons at the same tick, so touching notes stay separate
  std::uint8_t status, data1, data2;
};

}  // namespace

std::vector<std::uint8_t> writeMidiFile(std::span<const Note> notes, double bpm) {
  // A non-finite or non-positive tempo falls back to 120 BPM.
  const double tempo = std::isfinite(bpm) && bpm > 0 ? bpm : 120.0;
  const double ticksPerSecond = midiTicksPerQuarter * tempo / 60.0;
  // Negative times clamp to tick 0. At 120 BPM there are 1920 * 120 / 60 = 3840 ticks per second,
  // so 0.5 s becomes tick 1920.
  const auto tickOf = [&](double seconds) { return static_cast<std::uint32_t>(std::lround(std::max(0.0, seconds) * ticksPerSecond)); };

  std::vector<std::uint8_t> conductor;
  // Microseconds per quarter note, stored in three bytes: 500000 at 120 BPM.
  const auto microseconds = static_cast<std::uint32_t>(std::lround(60'000'000.0 / tempo));
  conductor.insert(conductor.end(), {0x00, 0xFF, 0x51, 0x03, static_cast<std::uint8_t>(microseconds >> 16),
                                     static_cast<std::uint8_t>(microseconds >> 8), static_cast<std::uint8_t>(microseconds)});
  // Time signature 4/4: numerator 4, denominator as the power of two 2, 24 clocks per click and 8
  // thirty-seconds per quarter.
  conductor.insert(conductor.end(), {0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08});
  conductor.insert(conductor.end(), {0x00, 0xFF, 0x2F, 0x00});

  std::vector<Event> events;
  for (const Note& note : notes) {
    const auto pitch = static_cast<std::uint8_t>(note.midi);
    events.push_back({tickOf(note.start), 1, 0x90, pitch, 101});
    events.push_back({tickOf(note.end), 0, 0x80, pitch, 0});
  }
  // Stable sorting keeps events in input order where both tick and order tie.
  std::stable_sort(events.begin(), events.end(),
                   [](const Event& a, const Event& b) { return a.tick != b.tick ? a.tick < b.tick : a.order < b.order; });
  std::vector<std::uint8_t> bass;
  const std::string_view name = "Bass";
  bass.insert(bass.end(), {0x00, 0xFF, 0x03, static_cast<std::uint8_t>(name.size())});
  bass.insert(bass.end(), name.begin(), name.end());
  // Program change on the first channel, before any note.
  bass.insert(bass.end(), {0x00, 0xC0, bassProgram});
  std::uint32_t at = 0;
  for (const Event& e : events) {
    // Deltas are relative to the previous event; ticks are sorted, so the subtraction never goes
    // below zero.
    putVariable(bass, e.tick - at);
    at = e.tick;
    bass.insert(bass.end(), {e.status, e.data1, e.data2});
  }
  bass.insert(bass.end(), {0x00, 0xFF, 0x2F, 0x00});

  std::vector<std::uint8_t> file;
  // Header body: format 1, two tracks, and the ticks per quarter in two big-endian bytes.
  chunk(file, "MThd", {0x00, 0x01, 0x00, 0x02, static_cast<std::uint8_t>(midiTicksPerQuarter >> 8),
                       static_cast<std::uint8_t>(midiTicksPerQuarter & 0xFF)});
  chunk(file, "MTrk", conductor);
  chunk(file, "MTrk", bass);
  return file;
}

}  // namespace varnok::cli
