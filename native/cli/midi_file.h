#pragma once
// A Standard MIDI File of one bass line: type 1, a tempo track and one bass track (program 33).
#include <cstdint>
#include <span>
#include <vector>

#include "model/note.h"

namespace varnok::cli {

constexpr int midiTicksPerQuarter = 1920;  // a tick stays under 1 ms down to 32 BPM

std::vector<std::uint8_t> writeMidiFile(std::span<const Note> notes, double bpm);

}  // namespace varnok::cli
