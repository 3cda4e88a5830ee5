// The studio as a project and back, for the project flows: the snapshot the save writes and the
// install of an opened project. These follow the track-loading rules for projects; once the
// track-loading flow owns its own snapshot and install, the project flow takes those instead.
import { analyseAudioTrack } from "../analysis/client";
import type { PlayClip } from "../audio/clips";
import type { Project, ProjectState } from "../project/format";
import type { Studio } from "../studio/controller";
import type { LoopSetting } from "../studio/timing";
import type { AudioTrack } from "../studio/types";
import type { ProjectTracks } from "./project";

export interface LoopAccess {
  current(): LoopSetting | undefined;
  commit(range: LoopSetting | undefined): void;
}

const fileName = (file: Blob | undefined): string => (file instanceof File ? file.name : "");

/** The player's clip of a file; without an audio graph nothing can be decoded for playing. */
export async function playerClip(studio: Studio, file: Blob): Promise<PlayClip> {
  const clip = await studio.player.clip(file);
  if (!clip) throw new Error("no audio graph");
  return clip;
}

export async function readAudioTrack(studio: Studio, file: Blob): Promise<AudioTrack> {
  const analysis = await analyseAudioTrack(file);
  const playClip = await playerClip(studio, file);
  return { ...analysis, kick: analysis.kick ?? undefined, playClip };
}

export function projectSnapshot(studio: Studio, loop: LoopAccess): ProjectState {
  const state = studio.state;
  const guide = state.bassGuide;
  const bass = guide && state.bassName ? new File([guide.clip], state.bassName, { type: guide.clip.type }) : undefined;
  const range = loop.current();
  return {
    duration: state.duration,
    time: studio.player.currentTime,
    ...(state.songBpm !== undefined ? { bpm: state.songBpm } : {}),
    notes: state.notes,
    mixer: state.mixer,
    bassKicks: state.bassKicks,
    ...(range ? { loop: { enabled: range.enabled, start: range.start, end: range.end } } : {}),
    ...(state.bassStem ? { stemDuration: state.bassStem.duration } : {}),
    bassKickReduced: document.getElementById("kick-toggle")?.getAttribute("aria-pressed") === "true",
    ...(state.noteFilter ? { noteFilter: state.noteFilter } : {}),
    files: {
      ...(state.mixTrack ? { mix: state.mixTrack.file } : {}),
      ...(state.backingTrack ? { backing: state.backingTrack.file } : {}),
      ...(bass ? { bass } : {}),
      ...(state.separatedKick ? { kick: state.separatedKick.file } : {}),
    },
  };
}

export function applyProject(studio: Studio, loop: LoopAccess, project: Project, tracks: ProjectTracks): void {
  const state = studio.state;
  state.mixTrack = tracks.full;
  state.backingTrack = tracks.accompaniment;
  state.separatedKick = tracks.kick;
  const bassFile = tracks.bass?.clip;
  state.bassGuide = tracks.bass
    ? { notes: project.notes, duration: project.duration, clip: tracks.bass.clip, playClip: tracks.bass.playClip, kicks: project.bassKicks }
    : undefined;
  state.noteFilter = project.noteFilter
    ? { analysis: project.noteFilter.analysis, settings: project.noteFilter.settings, edits: project.noteFilter.edits }
    : undefined;
  state.bassName = fileName(bassFile);
  state.bassStem = bassFile && project.stemDuration !== undefined ? { file: bassFile, duration: project.stemDuration } : undefined;
  state.mixer = project.mixer;
  studio.setBassKicks(state.bassStem?.file, project.bassKicks);
  const kickControls = document.getElementById("kick-controls");
  if (kickControls && (tracks.full || tracks.accompaniment || !state.bassStem)) kickControls.hidden = true;
  document.getElementById("kick-toggle")?.setAttribute("aria-pressed", String(project.bassKickReduced));
  const bpm = project.bpm ?? tracks.full?.bpm ?? tracks.accompaniment?.bpm;
  state.songBpm = bpm;
  studio.tempo.setSongTempo(bpm);
  const title = fileName(tracks.full?.file) || fileName(tracks.accompaniment?.file) || state.bassName;
  studio.startSong(title, project.notes, project.duration, false);
  studio.loadPlayer();
  loop.commit(project.loop);
  if (project.time > 0) studio.seekTo(project.time);
}
