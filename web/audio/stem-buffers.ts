// Audio buffers for the stems of blocks, reused. A new buffer costs the page thread the first touch of
// every page of its memory (10–20 ms for a 4-second stereo block on a busy machine); copying into one
// that has been used before costs a fraction of a millisecond. A retired buffer is handed out again
// only once no source node is playing it, since a source node plays the buffer's own memory.

/** Where the stem builder gets the buffers it returns. */
export interface StemBuffers {
  take(channels: number, length: number, rate: number): AudioBuffer;
}

/** New buffers every time: for callers that keep what they are given. */
export const freshBuffers: StemBuffers = {
  take: (channels, length, rate) => new AudioBuffer({ numberOfChannels: channels, length, sampleRate: rate }),
};

export class StemBufferPool implements StemBuffers {
  private readonly spare: AudioBuffer[] = [];
  private readonly playing = new Map<AudioBuffer, number>();

  /** `limit` retired buffers are kept at most; older ones are left to the collector. */
  constructor(private readonly limit = 32) {}

  take(channels: number, length: number, rate: number): AudioBuffer {
    for (let i = this.spare.length - 1; i >= 0; i--) {
      const buffer = this.spare[i];
      if (buffer.numberOfChannels === channels && buffer.length === length && buffer.sampleRate === rate && !this.playing.has(buffer)) {
        this.spare.splice(i, 1);
        return buffer;
      }
    }
    return freshBuffers.take(channels, length, rate);
  }

  /** Buffers nobody will read again once their sources end (each once, however many stems share it). */
  retire(buffers: Iterable<AudioBuffer | undefined>): void {
    for (const buffer of new Set(buffers)) {
      if (!buffer || this.spare.includes(buffer)) continue;
      this.spare.push(buffer);
      if (this.spare.length > this.limit) this.spare.shift();
    }
  }

  /** A source node starts playing `buffer`: it is not handed out until every such node has ended. */
  started(buffer: AudioBuffer): void {
    this.playing.set(buffer, (this.playing.get(buffer) ?? 0) + 1);
  }

  ended(buffer: AudioBuffer): void {
    const count = (this.playing.get(buffer) ?? 0) - 1;
    if (count > 0) this.playing.set(buffer, count);
    else this.playing.delete(buffer);
  }

  /** Retired buffers waiting to be handed out again. */
  get spares(): number {
    return this.spare.length;
  }
}
