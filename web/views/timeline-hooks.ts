// The timeline as the controller's view hook: positions become the label function, tracks their peaks.
import type { StudioHooks } from "../studio/controller";
import type { Timeline } from "./timeline";

export function timelineHooks(timeline: Timeline): NonNullable<StudioHooks["timeline"]> {
  return {
    setNotes: (notes, duration, positions, reset) => timeline.setTimelineNotes(notes, duration, (i) => positions[i] ?? "", reset),
    update: (t, current, selected, follow) => timeline.updateTimeline(t, current, selected, follow),
    clearLoop: () => timeline.clearLoop(),
    clearTakes: () => timeline.clearTakes(),
    cancelHold: () => timeline.cancelFollowHold(),
    setWaveform: (track) => timeline.setWaveform(track?.peaks, track?.duration ?? 0, track?.bassPeaks),
    loop: () => timeline.currentLoop(),
    commitLoop: (range) => timeline.commitLoop(range),
  };
}
