// The practice log: every confirmed note becomes an event of the current session, scored against the
// note the line expected; the 30 newest summaries live in local storage, the events in IndexedDB, and
// the practice panel shows the progress chart, the sessions and the played notes of the selected one.
import { currentLanguage, onLanguageChange, pickText, type BilingualPair } from "../shell/i18n";
import { byId } from "../shell/dom";
import type { Scope } from "../shell/scope";
import { drawProgress } from "../practice/chart";
import {
  eventResult, mergeSessions, newSession, parseSessions, playedText, scoreNote, sessionsKey, takeTime,
  type EventResult, type Expected, type PracticeEvent, type SessionSummary,
} from "../practice/sessions";
import { noteName } from "../model/note";

export const eventsDatabase = "var-nok-practice-events";
const eventsStore = "notes";
const lastSequence = 2 ** 53 - 1;

const resultTexts: Record<EventResult, BilingualPair> = {
  match: ["Trafiona", "Matched"],
  miss: ["Inna nuta", "Different note"],
  unscored: ["Bez wzorca", "Unscored"],
};

/** What the log needs from the studio: the expected note and the timeline's take lane. */
export interface PracticeHost {
  expectedNoteAt(lag: number): Expected | undefined;
  addTake(event: PracticeEvent): void;
  clearTakes(): void;
}

export interface PracticeTestView {
  sessions(): SessionSummary[];
  current(): SessionSummary | undefined;
  storageOk(): boolean;
  /** Resolves when every event write started so far has finished. */
  settled(): Promise<void>;
  /** The tracker's entry points, for tests that score notes without an instrument. */
  log(midi: number, cents: number, lag: number): void;
  end(): void;
}

export interface PracticeLog {
  logPlayedNote(midi: number, cents: number, lag: number): void;
  endPracticeSession(): void;
  readonly test: PracticeTestView;
}

function readStored(): SessionSummary[] | undefined {
  try {
    return parseSessions(globalThis.localStorage?.getItem(sessionsKey) ?? null);
  } catch {
    return undefined;
  }
}

function writeStored(list: readonly SessionSummary[]): boolean {
  try {
    const storage = globalThis.localStorage;
    if (!storage) return false;
    storage.setItem(sessionsKey, JSON.stringify(list));
    return true;
  } catch {
    return false;
  }
}

function newId(now: number): string {
  const uuid = globalThis.crypto?.randomUUID;
  return typeof uuid === "function" ? globalThis.crypto.randomUUID() : `${now}-${Math.random()}`;
}

/** The events database, opened once; a failure to open gives undefined (and every write fails). */
function openEvents(): Promise<IDBDatabase | undefined> {
  return new Promise((resolve) => {
    try {
      const request = globalThis.indexedDB.open(eventsDatabase, 1);
      request.onupgradeneeded = () => {
        if (!request.result.objectStoreNames.contains(eventsStore)) {
          request.result.createObjectStore(eventsStore, { keyPath: ["session", "sequence"] });
        }
      };
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => resolve(undefined);
      request.onblocked = () => resolve(undefined);
    } catch {
      resolve(undefined);
    }
  });
}

function sessionRange(id: string): IDBKeyRange {
  return IDBKeyRange.bound([id, 0], [id, lastSequence]);
}

