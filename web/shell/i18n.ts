// Bilingual texts. The document is authored in Polish with the English text in parallel `data-en*`
// attributes; script texts are (Polish, English) pairs chosen when shown and re-shown after a switch.
import { Scope } from "./scope";
import { readSetting, writeSetting } from "./storage";

export type Language = "pl" | "en";
/** Polish first, English second, everywhere. */
export type BilingualPair = readonly [pl: string, en: string];

export const languageKey = "var-nok-language";
export const languageEvent = "var-nok-language";
const documentTitle: BilingualPair = ["VAR-NOK · Studio basu", "VAR-NOK · Bass Studio"];

type Kind = "text" | "aria-label" | "content" | "title";
const kinds: readonly (readonly [Kind, string])[] = [
  ["text", "data-en"],
  ["aria-label", "data-en-aria-label"],
  ["content", "data-en-content"],
  ["title", "data-en-title"],
];

interface StaticEntry {
  readonly element: Element;
  readonly kind: Kind;
  readonly pl: string;
  readonly en: string;
}

export let currentLanguage: Language = "en";
let staticTexts: readonly StaticEntry[] = [];
// Elements removed from the document may stay here; writing their text is harmless.
const dynamicTexts = new Map<Element, BilingualPair>();

export function storedLanguage(): Language {
  return readSetting(languageKey) === "pl" ? "pl" : "en";
}

export function pickText(pl: string, en: string): string {
  return currentLanguage === "pl" ? pl : en;
}

export function setBilingualText(element: Element, pl: string, en: string): void {
  dynamicTexts.set(element, [pl, en]);
  element.textContent = pickText(pl, en);
}

export function setPlainText(element: Element, text: string): void {
  dynamicTexts.delete(element);
  element.textContent = text;
}

function recordStaticTexts(root: Document): StaticEntry[] {
  const entries: StaticEntry[] = [];
  for (const [kind, marker] of kinds) {
    for (const element of root.querySelectorAll(`[${marker}]`)) {
      const pl = kind === "text" ? element.textContent ?? "" : element.getAttribute(kind) ?? "";
      entries.push({ element, kind, pl, en: element.getAttribute(marker) ?? "" });
    }
  }
  return entries;
}

export function applyLanguage(): void {
  const root = document;
  root.documentElement.lang = currentLanguage;
  // The stylesheet keeps the page hidden until this is set, so no text shows in the wrong language.
  root.documentElement.dataset.language = currentLanguage;
  root.title = pickText(...documentTitle);
  for (const entry of staticTexts) {
    const text = pickText(entry.pl, entry.en);
    if (entry.kind === "text") entry.element.textContent = text;
    else entry.element.setAttribute(entry.kind, text);
  }
  for (const [element, [pl, en]] of dynamicTexts) element.textContent = pickText(pl, en);
  root.dispatchEvent(new Event(languageEvent));
}

/** Start-up: language, static text list, selector, one `applyLanguage`. */
export function initLanguage(scope = new Scope()): void {
  currentLanguage = storedLanguage();
  staticTexts = recordStaticTexts(document);
  const selector = document.querySelector<HTMLSelectElement>("#layout-language");
  if (selector) {
    selector.value = currentLanguage;
    scope.listen(selector, "change", () => {
      currentLanguage = selector.value === "en" ? "en" : "pl";
      writeSetting(languageKey, currentLanguage);
      applyLanguage();
    });
  }
  applyLanguage();
}

/** Listens for language switches in `scope`; returns the disposer. */
export function onLanguageChange(listener: () => void, scope = new Scope()): () => void {
  return scope.listen(document, languageEvent, listener);
}

const polishPlurals = new Intl.PluralRules("pl");

/** The noun for a count of notes: nuta / nuty / nut by the Polish rules, note / notes in English. */
export function notesNoun(count: number): BilingualPair {
  const category = polishPlurals.select(count);
  const pl = category === "one" ? "nuta" : category === "few" ? "nuty" : "nut";
  return [pl, count === 1 ? "note" : "notes"];
}

/** A count with its noun in both languages, e.g. ("22 nuty", "22 notes"). */
export function countNotes(count: number): BilingualPair {
  const [pl, en] = notesNoun(count);
  return [`${count} ${pl}`, `${count} ${en}`];
}

/** A number with `digits` decimals: decimal comma in Polish, point in English. */
export function formatDecimal(value: number, digits: number): string {
  const text = value.toFixed(digits);
  return currentLanguage === "pl" ? text.replace(".", ",") : text;
}

/** One-decimal readout. */
export function formatOneDecimal(value: number): string {
  return formatDecimal(value, 1);
}
