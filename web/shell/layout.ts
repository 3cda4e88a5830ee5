// Layout settings: restored once at start, applied to #studio and the root, stored on every change.
import { orientationFactors } from "../views/fretboard-geometry";
import { Scope } from "./scope";
import { readSetting, writeSetting } from "./storage";
import { setTooltips } from "./tooltips";

export const layoutKey = "var-nok-layout";
export const narrowPortraitQuery = "(max-width: 620px) and (orientation: portrait)";

/** In the order of the stored array: three selects, then six checkboxes. */
const selectIds = ["layout-direction", "layout-neck", "layout-notes"] as const;
const checkboxIds = [
  "layout-swap",
  "layout-player",
  "layout-strings",
  "layout-contrast",
  "layout-left-handed",
  "layout-tooltips",
] as const;

const select = (id: string) => document.querySelector<HTMLSelectElement>(`#${id}`);
const checkbox = (id: string) => document.querySelector<HTMLInputElement>(`#${id}`);

/** Takes each stored entry only where it is valid for its control; anything else keeps the default. */
export function restoreLayout(): void {
  let stored: unknown;
  try {
    stored = JSON.parse(readSetting(layoutKey) ?? "null");
  } catch {
    return;
  }
  if (!Array.isArray(stored) || stored.length === 0) return;
  selectIds.forEach((id, index) => {
    const control = select(id);
    const value = stored[index];
    if (control && typeof value === "string" && [...control.options].some((option) => option.value === value)) {
      control.value = value;
    }
  });
  checkboxIds.forEach((id, offset) => {
    const control = checkbox(id);
    const value = stored[selectIds.length + offset];
    if (control && typeof value === "boolean") control.checked = value;
  });
}

function storeLayout(): void {
  const values = [
    ...selectIds.map((id) => select(id)?.value ?? ""),
    ...checkboxIds.map((id) => checkbox(id)?.checked ?? false),
  ];
  writeSetting(layoutKey, JSON.stringify(values));
}

export function applyLayout(): void {
  const studio = document.querySelector<HTMLElement>("#studio");
  const root = document.documentElement;
  const neckSetting = select("layout-neck")?.value ?? "auto";
  const orientation =
    neckSetting === "vertical" || (neckSetting === "auto" && window.matchMedia(narrowPortraitQuery).matches)
      ? "vertical"
      : "horizontal";
  const factors = orientationFactors({
    orientation,
    invertStrings: checkbox("layout-strings")?.checked ?? false,
    leftHanded: checkbox("layout-left-handed")?.checked ?? false,
  });
  if (studio) {
    studio.dataset.direction = select("layout-direction")?.value ?? "stack";
    studio.dataset.neck = orientation;
    studio.style.setProperty("--fret-order", String(factors.along));
    studio.style.setProperty("--string-order", String(factors.across));
    studio.dataset.notesSize = select("layout-notes")?.value ?? "normal";
    studio.toggleAttribute("data-swap", checkbox("layout-swap")?.checked ?? false);
    studio.toggleAttribute("data-player-bottom", checkbox("layout-player")?.checked ?? false);
  }
  root.toggleAttribute("data-high-contrast", checkbox("layout-contrast")?.checked ?? false);
  setTooltips(checkbox("layout-tooltips")?.checked ?? true);
}

/** Restores, applies, and follows the controls and the automatic-orientation media condition. */
export function initLayout(scope = new Scope()): () => void {
  restoreLayout();
  applyLayout();
  const onChange = () => {
    applyLayout();
    storeLayout();
  };
  const controls = [...selectIds.map(select), ...checkboxIds.map(checkbox)].filter((c) => c !== null);
  controls.forEach((control) => scope.listen(control, "change", onChange));
  scope.listen(window.matchMedia(narrowPortraitQuery), "change", applyLayout);
  return () => scope.dispose();
}
