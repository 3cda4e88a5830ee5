// The tempo control in the transport panel: slider (50–125 %), presets, reset and the BPM readout.
import { pickText, type BilingualPair } from "../shell/i18n";
import { Scope } from "../shell/scope";

export interface TempoReadout {
  readonly reset: string;
  /** Absent: the readout is hidden. */
  readonly bpm?: { readonly text: string; readonly title: BilingualPair };
  readonly valueText: string;
}

export function tempoReadout(percent: number, songBpm: number | undefined): TempoReadout {
  const reset = `${percent}%`;
  if (songBpm === undefined) return { reset, valueText: `${percent}%` };
  const at = Math.round((songBpm * percent) / 100);
  return {
    reset,
    bpm: {
      text: `${percent === 100 ? `~${songBpm}` : at} BPM`,
      title: [
        `Tempo utworu: ~${songBpm} BPM · przy ${percent}%: ${at} BPM`,
        `Song tempo: ~${songBpm} BPM · at ${percent}%: ${at} BPM`,
      ],
    },
    valueText: `${percent}% · ${at} BPM`,
  };
}

export interface TempoTarget {
  setTempo(factor: number): Promise<void>;
  readonly tempo: number;
}

export interface TempoControl {
  setSongTempo(bpm: number | undefined): void;
  showTempo(percent: number): void;
  applyTempo(): Promise<void>;
  setTempoValue(percent: number): Promise<void>;
  refresh(): void;
  /** Removes the control's listeners and drops a coalesced change still waiting. */
  dispose(): void;
}

export interface TempoControlHooks {
  readonly redraw: () => void;
  readonly fail: (message: BilingualPair) => void;
}

const coalesceMs = 50;

export function wireTempoControl(root: ParentNode, player: TempoTarget, hooks: TempoControlHooks, scope = new Scope()): TempoControl {
  const slider = root.querySelector<HTMLInputElement>("#master-tempo")!;
  const reset = root.querySelector<HTMLElement>("#tempo-reset")!;
  const readout = root.querySelector<HTMLOutputElement>("#tempo-bpm")!;
  let songBpm: number | undefined;
  let pending: (() => void) | undefined;
  let request = 0;

  function showTempo(percent: number): void {
    const shown = tempoReadout(percent, songBpm);
    reset.textContent = shown.reset;
    readout.hidden = !shown.bpm;
    readout.textContent = shown.bpm?.text ?? "";
    if (shown.bpm) readout.title = pickText(...shown.bpm.title);
    else readout.removeAttribute("title");
    slider.setAttribute("aria-valuetext", shown.valueText);
  }

  async function applyTempo(): Promise<void> {
    pending?.();
    pending = undefined;
    const mine = ++request;
    try {
      await player.setTempo(Number(slider.value) / 100);
      if (mine === request) hooks.redraw();
    } catch {
      if (mine !== request) return;
      slider.value = String(Math.round(player.tempo * 100));
      showTempo(Number(slider.value));
      hooks.fail(["Master Tempo jest niedostępne w tej przeglądarce.", "Master Tempo is unavailable in this browser."]);
    }
  }

  function setTempoValue(percent: number): Promise<void> {
    slider.value = String(percent);
    showTempo(Number(slider.value));
    return applyTempo();
  }

  scope.listen(slider, "input", () => {
    showTempo(Number(slider.value));
    pending ??= scope.timeout(() => {
      pending = undefined;
      void applyTempo();
    }, coalesceMs);
  });
  scope.listen(slider, "change", () => void applyTempo());
  scope.listen(slider, "dblclick", () => void setTempoValue(100));
  for (const preset of root.querySelectorAll<HTMLElement>("[data-tempo]")) {
    scope.listen(preset, "click", () => void setTempoValue(Number(preset.dataset.tempo)));
  }
  // A single mouse click would reset by accident while aiming at the slider; keyboard and touch reset.
  let touched = false;
  scope.listen(reset, "pointerdown", (event) => {
    touched = event.pointerType === "touch";
  });
  scope.listen(reset, "click", (event) => {
    if (event.detail === 0 || touched) void setTempoValue(100);
    touched = false;
  });
  scope.listen(reset, "dblclick", () => void setTempoValue(100));

  return {
    setSongTempo(bpm) {
      songBpm = bpm;
      showTempo(Number(slider.value));
    },
    showTempo,
    applyTempo,
    setTempoValue,
    refresh: () => showTempo(Number(slider.value)),
    dispose: () => scope.dispose(),
  };
}
