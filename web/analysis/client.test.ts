import { describe, expect, it } from "vitest";
import { createAnalysisClient, type AnalysisWorker, type DecodedAudio } from "./client";

/** A stand-in worker: records what is posted and lets the test answer. */
class FakeWorker extends EventTarget implements AnalysisWorker {
  posted: { message: { id: number; job: Record<string, unknown> }; transfer: Transferable[] }[] = [];
  private waiting: (() => void)[] = [];
  postMessage(message: unknown, transfer: Transferable[]): void {
    this.posted.push({ message: message as { id: number; job: Record<string, unknown> }, transfer });
    for (const wake of this.waiting.splice(0)) wake();
  }
  /** Resolves once a request has been posted (at once when one already was). */
  whenPosted(): Promise<void> {
    return this.posted.length > 0 ? Promise.resolve() : new Promise((wake) => this.waiting.push(wake));
  }
  reply(data: unknown): void {
    this.dispatchEvent(new MessageEvent("message", { data }));
  }
  fail(): void {
    this.dispatchEvent(new Event("error"));
  }
  listeners = 0;
  override addEventListener(type: "message" | "error", listener: (event: Event) => void): void {
    this.listeners++;
    super.addEventListener(type, listener);
  }
  override removeEventListener(type: "message" | "error", listener: (event: Event) => void): void {
    this.listeners--;
    super.removeEventListener(type, listener);
  }
}

const failed = /Audio processing failed\./;

function audio(channels: Float32Array[], sampleRate = 8000): DecodedAudio {
  return {
    numberOfChannels: channels.length,
    length: channels[0].length,
    sampleRate,
    duration: channels[0].length / sampleRate,
    getChannelData: (c) => channels[c],
  };
}

const wavHeader = () => new Blob([new TextEncoder().encode("RIFF\0\0\0\0WAVEfmt ")]);

describe("runAnalysisJob", () => {
  it("numbers requests from 1, moves the sample buffers and matches replies by id", async () => {
    const worker = new FakeWorker();
    const client = createAnalysisClient(worker);
    const left = new Float32Array(4);
    const kick = new Float32Array(4);
    const first = client.runAnalysisJob({ channels: [left], sampleRate: 8000, kickChannels: [kick] });
    const second = client.runAnalysisJob({ channels: [new Float32Array(2)], sampleRate: 8000 });
    expect(worker.posted.map((p) => p.message.id)).toEqual([1, 2]);
    expect(worker.posted[0].transfer).toEqual([left.buffer, kick.buffer]);
    let firstDone = false;
    void first.then(() => (firstDone = true));
    worker.reply({ id: 2, result: null }); // another request's reply leaves the first one waiting
    await expect(second).resolves.toBeNull();
    expect(firstDone).toBe(false);
    worker.reply({ id: 1, result: { notes: [] } });
    await expect(first).resolves.toEqual({ notes: [] });
    expect(worker.listeners).toBe(1); // only the broken-flag listener stays
  });

  it("rejects a job answered without result, and every waiting job on a worker error", async () => {
    const worker = new FakeWorker();
    const client = createAnalysisClient(worker);
    const job = () => client.runAnalysisJob({ channels: [new Float32Array(1)], sampleRate: 8000 });
    const failing = job();
    worker.reply({ id: 1 });
    await expect(failing).rejects.toThrow(failed);
    const a = job();
    const b = job();
    expect(client.broken).toBe(false);
    worker.fail();
    await expect(a).rejects.toThrow(failed);
    await expect(b).rejects.toThrow(failed);
    expect(client.broken).toBe(true);
    // Broken for good: later requests fail without being posted.
    const postedBefore = worker.posted.length;
    await expect(job()).rejects.toThrow(failed);
    expect(worker.posted).toHaveLength(postedBefore);
  });

  it("rejects a job that cannot be posted and leaves no listener behind", async () => {
    const worker = new FakeWorker();
    worker.postMessage = () => {
      throw new DOMException("buffer already moved", "DataCloneError");
    };
    const client = createAnalysisClient(worker);
    const standing = worker.listeners; // the client's own error listener for the broken flag
    await expect(client.runAnalysisJob({ channels: [new Float32Array(1)], sampleRate: 8000 })).rejects.toThrow(failed);
    expect(worker.listeners).toBe(standing);
    expect(client.broken).toBe(false);
  });
});