export function createPracticeLog(owner: Scope, host: PracticeHost): PracticeLog {
  const scope = owner.child();
  const panel = byId<HTMLDialogElement>("practice-panel");
  const rows = byId("practice-rows");
  const history = byId("practice-history");
  const empty = byId("practice-empty");
  const help = byId("practice-help");
  const storageWarning = byId("practice-storage");
  const take = byId("practice-take");
  const takeRows = byId("practice-take-rows");
  const takeList = byId("practice-take-list");
  const takeEmpty = byId("practice-take-empty");
  const progress = byId("practice-progress");
  const chart = byId<HTMLCanvasElement>("progress-chart");

  let sessions: SessionSummary[] = readStored() ?? [];
  let current: SessionSummary | undefined;
  let selected = "";
  let shownEvents: PracticeEvent[] = [];
  let storageOk = true;
  const cache = new Map<string, PracticeEvent[]>();
  let database: Promise<IDBDatabase | undefined> | undefined;
  let writes: Promise<unknown> = Promise.resolve();
  let closed = false;
  scope.add(() => {
    closed = true;
    void database?.then((db) => db?.close());
  });

  const events = () => (database ??= openEvents());

  function showStorageWarning(shown: boolean): void {
    if (storageWarning) storageWarning.hidden = !shown;
  }

  // ---- Storage ----

  function storeEvent(session: string, sequence: number, event: PracticeEvent, dropped: readonly string[]): void {
    const done = events().then((db) => new Promise<void>((resolve, reject) => {
      if (!db || closed) return reject(new Error("no database"));
      const transaction = db.transaction(eventsStore, "readwrite");
      const store = transaction.objectStore(eventsStore);
      store.put({ ...event, session, sequence });
      for (const id of dropped) store.delete(sessionRange(id));
      transaction.oncomplete = () => resolve();
      transaction.onerror = () => reject(transaction.error);
      transaction.onabort = () => reject(transaction.error);
    })).catch(() => {
      storageOk = false;
      showStorageWarning(true);
    });
    writes = writes.then(() => done);
  }

  function readEvents(id: string): Promise<PracticeEvent[]> {
    return events().then((db) => new Promise<PracticeEvent[]>((resolve) => {
      if (!db || closed) return resolve([]);
      try {
        const request = db.transaction(eventsStore, "readonly").objectStore(eventsStore).getAll(sessionRange(id));
        request.onsuccess = () => resolve((request.result as (PracticeEvent & { session?: string; sequence?: number })[])
          .map(({ session: _session, sequence: _sequence, ...event }) => event));
        request.onerror = () => resolve([]);
      } catch {
        resolve([]);
      }
    }));
  }

  // ---- Logging ----

  function logPlayedNote(midi: number, cents: number, lag: number): void {
    const now = Date.now();
    if (!current) {
      current = newSession(now, newId(now));
      cache.set(current.id, []);
      host.clearTakes();
    }
    const session = current;
    const expected = host.expectedNoteAt(lag);
    const event = scoreNote(session, midi, cents, expected, now);
    const { list, dropped } = mergeSessions(session, readStored() ?? sessions);
    sessions = list;
    for (const id of dropped) cache.delete(id);
    let cached = cache.get(session.id);
    if (!cached) cache.set(session.id, (cached = []));
    cached.push(event);
    storeEvent(session.id, session.notes, event, dropped);
    showStorageWarning(writeStored(list) ? !storageOk : true);
    host.addTake(event);
    if (panel?.open) {
      renderSessions();
      if (selected === session.id) {
        takeRows?.append(eventRow(event));
        if (takeList) takeList.hidden = false;
        if (takeEmpty) takeEmpty.hidden = true;
      }
    }
  }

  // ---- Panel ----

  function locale(): string {
    return currentLanguage === "pl" ? "pl-PL" : "en-GB";
  }

  function drawChart(): void {
    if (chart && !progress?.hidden) drawProgress(chart, sessions);
  }

  function headerCell(text: string): HTMLTableCellElement {
    const cell = document.createElement("td");
    cell.textContent = text;
    return cell;
  }

  function renderSessions(): void {
    const focused = document.activeElement instanceof HTMLElement && document.activeElement.classList.contains("session-button")
      ? document.activeElement.dataset.session
      : undefined;
    const has = sessions.length > 0;
    if (progress) progress.hidden = !has;
    drawChart();
    if (history) history.hidden = !has;
    if (help) help.hidden = !has;
    if (empty) empty.hidden = has;
    const dates = new Intl.DateTimeFormat(locale(), { dateStyle: "short" });
    const times = new Intl.DateTimeFormat(locale(), { timeStyle: "short" });
    const number = new Intl.NumberFormat(locale(), { maximumFractionDigits: 1 });
    const fragment = document.createDocumentFragment();
    let refocus: HTMLButtonElement | undefined;
    for (const s of sessions) {
      const row = document.createElement("tr");
      const cell = document.createElement("td");
      const button = document.createElement("button");
      button.type = "button";
      button.className = "session-button";
      button.dataset.session = s.id;
      button.setAttribute("aria-pressed", String(s.id === selected));
      button.textContent = `${dates.format(s.startedAt)} ${times.format(s.startedAt)}`;
      cell.append(button);
      row.append(
        cell,
        headerCell(String(s.notes)),
        headerCell(`${number.format(s.deviation / s.notes)} ct`),
        headerCell(`${Math.round((100 * s.inTune) / s.notes)}%`),
        headerCell(s.compared > 0 ? `${s.matched}/${s.compared}` : "—"),
      );
      fragment.append(row);
      if (s.id === focused) refocus = button;
    }
    rows?.replaceChildren(fragment);
    refocus?.focus({ preventScroll: true });
  }

  function eventRow(event: PracticeEvent): HTMLTableRowElement {
    const row = document.createElement("tr");
    row.title = event.source ?? "";
    const result = eventResult(event);
    const resultCell = headerCell(pickText(...resultTexts[result]));
    resultCell.dataset.result = result;
    row.append(
      headerCell(takeTime(event)),
      headerCell(playedText(event)),
      headerCell(event.expected === undefined ? "—" : noteName(event.expected)),
      resultCell,
    );
    return row;
  }

  function renderPlayed(): void {
    if (take) take.hidden = selected === "";
    if (takeList) takeList.hidden = shownEvents.length === 0;
    if (takeEmpty) takeEmpty.hidden = shownEvents.length > 0;
    takeRows?.replaceChildren(...shownEvents.map(eventRow));
    for (const button of rows?.querySelectorAll<HTMLButtonElement>(".session-button") ?? []) {
      button.setAttribute("aria-pressed", String(button.dataset.session === selected));
    }
  }

  async function select(id: string): Promise<void> {
    selected = id;
    const cached = cache.get(id);
    const found = cached ? [...cached] : await readEvents(id);
    if (selected !== id || closed) return;
    shownEvents = found;
    renderPlayed();
  }

  function openPanel(): void {
    if (!panel) return;
    sessions = readStored() ?? sessions;
    renderSessions();
    if (!panel.open) panel.showModal();
    drawChart();
    if (sessions.length) void select(sessions[0].id);
  }

  const opener = byId("open-practice");
  if (opener) scope.listen(opener, "click", openPanel);
  if (rows) {
    scope.listen(rows, "click", (event) => {
      const button = (event.target as Element | null)?.closest<HTMLButtonElement>(".session-button");
      if (button?.dataset.session) void select(button.dataset.session);
    });
  }
  if (chart && typeof ResizeObserver === "function") {
    scope.observe(new ResizeObserver(() => drawChart())).observe(chart);
  }
  scope.add(onLanguageChange(() => {
    if (!panel?.open) return;
    renderSessions();
    renderPlayed();
  }));

  const endPracticeSession = () => {
    current = undefined;
  };
  return {
    logPlayedNote,
    endPracticeSession,
    test: {
      sessions: () => sessions.map((s) => ({ ...s })),
      current: () => (current ? { ...current } : undefined),
      storageOk: () => storageOk,
      settled: () => writes.then(() => undefined),
      log: logPlayedNote,
      end: endPracticeSession,
    },
  };
}
