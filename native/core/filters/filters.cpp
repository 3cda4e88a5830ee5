#include "filters/filters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace varnok {

namespace {

// Gap and duration bounds are compared with this much slack in favour of merging and keeping.
constexpr double tolerance = 1e-8;

bool isDsp(AnalysisSource source) { return source == AnalysisSource::dsp; }

double confidenceFloor(AnalysisSource source, double k) { return (isDsp(source) ? 0.66 : 0.6) + 0.15 * k; }
double mergeGap(AnalysisSource source, double k) { return isDsp(source) ? 0.042 + 0.054 * k : 0.028 + 0.044 * k; }
double reattackThreshold(double k) { return 0.35 + 0.3 * k; }

// A section level at the floor for every candidate means the measure saw no low end anywhere (a bass whose
// low band never outweighs its mids), not that every note lies in a quiet section.
bool sectionMeasured(const AnalysisRecord& a) {
  return std::any_of(a.candidates.begin(), a.candidates.end(),
                     [](const NoteCandidate& c) { return c.sectionDb && *c.sectionDb > -119.5; });
}

bool sameNote(const Note& a, const Note& b) { return a.start == b.start && a.end == b.end && a.midi == b.midi; }

}  // namespace

FilterSettings defaultFilterSettings(AnalysisSource source, std::optional<int> suggestedCeiling) {
  const bool dsp = isDsp(source);
  return {suggestedCeiling.value_or(dsp ? 55 : highestMidi), dsp ? 0.5 : 0.15};
}

int foldOctave(const NoteCandidate& c, const NoteCandidate* previous, const NoteCandidate* next, int ceiling,
               AnalysisSource source) {
  const int low = c.midi - 12;
  if (low < lowestMidi || low > ceiling) return c.midi;
  const bool blip = previous != nullptr && previous->midi == low && c.start - previous->end <= 0.06 &&
                    next != nullptr && next->midi == low && next->start - c.end <= 0.06 && c.duration() <= 0.13 &&
                    c.octaveSupport >= 0.008;
  if (blip) return low;
  if (c.midi > ceiling && c.octaveSupport >= (isDsp(source) ? 0.015 : 0.08)) return low;
  return c.midi;
}

bool isKickLike(const NoteCandidate& c, const AnalysisRecord& analysis, double k) {
  if (!c.kickDb || !analysis.kickRef || *c.kickDb < *analysis.kickRef - 15.0) return false;
  double bias = 0;
  if (analysis.kickMidi) {
    const int distance = std::abs(c.midi - *analysis.kickMidi);
    if (distance <= 1)
      bias = 3.0;
    else if (distance >= 5)
      bias = -2.5;
  }
  const double x = *c.kickDb - c.rmsDb + bias;
  const double duration = c.duration();
  // A kick heard in the bass sounds at the kick's pitch, or without an estimate of it somewhere in the kick's band
  // (40..130 Hz, up to C3), and low.
  const bool kickPitched =
      analysis.kickMidi ? std::abs(c.midi - *analysis.kickMidi) < 5 : c.midi <= 48 && c.lowDb > c.midDb;
  if (duration <= 0.11 + 0.05 * k + tolerance && x >= -(9.0 + 4.0 * k) && kickPitched) return true;
  return duration <= 0.24 + tolerance && x >= -(4.0 + 4.0 * k) && c.midDb < c.lowDb - 9.0 &&
         (!c.tailDb || *c.tailDb <= c.rmsDb - 4.5);
}

