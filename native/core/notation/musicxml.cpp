/*
 * Writes a fingered line as MusicXML 4.0 partwise text. The notes are quantised and cut into
 * measures of note and rest events. Each measure is written twice: once on the notation staff,
 * then, after a backup of a full measure, on the TAB staff with string and fret. Writer collects
 * every indented line into one string; the first measure adds the attributes and tempo, and the
 * last adds a final barline.
 */
#include <cmath>
#include <string>

#include "notation/notation.h"

namespace varnok::notation {

namespace {

struct Spelling {
  char step;
  int alter;
};

// Sharps throughout, as the studio names its pitches.
constexpr Spelling spellings[12] = {{'C', 0}, {'C', 1}, {'D', 0}, {'D', 1}, {'E', 0}, {'F', 0},
                                    {'F', 1}, {'G', 0}, {'G', 1}, {'A', 0}, {'A', 1}, {'B', 0}};

// Only the four markup characters and control bytes change; bytes from 0x80 up pass through, so
// UTF-8 titles survive intact.
void escape(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Control characters are not allowed in XML 1.0 (tab, line feed and return are).
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
        out += c;
    }
  }
}

class Writer {
 public:
  std::string out;

  // Indents two spaces per depth; line() writes text unescaped, so it gets only fixed markup and
  // numbers, while element() escapes its value.
  void line(int depth, std::string_view text) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += text;
    out += '\n';
  }
  void element(int depth, std::string_view name, std::string_view value) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += '<';
    out += name;
    out += '>';
    escape(out, value);
    out += "</";
    out += name;
    out += ">\n";
  }
  void element(int depth, std::string_view name, long long value) { element(depth, name, std::to_string(value)); }
};

// MusicXML numbers strings from the highest: 1 = G ... 4 = E on a four-string bass.
int xmlString(const FingerPosition& p) { return stringCount - p.string; }

// Children follow the order the MusicXML note element requires: pitch or rest, duration, ties,
// voice, type, dots, time modification, staff, notations.
void writeEvent(Writer& w, const Event& event, std::span<const Note> notes, std::span<const FingerPosition> positions,
                int staff) {
  const int d = 3;
  w.line(d, "<note>");
  if (event.note < 0) {
    // A rest filling all 48 ticks becomes a measure rest, which also skips the type element below.
    w.line(d + 1, event.duration == ticksPerMeasure ? "<rest measure=\"yes\"/>" : "<rest/>");
  } else {
    const int midi = notes[static_cast<std::size_t>(event.note)].midi;
    // The sounding pitch comes from the MIDI number: 28 is index 4, E, in octave 28 / 12 − 1 = 1.
    const Spelling s = spellings[midi % 12];
    w.line(d + 1, "<pitch>");
    w.element(d + 2, "step", std::string(1, s.step));
    if (s.alter) w.element(d + 2, "alter", s.alter);
    w.element(d + 2, "octave", midi / 12 - 1);
    w.line(d + 1, "</pitch>");
  }
  w.element(d + 1, "duration", event.duration);
  if (event.tieStop) w.line(d + 1, "<tie type=\"stop\"/>");
  if (event.tieStart) w.line(d + 1, "<tie type=\"start\"/>");
  // Voice 1 on staff 1 and voice 5 on staff 2 keep the two copies of a measure apart.
  w.element(d + 1, "voice", staff == 1 ? 1 : 5);
  // Triplet ticks map to the plain value they shorten, 8 to a quarter and 4 to an eighth, and the
  // 3:2 time modification below scales them back.
  const NoteValue value = noteValue(event.duration);
  if (!(event.note < 0 && event.duration == ticksPerMeasure)) w.element(d + 1, "type", value.type);
  for (int i = 0; i < value.dots; ++i) w.line(d + 1, "<dot/>");
  if (event.triplet()) {
    w.line(d + 1, "<time-modification>");
    w.element(d + 2, "actual-notes", 3);
    w.element(d + 2, "normal-notes", 2);
    w.line(d + 1, "</time-modification>");
  }
  w.element(d + 1, "staff", staff);
  const auto inBeat = event.start % ticksPerBeat;
  // A bracket opens on a triplet event starting on the beat and closes on one ending on the next
  // beat: for 4, 4, 4 the first event starts it and the one at 8 stops it.
  const bool tupletStart = event.triplet() && inBeat == 0;
  const bool tupletStop = event.triplet() && inBeat + event.duration == ticksPerBeat;
  const bool fingered = event.note >= 0;
  // Every sounding note enters this block, since it always carries a finger.
  if (event.tieStart || event.tieStop || tupletStart || tupletStop || fingered) {
    w.line(d + 1, "<notations>");
    if (event.tieStop) w.line(d + 2, "<tied type=\"stop\"/>");
    if (event.tieStart) w.line(d + 2, "<tied type=\"start\"/>");
    if (tupletStart) w.line(d + 2, "<tuplet type=\"start\" bracket=\"yes\"/>");
    if (tupletStop) w.line(d + 2, "<tuplet type=\"stop\"/>");
    if (fingered) {
      const FingerPosition& p = positions[static_cast<std::size_t>(event.note)];
      // The finger reads on both staves; string and fret belong to the tab staff, the one with a tuning.
      w.line(d + 2, "<technical>");
      w.element(d + 3, "fingering", p.finger);
      if (staff == 2) {
        w.element(d + 3, "string", xmlString(p));
        w.element(d + 3, "fret", p.fret);
      }
      w.line(d + 2, "</technical>");
    }
    w.line(d + 1, "</notations>");
  }
  w.line(d, "</note>");
}

