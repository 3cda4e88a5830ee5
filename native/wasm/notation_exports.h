#pragma once
// The notation part of the C ABI: a line as MusicXML or as a text tab, fingered and quantised in the core.
#include <cstdint>

extern "C" {

enum VarnokNotationFormat : std::int32_t {
  varnok_format_musicxml = 0,
  varnok_format_text_tab = 1,
};

// notes: count × {midi, start, end}, a valid line. title: UTF-8 bytes (null with length 0 for none).
// On success returns the text's length in bytes and stores at *result a block the core allocated
// (free it with varnok_free); otherwise a negative status.
std::int32_t varnok_notation_text(const double* notes, std::int32_t count, double bpm, std::int32_t format,
                                  const char* title, std::int32_t titleLength, char** result);
}
