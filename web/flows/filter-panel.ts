// The note filter panel beside the bass strip: the register ceiling and simplification sliders,
// their readouts and titles, and the re-filter they ask for (at most once per animation frame).
import { noteName, tuning } from "../model/note";
import { onLanguageChange, pickText, type BilingualPair } from "../shell/i18n";
import type { Scope } from "../shell/scope";
import type { FilterSettings } from "../studio/types";

const noLimit = 64;

/** Readout and the longer description (slider and readout titles, the slider's value text). */
export interface SliderLabel {
  readonly output: string;
  readonly description: BilingualPair;
}

export function registerLabel(value: number, suggestion?: number): SliderLabel {
  const suffix: BilingualPair = suggestion === undefined
    ? ["", ""]
    : [` · Sugestia ${noteName(suggestion)}`, ` · Suggested ${noteName(suggestion)}`];
  if (value >= noLimit) return { output: "∞", description: [`Bez limitu${suffix[0]}`, `No limit${suffix[1]}`] };
  const name = noteName(value);
  let string = tuning[0];
  for (const candidate of tuning) if (candidate.open <= value) string = candidate;
  const fret = value - string.open;
  const description: BilingualPair = fret === 0
    ? [`${name} · pusta struna ${string.name}${suffix[0]}`, `${name} · open ${string.name} string${suffix[1]}`]
    : [`${name} · ${fret}. próg struny ${string.name}${suffix[0]}`, `${name} · fret ${fret} on ${string.name}${suffix[1]}`];
  return { output: name, description };
}

export function simplifyLabel(value: number): SliderLabel {
  const percent = Math.round(value * 100);
  const output = `${percent}%`;
  if (percent === 0) return { output, description: ["Pełny detal", "Full detail"] };
  if (percent === 100) return { output, description: ["Tylko baza", "Essentials"] };
  return { output, description: [output, output] };
}

export interface FilterPanel {
  /** Shows or hides the panel; without settings the sliders stay disabled. */
  show(visible: boolean, blocked: boolean, settings: FilterSettings | undefined, suggestion: number | undefined): void;
  /** How many times the change hook has run (the browser tests check it runs once per frame). */
  readonly changes: number;
}

function required<T extends HTMLElement>(id: string): T {
  const found = document.getElementById(id);
  if (!found) throw new Error(`#${id} is missing`);
  return found as T;
}

export function createFilterPanel(scope: Scope, onChange: (settings: FilterSettings) => void): FilterPanel {
  const panel = required("note-filters");
  const register = required<HTMLInputElement>("note-register");
  const registerOutput = required<HTMLOutputElement>("note-register-label");
  const simplify = required<HTMLInputElement>("note-simplify");
  const simplifyOutput = required<HTMLOutputElement>("note-simplify-label");
  let suggestion: number | undefined;
  let hasSettings = false;
  let cancelFrame: (() => void) | undefined;
  let changes = 0;

  const write = (slider: HTMLInputElement, output: HTMLOutputElement, label: SliderLabel) => {
    const text = pickText(...label.description);
    output.textContent = label.output;
    output.title = text;
    slider.title = text;
    slider.setAttribute("aria-valuetext", text);
  };
  const refreshLabels = () => {
    write(register, registerOutput, registerLabel(Number(register.value), suggestion));
    write(simplify, simplifyOutput, simplifyLabel(Number(simplify.value)));
  };

  const onInput = () => {
    refreshLabels();
    if (cancelFrame) return;
    cancelFrame = scope.frame(() => {
      cancelFrame = undefined;
      if (register.disabled) return;
      changes++;
      onChange({ maxMidi: Number(register.value), simplify: Number(simplify.value) });
    });
  };
  scope.listen(register, "input", onInput);
  scope.listen(simplify, "input", onInput);
  onLanguageChange(refreshLabels, scope);

  return {
    get changes() {
      return changes;
    },
    show(visible, blocked, settings, suggested) {
      panel.hidden = !visible;
      suggestion = suggested;
      hasSettings = settings !== undefined;
      const disabled = blocked || !hasSettings;
      register.disabled = disabled;
      simplify.disabled = disabled;
      if (settings) {
        register.value = String(settings.maxMidi);
        simplify.value = String(settings.simplify);
        panel.removeAttribute("title");
      } else {
        panel.title = pickText("Dostępne po ponownej analizie WAV.", "Available after analysing a WAV file.");
      }
      refreshLabels();
    },
  };
}
