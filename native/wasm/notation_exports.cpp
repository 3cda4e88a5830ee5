/*
 * Turns a flat note array into MusicXML or a text tab for the page: the line is validated into
 * Note values, fingered by the core, written in the chosen format, and copied into a malloc'd
 * NUL-terminated block whose ownership passes to the caller through *result.
 */
#include "notation_exports.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "barrier.h"
#include "notation/notation.h"

namespace {

using varnok::Note;

constexpr std::int32_t maxNotes = 1 << 20;
constexpr std::int32_t maxTitle = 1 << 12;

// A line is valid when every pitch is an integer in the core's range, every start and end is
// finite, no start is negative, every end is later than its start, and no note starts before the
// previous one ends; touching notes such as 0–1 then 1–2 pass.
bool readLine(const double* flat, std::int32_t count, std::vector<Note>& out) {
  if (count < 0 || count > maxNotes || (count > 0 && flat == nullptr)) return false;
  out.resize(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    const double midi = flat[3 * i], start = flat[3 * i + 1], end = flat[3 * i + 2];
    if (!std::isfinite(start) || !std::isfinite(end) || start < 0 || !(midi == std::floor(midi))) return false;
    if (midi < varnok::lowestMidi || midi > varnok::highestMidi || !(end > start)) return false;
    if (i > 0 && start < out[static_cast<std::size_t>(i) - 1].end) return false;
    out[static_cast<std::size_t>(i)] = {static_cast<int>(midi), start, end};
  }
  return true;
}

}  // namespace

extern "C" {

VARNOK_EXPORT(varnok_notation_text)
std::int32_t varnok_notation_text(const double* notes, std::int32_t count, double bpm, std::int32_t format,
                                  const char* title, std::int32_t titleLength, char** result) {
  return varnok::abi::barrier(static_cast<std::int32_t>(varnok_failed), [&]() -> std::int32_t {
    if (result == nullptr || titleLength < 0 || titleLength > maxTitle || (titleLength > 0 && title == nullptr))
      return varnok_bad_argument;
    if (format != varnok_format_musicxml && format != varnok_format_text_tab) return varnok_bad_argument;
    std::vector<Note> line;
    if (!readLine(notes, count, line)) return varnok_bad_line;
    const auto positions = varnok::computeFingering(line);
    const std::string_view name(title ? title : "", static_cast<std::size_t>(titleLength));
    const std::string text = format == varnok_format_musicxml
                                 ? varnok::notation::writeMusicXml(line, positions, bpm, {name, "VAR-NOK 0.1.0"})
                                 : varnok::notation::writeTextTab(line, positions, bpm);
    // The byte count is returned as int32, so longer text fails instead of wrapping.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return varnok_failed;
    auto* block = static_cast<char*>(std::malloc(text.size() + 1));
    if (block == nullptr) return varnok_failed;
    // Copies size + 1 bytes so the block keeps std::string's terminating NUL.
    std::memcpy(block, text.data(), text.size() + 1);
    *result = block;
    return static_cast<std::int32_t>(text.size());
  });
}

}  // extern "C"
