// The instrument input: the device list and choice, the input's own audio context with the probe
// worklet, the detector readings on the tuner, the note tracker that hands played notes to the practice
// log, the software monitor behind the mixer's input strip, and the input panel's figures. Everything a
// start takes (context, stream, nodes, listeners, the start timer) belongs to that start's child scope,
// so stopping the input releases all of it at once.
import probeUrl from "../input/probe.worklet.ts?worker&url";
import "../styles/input.css";
import { createLivePitch } from "../core/pitch";
import { DelayWindow, NoteTracker, centsText, inTuneCents, readReport } from "../input/detector";
import { probeName, type ProbeReport } from "../input/probe-report";
import { noteName } from "../model/note";
import { formatOneDecimal, onLanguageChange, pickText, setBilingualText, setPlainText, type BilingualPair } from "../shell/i18n";
import { byId } from "../shell/dom";
import type { Scope } from "../shell/scope";
import { setStatus } from "../shell/status";
import { readSetting, writeSetting } from "../shell/storage";

export const inputKey = "var-nok-input";
/** Raised on the document when a live input's monitor is connected and when such an input stops. */
export const inputEvent = "var-nok-input";

const startTimeout = 20_000;
const halfWindow = 0.04;
const monitorGain = 0.5;
const monitorTimeConstant = 0.008;
const timingCount = 4096;

const texts = {
  unsupported: ["Wejście audio wymaga HTTPS albo lokalnego adresu oraz zgodnej przeglądarki.", "Audio input requires HTTPS or localhost and a compatible browser."],
  connecting: ["Łączenie…", "Connecting…"],
  waiting: ["Oczekuję na dostęp do wejścia…", "Waiting for input permission…"],
  timedOut: ["Upłynął czas oczekiwania na wejście audio. Sprawdź zgodę i spróbuj ponownie.", "Audio input timed out. Check permissions and try again."],
  noWorklet: ["Ta przeglądarka nie udostępnia AudioWorklet.", "This browser does not support AudioWorklet."],
  denied: ["Przeglądarka nie ma zgody na dostęp do wejścia audio.", "The browser does not have permission to use audio input."],
  failed: ["Nie udało się uruchomić wejścia audio. Sprawdź urządzenie i spróbuj ponownie.", "Could not open audio input. Check your device and try again."],
  interrupted: ["Pomiar przerwany. Uruchom sprawdzanie wejścia ponownie.", "Measurement interrupted. Start the input test again."],
  disconnected: ["Wejście odłączone. Sprawdź połączenie i spróbuj ponownie.", "Input disconnected. Check the connection and try again."],
  suspended: ["Wejście zostało wstrzymane. Uruchom je ponownie.", "Input suspended. Start it again."],
  disabled: ["Wejście wyłączone.", "Input disabled."],
  noData: ["Brak danych", "No data"],
  noSignal: ["Brak sygnału", "No signal"],
  muted: ["Wejście wyciszone", "Input muted"],
  playOne: ["Zagraj jedną nutę", "Play one note"],
  checkAudio: ["Sprawdź Audio", "Check Audio"],
  inputOff: ["Wejście wyłączone", "Input off"],
  defaultInput: ["Domyślne wejście", "Default input"],
  processing: [" · obróbka dźwięku aktywna", " · audio processing active"],
  inputN: ["Wejście", "Input"],
} satisfies Record<string, BilingualPair>;

type ToggleState = "off" | "pending" | "live";

const toggleTexts: Record<ToggleState, { label: BilingualPair; take: BilingualPair }> = {
  off: { label: ["Włącz detektor", "Turn on detector"], take: ["Włącz detektor, aby zapisywać nuty", "Enable the detector to log notes"] },
  pending: { label: ["Anuluj uruchamianie detektora", "Cancel starting detector"], take: ["Włącz detektor, aby zapisywać nuty", "Enable the detector to log notes"] },
  live: { label: ["Wyłącz detektor", "Turn off detector"], take: ["Odtwórz utwór i zagraj", "Play along to see your notes"] },
};