describe("transcribeBassTrack", () => {
  it("gates on RIFF/WAVE, decodes at 8000 Hz and adds the duration", async () => {
    const worker = new FakeWorker();
    const rates: number[] = [];
    const decoded = audio([new Float32Array(16000)]);
    const client = createAnalysisClient(worker, async (_file, rate) => (rates.push(rate), decoded));
    await expect(client.transcribeBassTrack(new Blob(["ID3 not a wave"]))).rejects.toThrow(
      "Choose a WAV or MIDI file with an isolated bass track.",
    );
    const pending = client.transcribeBassTrack(wavHeader(), "dsp", wavHeader());
    await worker.whenPosted();
    expect(rates).toEqual([8000, 8000]);
    const { message } = worker.posted[0];
    expect(message.job.source).toBe("dsp");
    expect(message.job.sampleRate).toBe(8000);
    expect((message.job.kickChannels as Float32Array[]).length).toBe(1);
    // The job carries copies, so the decoded recording stays usable.
    expect((message.job.channels as Float32Array[])[0]).not.toBe(decoded.getChannelData(0));
    worker.reply({ id: 1, result: { notes: [], kicks: [], analysis: {} } });
    await expect(pending).resolves.toEqual({ notes: [], kicks: [], analysis: {}, duration: 2 });
  });

  it("fails as a whole when the kick file does not decode", async () => {
    const worker = new FakeWorker();
    const client = createAnalysisClient(worker, async (file) => {
      if ((file as Blob & { kick?: boolean }).kick) throw new Error("Could not decode this file. Try exporting it as PCM WAV.");
      return audio([new Float32Array(8000)]);
    });
    const kick = Object.assign(wavHeader(), { kick: true });
    await expect(client.transcribeBassTrack(wavHeader(), "dsp", kick)).rejects.toThrow(/Could not decode/);
    expect(worker.posted).toHaveLength(0);
  });
});

describe("analyseAudioTrack", () => {
  it("bins peaks at 400 per second (at least 1024) and caps the bass peaks", async () => {
    const worker = new FakeWorker();
    const left = new Float32Array(8000).fill(0.25); // 1 s: fewer than 1024 bins by rate
    const right = new Float32Array(8000);
    right[7999] = -0.75;
    const file = new Blob(["x"]);
    const client = createAnalysisClient(worker, async () => audio([left, right]));
    const pending = client.analyseAudioTrack(file);
    await worker.whenPosted();
    const { message } = worker.posted[0];
    expect(message.job).toMatchObject({ sampleRate: 8000, inspectKick: true, peakBins: 1024 });
    const bassPeaks = new Float32Array(1024).fill(0.5);
    worker.reply({ id: 1, result: { kick: null, bassPeaks, bpm: 120 } });
    const track = await pending;
    expect(Object.keys(track)).toEqual(["file", "duration", "peaks", "bassPeaks", "kick", "bpm"]);
    expect(track.file).toBe(file);
    expect(track.peaks).toHaveLength(1024);
    expect(track.peaks[0]).toBe(0.25);
    expect(track.peaks[1023]).toBe(0.75);
    track.bassPeaks.forEach((v, b) => expect(v).toBeLessThanOrEqual(track.peaks[b]));
    expect(track.bassPeaks[0]).toBe(0.25);
    expect(track.bpm).toBe(120);
  });

  it("uses 400 bins per second for longer recordings and leaves out an absent tempo", async () => {
    const worker = new FakeWorker();
    const client = createAnalysisClient(worker, async () => audio([new Float32Array(8000 * 3 + 4)]));
    const pending = client.analyseAudioTrack(new Blob(["x"]));
    await worker.whenPosted();
    expect(worker.posted[0].message.job.peakBins).toBe(1201);
    worker.reply({ id: 1, result: { kick: null, bassPeaks: new Float32Array(1201) } });
    expect("bpm" in (await pending)).toBe(false);
  });
});