bool passesLevels(const NoteCandidate& c, int f, const AnalysisRecord& a, double k) {
  if (isKickLike(c, a, k)) return false;
  if (!isDsp(a.source)) return c.rmsDb >= a.rmsRef - (40.0 - 15.0 * k);
  const bool coreTrusted = a.coreRef >= a.rmsRef - 14.0;
  // The section level measures low end; a high note whose own low band does not outweigh its mids leaves none,
  // so a run of such notes reads as a quiet section while it is the loudest part of the line.
  const bool sectionSpeaks = f < 50 || c.lowDb > c.midDb;
  if (coreTrusted && sectionSpeaks && c.sectionDb && sectionMeasured(a) && a.lowRef > -55.0 &&
      *c.sectionDb < a.lowRef - (20.0 - 5.0 * k)) {
    const bool strongAndLow = c.confidence >= 0.88 && c.duration() >= 0.16 && c.lowDb >= a.lowRef - 15.0 &&
                              c.lowDb > c.midDb + 3.0;
    if (!strongAndLow) return false;
  }
  const bool corePresent = c.coreDb >= a.coreRef - (21.0 - 10.0 * k);
  if (f >= 50) {
    if (coreTrusted && !corePresent) return false;
    // Other instruments in the same band lower a separated note's clarity: a true G3 of the acoustic song reads
    // 0.86 to 0.88, where an upper instrument's bleed that is also loud enough is rare.
    return c.confidence >= 0.82 + 0.07 * k && c.rmsDb >= a.rmsRef - (16.0 - 10.0 * k);
  }
  if (coreTrusted && !corePresent && c.lowDb - c.midDb < -5.0) return false;
  return c.lowDb - a.lowRef >= -35.0 + 22.0 * k && (c.lowDb - c.midDb >= -18.0 + 8.0 * k || c.lowDb - a.lowRef >= -14.0);
}

std::vector<Note> filterNotes(const AnalysisRecord& a, const FilterSettings& settings) {
  const double k = settings.simplify;
  const bool dsp = isDsp(a.source);
  const auto& list = a.candidates;
  std::vector<NoteCandidate> out;
  bool previousFolded = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const NoteCandidate& c = list[i];
    const int f = foldOctave(c, i > 0 ? &list[i - 1] : nullptr, i + 1 < list.size() ? &list[i + 1] : nullptr,
                             settings.maxMidi, a.source);
    if (f > settings.maxMidi || c.confidence < confidenceFloor(a.source, k) || !passesLevels(c, f, a, k)) continue;
    const bool folded = f < c.midi;
    NoteCandidate* p = out.empty() ? nullptr : &out.back();
    NoteCandidate copy = c;
    copy.midi = f;
    if (dsp && k >= 0.25 && p != nullptr && std::abs(p->midi - f) == 1 && c.start - p->end <= 0.02 + tolerance &&
        p->duration() <= 0.04 + 0.05 * k && c.duration() >= 0.12 && p->rmsDb <= c.rmsDb - 1.5) {
      *p = copy;  // a short, quieter semitone neighbour was the slide into this note
      previousFolded = folded;
      continue;
    }
    bool continues = false;
    if (p != nullptr) {
      const double gap = c.start - p->end;
      const double limit = folded ? std::max(0.06, mergeGap(a.source, k)) : mergeGap(a.source, k);
      continues = p->midi == f && gap <= limit + tolerance &&
                  (c.attack < reattackThreshold(k) || (dsp && c.rmsDb <= p->rmsDb - 2.4) || folded || previousFolded);
      if (!continues && dsp)
        continues = std::abs(p->midi - f) == 1 && gap <= 0.035 + tolerance && p->duration() >= 0.11 && c.attack < 0.3 &&
                    c.rmsDb <= p->rmsDb - 2.4;
    }
    if (continues) {
      const double pd = p->duration(), cd = c.duration();
      const double weight = pd + cd;
      if (weight > 0) p->confidence = (p->confidence * pd + c.confidence * cd) / weight;
      p->end = c.end;
      p->rmsDb = std::max(p->rmsDb, c.rmsDb);
    } else {
      out.push_back(copy);
    }
    previousFolded = folded;
  }
  std::vector<Note> notes;
  const double floorPlus = confidenceFloor(a.source, k) + 0.06;
  for (const NoteCandidate& r : out) {
    const double d = r.duration();
    const bool longEnough = d >= 0.045 + 0.12 * k - tolerance;
    const bool plucked = d >= 0.035 + 0.02 * k - tolerance && r.attack >= 0.36 + 0.33 * k && r.confidence >= floorPlus &&
                         r.rmsDb >= a.rmsRef - (22.0 - 8.0 * k);
    if (longEnough || plucked) notes.push_back({r.midi, r.start, r.end});
  }
  return notes;
}

