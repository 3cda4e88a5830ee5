// The fallback backend: without an audio context the page's audio element plays one file, at the
// element's own pitch-keeping rate, and the loop is kept by jumping back on `timeupdate` and `ended`.
import type { LoopRange } from "../model/loop";
import type { Scope } from "../shell/scope";
import { loopPosition } from "./clock";
import { audible, dbToGain, type MixerState } from "./mixer";
import type { Emit, PlayerBackend } from "./player-backend";

export class MediaElementBackend implements PlayerBackend {
  loop: LoopRange | undefined;
  length = 0;
  rate = 1;
  private url = "";

  constructor(private readonly media: HTMLAudioElement, private readonly emit: Emit, scope: Scope) {
    for (const type of ["play", "pause", "ended", "error", "seeked"] as const) {
      scope.listen(media, type, () => {
        if (type === "ended" && this.loop) {
          media.currentTime = this.loop.start;
          media.play().catch(() => emit("error"));
          return;
        }
        emit(type);
      });
    }
    scope.listen(media, "timeupdate", () => {
      if (this.loop && !media.paused && media.currentTime >= this.loop.end) media.currentTime = this.loop.start;
    });
    scope.add(() => {
      media.pause();
      if (this.url) URL.revokeObjectURL(this.url);
    });
  }

  get paused(): boolean {
    return this.media.paused;
  }

  get seeking(): boolean {
    return this.media.seeking;
  }

  get ended(): boolean {
    return this.media.ended;
  }

  timeAt(offset: number): number {
    return Math.max(0, this.media.currentTime - offset * this.rate);
  }

  seek(position: number): void {
    this.media.currentTime = this.media.paused ? position : loopPosition(position, this.loop);
  }

  async play(): Promise<void> {
    this.media.currentTime = loopPosition(this.media.currentTime, this.loop);
    await this.media.play();
  }

  pause(): void {
    // The element's own event comes a task later; the view must settle on the paused time now.
    if (this.media.paused) return;
    this.media.pause();
    this.emit("pause");
  }

  load(_sources: unknown, file: Blob | undefined, length: number): void {
    this.length = length;
    if (this.url) URL.revokeObjectURL(this.url);
    this.url = file ? URL.createObjectURL(file) : "";
    if (this.url) this.media.src = this.url;
    else this.media.removeAttribute("src");
  }

  clip(): undefined {
    return undefined;
  }

  mix(state: MixerState): void {
    this.media.muted = !audible(state, "backing") && !audible(state, "bass");
    this.media.volume = Math.min(1, dbToGain(state.bassTrim));
  }

  async setTempo(factor: number): Promise<void> {
    if (factor === this.rate) return;
    this.media.preservesPitch = true;
    this.media.playbackRate = factor;
    this.rate = factor;
  }

  setFadeCurve(): void {
    // The element cuts without fades of its own.
  }
}
