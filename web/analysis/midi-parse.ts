// The MIDI file reader behind the import, loaded on first use (its own chunk): @tonejs/midi's byte
// parser, tempo map and General MIDI names, with the tracks and notes assembled here in one pass.
// @tonejs/midi's own Track pairs every note-on with a linear search and a splice over the note-offs
// still open, which takes minutes on a 2 MiB file of one dense track; the pairing below keeps one
// queue per key and gives the same notes.
import { Header } from "@tonejs/midi";
import { DrumKitByPatchID, instrumentByPatchID } from "@tonejs/midi/dist/InstrumentMaps";
import { parseMidi, type MidiData, type MidiEvent } from "midi-file";
import type { ParsedMidi, ParsedTrack } from "./midi";

type Timed = MidiEvent & { absoluteTime: number; channel?: number };

/** One track per (program, channel) pair, as @tonejs/midi splits them; events without a channel stay first. */
function splitTracks(tracks: readonly Timed[][]): Timed[][] {
  const split: Timed[][] = [];
  for (const track of tracks) {
    const first = split.length;
    const slots = new Map<string, number>();
    const program = new Array<number>(16).fill(0);
    for (const event of track) {
      let target = first;
      if (event.channel !== undefined) {
        if (event.type === "programChange") program[event.channel] = event.programNumber;
        const key = `${program[event.channel]} ${event.channel}`;
        let slot = slots.get(key);
        if (slot === undefined) {
          slot = first + slots.size;
          slots.set(key, slot);
        }
        target = slot;
      }
      if (!split[target]) split.push([]);
      split[target].push(event);
    }
  }
  return split;
}

function readTrack(events: readonly Timed[], header: Header): ParsedTrack {
  const nameEvent = events.find((e) => e.type === "trackName");
  const programEvent = events.find((e) => e.type === "programChange");
  const number = programEvent?.type === "programChange" ? programEvent.programNumber : 0;
  // Each note-on takes the first unused note-off of its key at or after it.
  const offs = new Map<number, number[]>();
  for (const event of events) {
    if (event.type !== "noteOff") continue;
    const queue = offs.get(event.noteNumber);
    if (queue) queue.push(event.absoluteTime);
    else offs.set(event.noteNumber, [event.absoluteTime]);
  }
  const heads = new Map<number, number>();
  const notes: { midi: number; time: number; ticks: number; durationTicks: number }[] = [];
  let channel = 0;
  for (const event of events) {
    if (event.type !== "noteOn") continue;
    channel = event.channel;
    const queue = offs.get(event.noteNumber);
    if (!queue) continue;
    let head = heads.get(event.noteNumber) ?? 0;
    while (head < queue.length && queue[head] < event.absoluteTime) head++;
    if (head < queue.length) {
      notes.push({
        midi: event.noteNumber, time: header.ticksToSeconds(event.absoluteTime), ticks: event.absoluteTime,
        durationTicks: queue[head] - event.absoluteTime,
      });
      head++;
    }
    heads.set(event.noteNumber, head);
  }
  // Notes in start order, as @tonejs/midi keeps them (a stable sort by tick).
  notes.sort((a, b) => a.ticks - b.ticks);
  const percussion = channel === 9;
  const drums = DrumKitByPatchID as Record<number, string | undefined>;
  const name = (percussion ? drums[number] : instrumentByPatchID[number]) ?? "";
  return { name: nameEvent?.type === "trackName" ? nameEvent.text : "", channel, instrument: { number, name, percussion }, notes };
}

export function parseMidiFile(bytes: Uint8Array): ParsedMidi {
  const data = parseMidi(bytes) as unknown as Omit<MidiData, "tracks"> & { tracks: Timed[][] };
  for (const track of data.tracks) {
    let ticks = 0;
    for (const event of track) {
      ticks += event.deltaTime;
      event.absoluteTime = ticks;
    }
  }
  data.tracks = splitTracks(data.tracks);
  const header = new Header(data as unknown as MidiData);
  let tracks = data.tracks.map((events) => readTrack(events, header));
  // A format 1 file's first track without notes is its tempo track, which @tonejs/midi drops too.
  if (data.header.format === 1 && tracks[0]?.notes.length === 0) tracks = tracks.slice(1);
  return { header, tracks };
}
