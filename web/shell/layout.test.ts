// @vitest-environment happy-dom
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeEach, describe, expect, it, vi } from "vitest";

const page = readFileSync(resolve(process.cwd(), "web/index.html"), "utf8");
const body = /<body[^>]*>([\s\S]*)<\/body>/.exec(page)![1];

async function fresh(stored: string | null, narrowPortrait = false) {
  vi.resetModules();
  localStorage.clear();
  if (stored !== null) localStorage.setItem("var-nok-layout", stored);
  document.body.innerHTML = body;
  document.documentElement.removeAttribute("data-high-contrast");
  document.documentElement.removeAttribute("data-no-tooltips");
  const listeners: (() => void)[] = [];
  const media = {
    matches: narrowPortrait,
    addEventListener: (_: string, listener: () => void) => listeners.push(listener),
    removeEventListener: () => undefined,
  };
  vi.spyOn(window, "matchMedia").mockImplementation(() => media as unknown as MediaQueryList);
  const layout = await import("./layout");
  const i18n = await import("./i18n");
  return { layout, i18n, media, turn: (matches: boolean) => ((media.matches = matches), listeners.forEach((l) => l())) };
}

const studio = () => document.querySelector<HTMLElement>("#studio")!;
const control = <T extends HTMLElement>(id: string) => document.querySelector<T>(`#${id}`)!;
function change(id: string, value: string | boolean) {
  const element = control<HTMLInputElement>(id);
  if (typeof value === "boolean") element.checked = value;
  else element.value = value;
  element.dispatchEvent(new Event("change"));
}

describe("restoring the layout", () => {
  beforeEach(() => vi.restoreAllMocks());

  it.each([
    ["missing", null],
    ["broken JSON", "{nope"],
    ["not an array", '{"0":"split"}'],
    ["empty", "[]"],
    ["wrong types", '[1, true, null, "yes", 0, 1, "x", {}, []]'],
  ])("keeps every default when the stored value is %s", async (_, stored) => {
    const { layout } = await fresh(stored);
    layout.initLayout();
    expect(studio().dataset).toMatchObject({ direction: "stack", neck: "horizontal", notesSize: "normal" });
    expect(studio().hasAttribute("data-swap") || studio().hasAttribute("data-player-bottom")).toBe(false);
    expect(control<HTMLInputElement>("layout-tooltips").checked).toBe(true);
  });

  it("applies a short array from another version entry by entry", async () => {
    const { layout } = await fresh('["split", "sideways", "large"]');
    layout.initLayout();
    expect(studio().dataset).toMatchObject({ direction: "split", neck: "horizontal", notesSize: "large" });
    expect(control<HTMLSelectElement>("layout-neck").value).toBe("auto");
    expect(["layout-swap", "layout-player", "layout-strings", "layout-contrast", "layout-left-handed"].map(
      (id) => control<HTMLInputElement>(id).checked)).toEqual([false, false, false, false, false]);
  });
});

describe("applying and storing", () => {
  beforeEach(() => vi.restoreAllMocks());

  it("stores the whole array in control order on every change", async () => {
    const { layout } = await fresh(null);
    layout.initLayout();
    change("layout-swap", true);
    change("layout-contrast", true);
    change("layout-notes", "small");
    expect(JSON.parse(localStorage.getItem("var-nok-layout")!)).toEqual([
      "stack", "auto", "small", true, false, false, true, false, true,
    ]);
    expect(studio().hasAttribute("data-swap")).toBe(true);
    expect(document.documentElement.hasAttribute("data-high-contrast")).toBe(true);
    expect(studio().dataset.notesSize).toBe("small");
  });

  it("follows the screen only in automatic orientation", async () => {
    const { layout, turn } = await fresh(null);
    layout.initLayout();
    turn(true);
    expect(studio().dataset.neck).toBe("vertical");
    turn(false);
    expect(studio().dataset.neck).toBe("horizontal");
    change("layout-neck", "horizontal");
    turn(true);
    expect(studio().dataset.neck).toBe("horizontal");
    change("layout-neck", "vertical");
    turn(false);
    expect(studio().dataset.neck).toBe("vertical");
    expect(localStorage.getItem("var-nok-layout")).toContain('"vertical"');
  });

  it.each([
    // orientation, reversed strings, left-handed → --fret-order, --string-order
    ["horizontal", false, false, "1", "1"],
    ["horizontal", false, true, "-1", "1"],
    ["horizontal", true, false, "1", "-1"],
    ["vertical", false, false, "1", "1"],
    ["vertical", false, true, "1", "-1"],
    ["vertical", true, false, "1", "-1"],
    ["vertical", true, true, "1", "1"],
  ] as const)("%s neck, reversed %s, left-handed %s mirrors as %s / %s", async (neck, strings, left, along, across) => {
    const { layout } = await fresh(JSON.stringify(["stack", neck, "normal", false, false, strings, false, left, true]));
    layout.initLayout();
    expect(studio().style.getPropertyValue("--fret-order")).toBe(along);
    expect(studio().style.getPropertyValue("--string-order")).toBe(across);
  });
});

describe("tooltips", () => {
  beforeEach(() => vi.restoreAllMocks());
  const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

  it("stay hidden through a language switch and come back in the new language", async () => {
    const { layout, i18n } = await fresh(null);
    i18n.initLanguage();
    layout.initLayout();
    const save = control("save-project");
    expect(save.getAttribute("title")).toBe("Save practice project to a .varnok file");

    change("layout-tooltips", false);
    expect(document.documentElement.hasAttribute("data-no-tooltips")).toBe(true);
    expect(document.querySelectorAll("[title]")).toHaveLength(0);

    change("layout-language", "pl");
    await flush();
    expect(save.hasAttribute("title")).toBe(false);
    expect(save.getAttribute("data-saved-title")).toBe("Zapisz projekt ćwiczeń do pliku .varnok");

    const added = document.createElement("div");
    added.innerHTML = '<span title="nowy">x</span>';
    document.body.append(added);
    save.setAttribute("title", "");
    await flush();
    expect(added.querySelector("span")!.hasAttribute("title")).toBe(false);
    expect(save.hasAttribute("data-saved-title")).toBe(false);

    change("layout-tooltips", true);
    expect(document.documentElement.hasAttribute("data-no-tooltips")).toBe(false);
    expect(control("open-layout").getAttribute("title")).toBe("Język, układ paneli, podpowiedzi i informacje o programie");
    expect(added.querySelector("span")!.getAttribute("title")).toBe("nowy");
    expect(save.hasAttribute("title")).toBe(false); // emptied while off: simply removed
    expect(document.querySelectorAll("[data-saved-title]")).toHaveLength(0);
  });
});