/** What the flow hands played notes to (the practice log). */
export interface PracticeSink {
  logPlayedNote(midi: number, cents: number, lag: number): void;
  endPracticeSession(): void;
}

/** One probe report as the detector saw it; kept only while a trace is on (tests and benchmarks). */
export interface ReportTrace {
  endTime: number;
  at: number;
  rms: number;
  rate: number;
  /** The window itself, oldest first (its last sample sounded at `endTime`). */
  samples: number[];
  note: number | null;
  cents: number | null;
}

export interface LoggedTrace {
  midi: number;
  cents: number;
  lag: number;
  at: number;
}

/** The narrow view the studio's test interface exposes. */
export interface InputTestView {
  state(): ToggleState;
  /** Page-thread milliseconds per report (detector, tracker and tuner), oldest first. */
  timings(): number[];
  trace(on: boolean): void;
  reports(): ReportTrace[];
  logged(): LoggedTrace[];
  counts(): ReturnType<Scope["deepCounts"]>;
  sampleRate(): number | undefined;
}

export interface InputFlow {
  isInputLive(): boolean;
  stopInputOrResetDetector(): void;
  setInputMonitor(audible: boolean, trim: number): void;
  readonly test: InputTestView;
}

interface LiveInput {
  readonly scope: Scope;
  readonly context: AudioContext;
  cancelTimer: () => void;
  track?: MediaStreamTrack;
  trim?: GainNode;
  monitor?: GainNode;
}

function msText(seconds: number): string {
  return `${formatOneDecimal(seconds * 1000)} ms`;
}

