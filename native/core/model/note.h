#pragma once
// The note record and the instrument every line is played on: a four-string bass in E A D G,
// 21 frets, A4 = 440 Hz.
#include <array>
#include <cstdint>

namespace varnok {

struct Note {
  int midi = 0;        // 69 = A4 = 440 Hz
  double start = 0.0;  // song-time seconds
  double end = 0.0;    // exclusive
};

constexpr int lowestMidi = 28;   // open E string
constexpr int highestMidi = 64;  // G string, fret 21
constexpr int stringCount = 4;
constexpr int fretCount = 21;
constexpr int pitchCount = highestMidi - lowestMidi + 1;

struct TuningString {
  char name;
  int open;  // MIDI pitch of the open string
};

// Index = string number used everywhere else, lowest string first.
constexpr std::array<TuningString, stringCount> tuning{{{'E', 28}, {'A', 33}, {'D', 38}, {'G', 43}}};

}  // namespace varnok