int suggestMaxMidi(const AnalysisRecord& a) {
  const bool dsp = isDsp(a.source);
  const int fallback = dsp ? 55 : highestMidi;
  std::array<double, highestMidi + 1> weight{};
  double total = 0;
  const auto& list = a.candidates;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const NoteCandidate& c = list[i];
    const NoteCandidate* previous = i > 0 ? &list[i - 1] : nullptr;
    const NoteCandidate* next = i + 1 < list.size() ? &list[i + 1] : nullptr;
    int f;
    // A separated candidate counts an octave down only on real evidence of it: a trace of odd partials
    // (a share of 1.5 %) is there on most true notes and put the ceiling below them.
    if (dsp && c.midi - 12 >= lowestMidi && (c.octaveSupport >= 0.1 || (c.midi >= 52 && c.lowDb > c.midDb + 2.0)))
      f = c.midi - 12;
    else
      f = foldOctave(c, previous, next, highestMidi, a.source);
    const double d = c.duration();
    // A slap's thump under the note lowers its clarity, but a note of a bass track struck on its own clear attack
    // still shows how high the line goes; one that only sits between two notes an octave below it is their overtone.
    const bool octaveBelowAround = (previous != nullptr && previous->midi == c.midi - 12 && c.start - previous->end <= 0.06) ||
                                   (next != nullptr && next->midi == c.midi - 12 && next->start - c.end <= 0.06);
    const bool struck = !dsp && c.attack >= 0.95 && d >= 0.1 && c.confidence >= confidenceFloor(a.source, 0.0) &&
                        !octaveBelowAround;
    if ((c.confidence < (dsp ? 0.88 : 0.78) && !struck) || !passesLevels(c, f, a, 0.45)) continue;
    if (d < 0.08 && c.attack < 0.65) continue;
    if (dsp && f >= 46 && d < 0.22) {
      const bool quietBefore = previous == nullptr || previous->midi <= f - 9 || c.start - previous->end > 0.4;
      const bool quietAfter = next == nullptr || next->midi <= f - 9 || next->start - c.end > 0.4;
      if (quietBefore && quietAfter) continue;
    }
    if (f < 0 || f > highestMidi) continue;
    const double w = std::min(0.45, d) * c.confidence;
    weight[static_cast<std::size_t>(f)] += w;
    total += w;
  }
  if (total <= 0) return fallback;
  const double threshold = dsp ? std::max(0.14, 0.035 * total) : 0.04;
  double accumulated = 0;
  for (int e = highestMidi; e >= lowestMidi; --e) {
    accumulated += weight[static_cast<std::size_t>(e)];
    if (accumulated >= threshold) return std::clamp(e + 2, 40, highestMidi);
  }
  return fallback;
}

void recordEdit(NoteEdits& edits, const std::optional<Note>& old, const std::optional<Note>& added) {
  if (old) {
    const auto own = std::find_if(edits.inserted.begin(), edits.inserted.end(),
                                  [&](const Note& n) { return sameNote(n, *old); });
    if (own != edits.inserted.end())
      edits.inserted.erase(own);
    else
      edits.removed.push_back(*old);
  }
  if (added) edits.inserted.push_back(*added);
}

std::vector<Note> applyEdits(std::span<const Note> notes, const NoteEdits& edits) {
  if (edits.removed.empty() && edits.inserted.empty()) return {notes.begin(), notes.end()};
  std::vector<Note> masks(edits.removed);
  masks.insert(masks.end(), edits.inserted.begin(), edits.inserted.end());
  const auto byStart = [](const Note& a, const Note& b) { return a.start < b.start; };
  std::stable_sort(masks.begin(), masks.end(), byStart);
  std::vector<Note> result(edits.inserted);
  std::size_t pointer = 0;
  for (const Note& note : notes) {
    double cursor = note.start;
    while (pointer < masks.size() && masks[pointer].end <= cursor) ++pointer;
    for (std::size_t i = pointer; i < masks.size() && masks[i].start < note.end; ++i) {
      if (masks[i].start > cursor) result.push_back({note.midi, cursor, masks[i].start});
      cursor = std::max(cursor, masks[i].end);
    }
    if (cursor < note.end) result.push_back({note.midi, cursor, note.end});
  }
  std::stable_sort(result.begin(), result.end(), byStart);
  return result;
}

}  // namespace varnok
