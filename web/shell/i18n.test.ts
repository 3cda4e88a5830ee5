// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from "vitest";

async function freshModule(stored: string | null, html: string) {
  vi.resetModules();
  localStorage.clear();
  if (stored !== null) localStorage.setItem("var-nok-language", stored);
  document.documentElement.innerHTML = `<head><title>x</title></head><body>${html}</body>`;
  return await import("./i18n");
}

const page = `
  <button id="save" title="Zapisz projekt" data-en-title="Save project"
          aria-label="Zapisz" data-en-aria-label="Save" data-en="Save">Zapisz</button>
  <meta name="description" content="Opis" data-en-content="Description">
  <select id="layout-language"><option value="en">English</option><option value="pl">Polski</option></select>
  <p id="dynamic"></p><p id="plain"></p>`;

describe("language at start", () => {
  it.each([
    [null, "en"], ["pl", "pl"], ["PL", "en"], ["de", "en"], ["en", "en"],
  ])("stored %s gives %s", async (stored, want) => {
    const i18n = await freshModule(stored, page);
    i18n.initLanguage();
    expect(i18n.currentLanguage).toBe(want);
    expect(document.documentElement.lang).toBe(want);
    expect(document.title).toBe(want === "pl" ? "VAR-NOK · Studio basu" : "VAR-NOK · Bass Studio");
    expect((document.querySelector("#layout-language") as HTMLSelectElement).value).toBe(want);
  });

  it("falls back to English when storage throws", async () => {
    const i18n = await freshModule("pl", page);
    // Disabled storage throws on access to localStorage itself.
    const spy = vi.spyOn(globalThis, "localStorage", "get").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    i18n.initLanguage();
    spy.mockRestore();
    expect(i18n.currentLanguage).toBe("en");
  });
});

describe("switching", () => {
  beforeEach(() => vi.restoreAllMocks());

  it("rewrites static and dynamic texts, keeps plain and picked texts, stores the choice, notifies", async () => {
    const i18n = await freshModule(null, page);
    i18n.initLanguage();
    const button = document.querySelector("#save")!;
    expect([button.textContent, button.getAttribute("title"), button.getAttribute("aria-label")]).toEqual([
      "Save", "Save project", "Save",
    ]);
    const dynamic = document.querySelector("#dynamic")!;
    const plain = document.querySelector("#plain")!;
    i18n.setBilingualText(dynamic, "Gotowe", "Ready");
    i18n.setBilingualText(plain, "A", "B");
    i18n.setPlainText(plain, i18n.pickText("Błąd odczytu", "Read error"));
    const events = vi.fn();
    const dispose = i18n.onLanguageChange(events);

    const selector = document.querySelector("#layout-language") as HTMLSelectElement;
    selector.value = "pl";
    selector.dispatchEvent(new Event("change"));

    expect(localStorage.getItem("var-nok-language")).toBe("pl");
    expect([button.textContent, button.getAttribute("title"), button.getAttribute("aria-label")]).toEqual([
      "Zapisz", "Zapisz projekt", "Zapisz",
    ]);
    expect(document.querySelector("meta")!.getAttribute("content")).toBe("Opis");
    expect(dynamic.textContent).toBe("Gotowe");
    expect(plain.textContent).toBe("Read error"); // resolved earlier, stays English
    expect(events).toHaveBeenCalledTimes(1);
    dispose();
    selector.value = "en";
    selector.dispatchEvent(new Event("change"));
    expect(events).toHaveBeenCalledTimes(1);
    expect(dynamic.textContent).toBe("Ready");
  });
});

describe("number and word forms", () => {
  it.each([
    [0, "0 nut", "0 notes"], [1, "1 nuta", "1 note"], [2, "2 nuty", "2 notes"], [4, "4 nuty", "4 notes"],
    [5, "5 nut", "5 notes"], [12, "12 nut", "12 notes"], [14, "14 nut", "14 notes"], [21, "21 nut", "21 notes"],
    [22, "22 nuty", "22 notes"], [104, "104 nuty", "104 notes"], [112, "112 nut", "112 notes"],
  ])("%i notes", async (count, pl, en) => {
    const i18n = await freshModule(null, page);
    expect(i18n.countNotes(count)).toEqual([pl, en]);
  });

  it("uses a decimal comma in Polish only", async () => {
    const i18n = await freshModule("pl", page);
    i18n.initLanguage();
    expect(i18n.formatOneDecimal(0.9)).toBe("0,9");
    const selector = document.querySelector("#layout-language") as HTMLSelectElement;
    selector.value = "en";
    selector.dispatchEvent(new Event("change"));
    expect(i18n.formatOneDecimal(1.25)).toBe("1.3");
  });
});
