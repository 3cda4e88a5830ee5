#pragma once
// Notation of a fingered line: onsets and lengths quantised against a tempo grid (sixteenths, or
// triplet eighths in a beat where they fit better), 4/4 measures of notes and rests with ties across
// bar lines and beats, and the two text forms built from them: MusicXML 4.0 and a text tab.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fingering/fingering.h"
#include "model/note.h"

namespace varnok::notation {

// Ticks: 12 per quarter, so both a sixteenth (3) and a triplet eighth (4) are whole numbers.
constexpr int ticksPerBeat = 12;
constexpr int beatsPerMeasure = 4;
constexpr int ticksPerMeasure = ticksPerBeat * beatsPerMeasure;
constexpr int sixteenthGrid = 3;
constexpr int tripletGrid = 4;
constexpr double defaultBpm = 120.0;

struct QuantisedNote {
  std::int64_t start = 0;  // ticks from the song start
  std::int64_t end = 0;    // exclusive, > start
};

struct Quantisation {
  std::vector<QuantisedNote> notes;  // parallel to the input line
  std::vector<std::uint8_t> beatGrid;  // per beat: sixteenthGrid or tripletGrid
  double bpm = defaultBpm;
};

// The line must be valid (sorted, not overlapping); a bpm outside 20..400 or not finite falls back
// to 120. Every note keeps at least one grid step; a later onset that would collide moves on by one.
Quantisation quantise(std::span<const Note> notes, double bpm);

// One printed note or rest: `note` is the index into the line, −1 for a rest.
struct Event {
  std::int64_t start = 0;  // ticks from the song start
  int duration = 0;        // ticks: 48 36 24 18 12 9 6 3, or the triplet values 8 and 4
  int note = -1;
  bool tieStart = false;   // tied to the next event of the same note
  bool tieStop = false;    // tied from the previous one
  bool triplet() const { return duration == 4 || duration == 8; }
};

struct Measure {
  std::vector<Event> events;  // in time order, filling exactly ticksPerMeasure
};

std::vector<Measure> buildMeasures(const Quantisation& q);

// Note type name ("whole", "half", "quarter", "eighth", "16th") and dots of a duration in ticks.
struct NoteValue {
  std::string_view type;
  int dots = 0;
};
NoteValue noteValue(int duration);

struct ScoreInfo {
  std::string_view title;    // UTF-8, escaped on output
  std::string_view software;
};

// MusicXML 4.0 partwise: one bass part, a bass-clef 8vb staff and a four-line TAB staff, each note
// with its string, fret and left-hand finger. `positions` is the fingering of `notes`.
std::string writeMusicXml(std::span<const Note> notes, std::span<const FingerPosition> positions, double bpm,
                          const ScoreInfo& info);

// Four lines G D A E of frets, bar lines, a finger row, 16 sixteenth columns per bar, wrapped at 80.
std::string writeTextTab(std::span<const Note> notes, std::span<const FingerPosition> positions, double bpm);

}  // namespace varnok::notation