/** Wires the input flow under `owner`; everything it takes is released with that scope. */
export function createInputFlow(owner: Scope, practice: PracticeSink): InputFlow {
  const scope = owner.child();
  const toggle = byId<HTMLButtonElement>("input-toggle");
  const tunerToggle = byId<HTMLButtonElement>("tuner-toggle");
  const deviceSelect = byId<HTMLSelectElement>("input-device");
  const status = byId("input-status");
  const readings = byId("input-readings");
  const mutedNote = byId("input-muted");
  const level = byId<HTMLMeterElement>("input-level");
  const db = byId("input-db");
  const blockText = byId("input-block");
  const delivery = byId("input-delivery");
  const output = byId("input-output");
  const takeMessage = byId("take-message");
  const tuner = byId("tuner");
  const tunerNote = byId("tuner-note");
  const tunerCents = byId("tuner-cents");
  const tunerMessage = tuner?.querySelector<HTMLElement>(".tuner-message") ?? null;
  const panel = byId<HTMLDialogElement>("input-panel");

  const pitch = createLivePitch();
  scope.add(() => pitch.dispose());
  const tracker = new NoteTracker();
  const delays = new DelayWindow();
  let current: LiveInput | undefined;
  let toggleState: ToggleState = "off";
  let savedDevice = readSetting(inputKey) ?? "";
  let deviceGeneration = 0;

  const timings = new Float64Array(timingCount);
  let timingIndex = 0;
  let timingTotal = 0;
  let tracing = false;
  let reportTrace: ReportTrace[] = [];
  let loggedTrace: LoggedTrace[] = [];

  // ---- Tuner ----

  let shownNote = "";
  let shownCents = "";
  let shownMessage: BilingualPair | undefined;

  function tunerMessageText(message: BilingualPair | undefined): void {
    if (message === shownMessage || !tunerMessage) return;
    shownMessage = message;
    if (message) setBilingualText(tunerMessage, ...message);
    else setPlainText(tunerMessage, "");
  }

  function tunerNoPitch(message: BilingualPair): void {
    if (shownNote !== "—" && tunerNote) tunerNote.textContent = "—";
    shownNote = "—";
    if (shownCents !== "" && tunerCents) tunerCents.textContent = "";
    shownCents = "";
    if (tuner) {
      delete tuner.dataset.pitch;
      delete tuner.dataset.inTune;
    }
    tunerMessageText(message);
  }

  function tunerPitch(note: number, cents: number): void {
    const name = noteName(note);
    if (name !== shownNote && tunerNote) tunerNote.textContent = name;
    shownNote = name;
    const text = centsText(cents);
    if (text !== shownCents && tunerCents) tunerCents.textContent = text;
    shownCents = text;
    if (tuner) {
      tuner.dataset.pitch = "";
      tuner.toggleAttribute("data-in-tune", Math.abs(cents) <= inTuneCents);
      tuner.style.setProperty("--needle", `${cents + 50}%`);
    }
    tunerMessageText(undefined);
  }

  // ---- Toggle state ----

  function showToggle(state: ToggleState): void {
    toggleState = state;
    const { label, take } = toggleTexts[state];
    if (toggle) setBilingualText(toggle, ...label);
    if (tunerToggle) {
      const text = pickText(...label);
      tunerToggle.setAttribute("aria-label", text);
      tunerToggle.title = text;
      tunerToggle.setAttribute("aria-pressed", String(state === "live"));
      tunerToggle.toggleAttribute("data-connecting", state === "pending");
    }
    if (takeMessage) setBilingualText(takeMessage, ...take);
  }

  // ---- Detector ----

  function resetDetector(): void {
    practice.endPracticeSession();
    tracker.reset();
  }

  function detect(report: ProbeReport | undefined, muted: boolean, delay: number, started: number): void {
    const reading = readReport(report, muted, pitch.detect);
    let played: ReturnType<NoteTracker["read"]>;
    let traced: { note: number | null; cents: number | null } = { note: null, cents: null };
    if (reading.kind === "none") {
      tunerNoPitch(texts[reading.why]);
      tracker.miss();
    } else {
      const { note, cents } = reading;
      tunerPitch(note, cents);
      played = tracker.read(note, cents, delay + halfWindow, report!.rms);
      traced = { note, cents };
    }
    timings[timingIndex] = performance.now() - started;
    timingIndex = (timingIndex + 1) % timingCount;
    timingTotal += 1;
    if (tracing && report && current) {
      reportTrace.push({ endTime: report.endTime, at: current.context.currentTime, rms: report.rms, rate: report.rate, samples: Array.from(report.samples), ...traced });
    }
    if (played) {
      if (tracing && current) loggedTrace.push({ ...played, at: current.context.currentTime });
      practice.logPlayedNote(played.midi, played.cents, played.lag);
    }
  }

  function onReport(record: LiveInput, report: ProbeReport): void {
    if (current !== record) return;
    const started = performance.now();
    const delay = Math.max(0, record.context.currentTime - report.endTime);
    delays.add(delay);
    if (delivery) delivery.textContent = msText(delays.p95());
    if (blockText) blockText.textContent = msText(report.blockTime);
    const levelDb = Math.max(-72, 20 * Math.log10(report.rms));
    if (level) level.value = (levelDb + 72) / 72;
    if (db) db.textContent = `${Math.round(levelDb)} dBFS`;
    detect(report, record.track?.muted ?? false, delay, started);
  }

  // ---- Stop and start ----

  function stop(message: BilingualPair = texts.disabled, isError = false): void {
    const record = current;
    current = undefined;
    const hadMonitor = !!record?.monitor;
    if (record) {
      record.cancelTimer();
      try {
        record.scope.dispose();
      } catch {
        // A stream or context that refuses to close is gone from the studio all the same.
      }
    }
    if (readings) readings.hidden = true;
    if (mutedNote) mutedNote.hidden = true;
    resetDetector();
    tunerNoPitch(isError ? texts.checkAudio : texts.inputOff);
    showToggle("off");
    if (status) setStatus(status, message, isError);
    if (hadMonitor) document.dispatchEvent(new Event(inputEvent));
  }

  async function start(): Promise<void> {
    const media = navigator.mediaDevices;
    const Context = globalThis.AudioContext as typeof AudioContext | undefined;
    if (!media?.getUserMedia || !Context) {
      stop(texts.unsupported, true);
      return;
    }
    showToggle("pending");
    tunerNoPitch(texts.connecting);
    if (status) setStatus(status, texts.waiting);
    const child = scope.child();
    let context: AudioContext;
    try {
      context = child.context(new Context({ latencyHint: "interactive" }));
    } catch {
      child.dispose();
      stop(texts.failed, true);
      return;
    }
    const record: LiveInput = { scope: child, context, cancelTimer: () => undefined };
    current = record;
    record.cancelTimer = child.timeout(() => {
      if (current === record) stop(texts.timedOut, true);
    }, startTimeout);
    if (!context.audioWorklet) {
      stop(texts.noWorklet, true);
      return;
    }
    // Asked at once and awaited after the stream arrives, so the prompt and the resume overlap.
    const resumed = context.resume();
    resumed.catch(() => undefined);
    try {
      const device = deviceSelect?.value ?? "";
      const stream = await media.getUserMedia({
        audio: {
          ...(device ? { deviceId: { exact: device } } : {}),
          channelCount: { ideal: 2 },
          echoCancellation: false,
          noiseSuppression: false,
          autoGainControl: false,
        },
      });
      if (current !== record) {
        stream.getTracks().forEach((track) => track.stop());
        return;
      }
      child.stream(stream);
      await resumed;
      await context.audioWorklet.addModule(probeUrl);
      if (current !== record) return;
      connect(record, stream);
      record.cancelTimer();
      void refreshDevices();
    } catch (error) {
      if (current !== record) return;
      const denied = error instanceof DOMException && (error.name === "NotAllowedError" || error.name === "SecurityError");
      stop(denied ? texts.denied : texts.failed, true);
    }
  }

  function connect(record: LiveInput, stream: MediaStream): void {
    const { context, scope: child } = record;
    const track = stream.getAudioTracks()[0];
    if (!track) throw new Error("no audio track");
    record.track = track;
    const probe = new AudioWorkletNode(context, probeName, { numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1] });
    child.add(() => {
      probe.port.close();
      probe.disconnect();
    });
    child.listen<MessageEvent<ProbeReport>>(probe.port, "message", (event) => onReport(record, event.data));
    probe.port.start();
    child.listen(probe, "processorerror", () => current === record && stop(texts.interrupted, true));
    child.listen(track, "ended", () => current === record && stop(texts.disconnected, true));
    child.listen(context, "statechange", () => {
      if (current === record && context.state !== "running") stop(texts.suspended);
    });

    showOutputLatency(context);
    if (level) level.value = 0;
    for (const field of [db, blockText, delivery]) if (field) setPlainText(field, "—");
    delays.clear();
    if (readings) readings.hidden = false;
    tunerNoPitch(texts.noSignal);
    showToggle("live");
    showLiveStatus(record);

    const followMute = () => {
      if (current !== record) return;
      if (mutedNote) mutedNote.hidden = !track.muted;
      detect(undefined, track.muted, 0, performance.now());
    };
    child.listen(track, "mute", followMute);
    child.listen(track, "unmute", followMute);
    followMute();

    const source = context.createMediaStreamSource(stream);
    const trim = new GainNode(context, { gain: 1 });
    const monitor = new GainNode(context, { gain: 0, channelCount: 1, channelCountMode: "explicit" });
    source.connect(trim);
    trim.connect(probe);
    probe.connect(context.destination);
    trim.connect(monitor);
    monitor.connect(context.destination);
    child.add(() => {
      source.disconnect();
      trim.disconnect();
      monitor.disconnect();
    });
    record.trim = trim;
    record.monitor = monitor;
    document.dispatchEvent(new Event(inputEvent));
  }

  function showOutputLatency(context: AudioContext): void {
    if (!output) return;
    const latency = [context.baseLatency, context.outputLatency].filter((v): v is number => typeof v === "number" && Number.isFinite(v));
    if (latency.length) setPlainText(output, msText(latency.reduce((a, b) => a + b, 0)));
    else setBilingualText(output, ...texts.noData);
  }

  function showLiveStatus(record: LiveInput): void {
    if (!status || !record.track) return;
    const track = record.track;
    const settings = typeof track.getSettings === "function" ? track.getSettings() : {};
    const processing = !!(settings.echoCancellation || settings.noiseSuppression || settings.autoGainControl);
    const rate = `${record.context.sampleRate / 1000} kHz`;
    const name: BilingualPair = track.label ? [track.label, track.label] : texts.defaultInput;
    const suffix: BilingualPair = processing ? texts.processing : ["", ""];
    setStatus(status, [`${name[0]} · ${rate}${suffix[0]}`, `${name[1]} · ${rate}${suffix[1]}`]);
  }

  function toggleInput(): void {
    if (current) stop();
    else void start();
  }

  // ---- Devices ----

  async function refreshDevices(): Promise<void> {
    const media = navigator.mediaDevices;
    if (!media?.enumerateDevices || !deviceSelect) return;
    const generation = ++deviceGeneration;
    let devices: MediaDeviceInfo[];
    try {
      devices = await media.enumerateDevices();
    } catch {
      return;
    }
    if (generation !== deviceGeneration || scope.disposed) return;
    const inputs = devices.filter((d) => d.kind === "audioinput" && d.deviceId && d.deviceId !== "default");
    while (deviceSelect.options.length > 1) deviceSelect.remove(1);
    inputs.forEach((d, k) => deviceSelect.add(new Option(d.label || `${pickText(...texts.inputN)} ${k + 1}`, d.deviceId)));
    deviceSelect.value = inputs.some((d) => d.deviceId === savedDevice) ? savedDevice : "";
    deviceSelect.title = deviceSelect.selectedOptions[0]?.textContent ?? "";
  }

  function chooseDevice(): void {
    if (!deviceSelect) return;
    savedDevice = deviceSelect.value;
    writeSetting(inputKey, savedDevice);
    deviceSelect.title = deviceSelect.selectedOptions[0]?.textContent ?? "";
    if (current) {
      stop();
      void start();
    }
  }

  // ---- Wiring ----

  for (const button of [toggle, tunerToggle]) if (button) scope.listen(button, "click", toggleInput);
  if (deviceSelect) scope.listen(deviceSelect, "change", chooseDevice);
  const opener = byId("open-input");
  if (opener && panel) {
    scope.listen(opener, "click", () => {
      if (!panel.open) panel.showModal();
      void refreshDevices();
    });
  }
  const reset = byId("reset");
  if (reset) scope.listen(reset, "click", () => current && stop());
  scope.listen(window, "pagehide", (event) => {
    if (!event.persisted && current) stop();
  });
  if (navigator.mediaDevices) scope.listen(navigator.mediaDevices, "devicechange", () => void refreshDevices());
  scope.add(onLanguageChange(() => {
    showToggle(toggleState);
    if (current?.monitor) showOutputLatency(current.context);
    void refreshDevices();
  }));
  // A live input is released before the rest of the flow's scope (its listeners and the pitch block).
  scope.add(() => current && stop());

  showToggle("off");
  tunerNoPitch(texts.inputOff);
  void refreshDevices();

  return {
    isInputLive: () => !!current?.monitor,
    stopInputOrResetDetector: () => (current ? stop() : resetDetector()),
    setInputMonitor(audible, trimDb) {
      const record = current;
      if (!record?.monitor || !record.trim) return;
      const now = record.context.currentTime;
      record.trim.gain.setTargetAtTime(10 ** (trimDb / 20), now, monitorTimeConstant);
      record.monitor.gain.setTargetAtTime(audible ? monitorGain : 0, now, monitorTimeConstant);
    },
    test: {
      state: () => toggleState,
      timings() {
        const n = Math.min(timingTotal, timingCount);
        const out: number[] = [];
        for (let k = 0; k < n; k++) out.push(timings[(timingIndex - n + k + timingCount) % timingCount]);
        return out;
      },
      trace(on) {
        tracing = on;
        reportTrace = [];
        loggedTrace = [];
      },
      reports: () => reportTrace,
      logged: () => loggedTrace,
      counts: () => scope.deepCounts(),
      sampleRate: () => current?.context.sampleRate,
    },
  };
}