void writeAttributes(Writer& w) {
  w.line(3, "<attributes>");
  // Divisions equal ticks per quarter, so every duration is written in ticks unchanged.
  w.element(4, "divisions", ticksPerBeat);
  w.line(4, "<key>");
  w.element(5, "fifths", 0);
  w.line(4, "</key>");
  w.line(4, "<time>");
  w.element(5, "beats", beatsPerMeasure);
  w.element(5, "beat-type", 4);
  w.line(4, "</time>");
  w.element(4, "staves", 2);
  w.line(4, "<clef number=\"1\">");
  w.element(5, "sign", "F");
  w.element(5, "line", 4);
  w.element(5, "clef-octave-change", -1);
  w.line(4, "</clef>");
  w.line(4, "<clef number=\"2\">");
  w.element(5, "sign", "TAB");
  w.element(5, "line", 5);
  w.line(4, "</clef>");
  w.line(4, "<staff-details number=\"2\">");
  w.element(5, "staff-lines", stringCount);
  for (int s = 0; s < stringCount; ++s) {
    const int open = tuning[static_cast<std::size_t>(s)].open;
    w.line(5, "<staff-tuning line=\"" + std::to_string(s + 1) + "\">");
    w.element(6, "tuning-step", std::string(1, spellings[open % 12].step));
    w.element(6, "tuning-octave", open / 12 - 1);
    w.line(5, "</staff-tuning>");
  }
  w.line(4, "</staff-details>");
  w.line(3, "</attributes>");
}

}  // namespace

std::string writeMusicXml(std::span<const Note> notes, std::span<const FingerPosition> positions, double bpm,
                          const ScoreInfo& info) {
  const Quantisation q = quantise(notes, bpm);
  const std::vector<Measure> measures = buildMeasures(q);
  Writer w;
  w.out.reserve(1024 + notes.size() * 900);
  w.line(0, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>");
  w.line(0, "<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 4.0 Partwise//EN\" "
            "\"http://www.musicxml.org/dtds/partwise.dtd\">");
  w.line(0, "<score-partwise version=\"4.0\">");
  if (!info.title.empty()) {
    w.line(1, "<work>");
    w.element(2, "work-title", info.title);
    w.line(1, "</work>");
  }
  w.line(1, "<identification>");
  w.line(2, "<encoding>");
  // An empty software name falls back to the default.
  w.element(3, "software", info.software.empty() ? std::string_view("VAR-NOK") : info.software);
  w.line(2, "</encoding>");
  w.line(1, "</identification>");
  w.line(1, "<part-list>");
  w.line(2, "<score-part id=\"P1\">");
  w.element(3, "part-name", "Bass");
  w.line(3, "<score-instrument id=\"P1-I1\">");
  w.element(4, "instrument-name", "Electric Bass (finger)");
  w.line(3, "</score-instrument>");
  w.line(3, "<midi-instrument id=\"P1-I1\">");
  w.element(4, "midi-channel", 1);
  w.element(4, "midi-program", 34);  // one-based: General MIDI program 33, finger bass
  w.line(3, "</midi-instrument>");
  w.line(2, "</score-part>");
  w.line(1, "</part-list>");
  w.line(1, "<part id=\"P1\">");
  // Uses q.bpm, not the argument, so a tempo that quantise replaced is the one printed, rounded to
  // a whole number.
  const long long tempo = std::lround(q.bpm);
  for (std::size_t m = 0; m < measures.size(); ++m) {
    w.line(2, "<measure number=\"" + std::to_string(m + 1) + "\">");
    if (m == 0) {
      writeAttributes(w);
      w.line(3, "<direction placement=\"above\">");
      w.line(4, "<direction-type>");
      w.line(5, "<metronome>");
      w.element(6, "beat-unit", "quarter");
      w.element(6, "per-minute", tempo);
      w.line(5, "</metronome>");
      w.line(4, "</direction-type>");
      w.element(4, "staff", 1);
      w.line(4, "<sound tempo=\"" + std::to_string(tempo) + "\"/>");
      w.line(3, "</direction>");
    }
    for (const Event& event : measures[m].events) writeEvent(w, event, notes, positions, 1);
    // Rewinding one full measure puts staff 2 back at the bar's start; this holds because each
    // measure's events fill exactly ticksPerMeasure.
    w.line(3, "<backup>");
    w.element(4, "duration", ticksPerMeasure);
    w.line(3, "</backup>");
    for (const Event& event : measures[m].events) writeEvent(w, event, notes, positions, 2);
    // Only the last measure gets the light-heavy final barline.
    if (m + 1 == measures.size()) {
      w.line(3, "<barline location=\"right\">");
      w.element(4, "bar-style", "light-heavy");
      w.line(3, "</barline>");
    }
    w.line(2, "</measure>");
  }
  w.line(1, "</part>");
  w.line(0, "</score-partwise>");
  return std::move(w.out);
}

}  // namespace varnok::notation
