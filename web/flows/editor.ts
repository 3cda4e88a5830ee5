// The note editor: the transcription dialog with its note list and the form that adds, changes or
// deletes one note. Every change replaces the line through the controller, which refingers it; a line
// that came from an analysed recording also keeps the change in its edits, so re-filtering keeps it.
import { recordEdit, type NoteEdits } from "../core/analysis";
import type { FingerPosition } from "../core/core";
import { noteIndexAt, tuning, type Note } from "../model/note";
import { setBilingualText } from "../shell/i18n";
import type { Scope } from "../shell/scope";
import { setStatus } from "../shell/status";
import { noteButton } from "../views/timeline";

/** What the editor needs of the controller. */
export interface EditorStudio {
  readonly state: {
    readonly notes: readonly Note[];
    readonly fingering: readonly FingerPosition[];
    readonly duration: number;
    readonly noteFilter: { readonly edits: NoteEdits } | undefined;
    selectedNote: number;
  };
  readonly player: { pause(): void; currentTime: number };
  /** Replaces the line (and the filter edits when given) without refreshing anything. */
  replaceLine(notes: readonly Note[], edits: NoteEdits | undefined): void;
  refreshNotes(resetView?: boolean): void;
  renderFrame(follow?: boolean): void;
}

export interface NoteEditor {
  openNoteEditor(index: number): void;
  closeNoteEditor(): void;
  renderNoteList(): void;
  markSelected(): void;
  /** Opens the dialog with the list (the toolbar and pitch-set buttons). */
  openDialog(): void;
  isOpen(): boolean;
}

/** Seconds to whole milliseconds, the unit of every check. */
export const ms = (seconds: number): number => Math.round(seconds * 1000);

/** Where a new note is proposed: at the playhead, or after the note it is inside; up to 0.25 s, the gap and the song end. */
export function newNoteDefaults(notes: readonly Note[], t: number, duration: number): { start: number; end: number } {
  const r = noteIndexAt(notes, t);
  const start = r < notes.length && notes[r].start <= t ? notes[r].end : t;
  const after = noteIndexAt(notes, start);
  const nextStart = after < notes.length ? notes[after].start : Infinity;
  return { start, end: Math.min(duration, start + 0.25, nextStart) };
}

export type SaveCheck = { ok: true; note: Note } | { ok: false; message: readonly [string, string] };

/** The two checks of a save, in whole milliseconds; `selected` is excluded from the overlap test. */
export function checkNote(notes: readonly Note[], selected: number, midi: number, start: number, length: number, duration: number): SaveCheck {
  const a = ms(start);
  const b = a + ms(length);
  if (b > ms(duration)) {
    return { ok: false, message: ["Nuta wykracza poza koniec nagrania.", "The note extends past the end of the track."] };
  }
  const overlaps = notes.some((other, i) => i !== selected && a < ms(other.end) && b > ms(other.start));
  if (overlaps) return { ok: false, message: ["Nuty nie mogą na siebie nachodzić.", "Notes must not overlap."] };
  return { ok: true, note: { midi, start: a / 1000, end: Math.min(b / 1000, duration) } };
}

function byId<T extends HTMLElement = HTMLElement>(id: string): T {
  const found = document.getElementById(id);
  if (!found) throw new Error(`#${id} is missing`);
  return found as T;
}

export function createNoteEditor(studio: () => EditorStudio | undefined, scope: Scope): NoteEditor {
  const dialog = byId<HTMLDialogElement>("transkrypcja");
  const rows = byId("note-rows");
  const empty = byId("empty-notes");
  const form = byId<HTMLFormElement>("note-form");
  const heading = byId("editor-heading");
  const pitch = byId<HTMLSelectElement>("pitch");
  const start = byId<HTMLInputElement>("start");
  const length = byId<HTMLInputElement>("length");
  const status = byId("edit-status");
  const remove = byId<HTMLButtonElement>("delete-note");
  const cancel = byId<HTMLButtonElement>("cancel-note");
  const add = byId<HTMLButtonElement>("add-note");

  const live = (): EditorStudio => {
    const found = studio();
    if (!found) throw new Error("the studio is not running");
    return found;
  };

  function markSelected(): void {
    const selected = String(studio()?.state.selectedNote ?? -1);
    for (const element of document.querySelectorAll<HTMLElement>("[data-note]")) {
      if (element.dataset.note === selected) element.setAttribute("aria-pressed", "true");
      else if (element.hasAttribute("aria-pressed")) element.setAttribute("aria-pressed", "false");
    }
  }

  function renderNoteList(): void {
    const { state } = live();
    empty.hidden = state.notes.length > 0;
    const fragment = document.createDocumentFragment();
    state.notes.forEach((note, i) => {
      const row = document.createElement("tr");
      const cells = [document.createElement("td"), document.createElement("td"), document.createElement("td"), document.createElement("td")];
      cells[0].append(noteButton(note, i, state.selectedNote));
      cells[1].textContent = `${note.start.toFixed(3)} s`;
      cells[2].textContent = `${(note.end - note.start).toFixed(3)} s`;
      const position = state.fingering[i];
      cells[3].textContent = position ? `${tuning[position.string].name} / ${position.fret}` : "";
      row.append(...cells);
      fragment.append(row);
    });
    rows.replaceChildren(fragment);
  }

  function openDialog(): void {
    live().player.pause();
    if (dialog.open) return;
    dialog.showModal();
    renderNoteList();
  }

  function showHeading(existing: boolean): void {
    if (existing) setBilingualText(heading, "Edycja nuty", "Edit note");
    else setBilingualText(heading, "Nowa nuta", "New note");
    remove.hidden = !existing;
  }

  function openNoteEditor(index: number): void {
    const s = live();
    openDialog();
    const { state, player } = s;
    const note = index >= 0 ? state.notes[index] : undefined;
    state.selectedNote = note ? index : -1;
    if (note) player.currentTime = note.start;
    const proposal = note ?? newNoteDefaults(state.notes, player.currentTime, state.duration);
    pitch.value = String(note?.midi ?? 28);
    start.value = proposal.start.toFixed(3);
    length.value = String(Math.max(1, ms(proposal.end) - ms(proposal.start)) / 1000);
    showHeading(!!note);
    form.hidden = false;
    setStatus(status, "");
    markSelected();
    s.renderFrame(true);
    pitch.focus();
  }

  function closeNoteEditor(): void {
    const s = studio();
    if (s) s.state.selectedNote = -1;
    form.hidden = true;
    markSelected();
  }

  function save(): void {
    const s = live();
    const { state } = s;
    const selected = state.selectedNote;
    const check = checkNote(state.notes, selected, Number(pitch.value), Number(start.value), Number(length.value), state.duration);
    if (!check.ok) {
      setStatus(status, check.message, true);
      return;
    }
    const old = selected >= 0 ? state.notes[selected] : undefined;
    const filter = state.noteFilter;
    const edits = filter ? recordEdit(filter.edits, old, check.note) : undefined;
    const line = [...state.notes.filter((_, i) => i !== selected), check.note].sort((x, y) => x.start - y.start);
    s.replaceLine(line, edits);
    s.player.currentTime = check.note.start;
    state.selectedNote = line.indexOf(check.note);
    showHeading(true);
    s.refreshNotes();
    markSelected();
    setStatus(status, ["Zapisano nutę i przeliczono palcowanie.", "Note saved and fingering updated."]);
  }

  function deleteSelected(): void {
    const s = live();
    const { state } = s;
    const selected = state.selectedNote;
    const old = state.notes[selected];
    if (!old) return;
    const filter = state.noteFilter;
    const edits = filter ? recordEdit(filter.edits, old, undefined) : undefined;
    s.replaceLine(state.notes.filter((_, i) => i !== selected), edits);
    closeNoteEditor();
    s.refreshNotes();
    add.focus();
  }

  function cancelEdit(): void {
    const selected = studio()?.state.selectedNote ?? -1;
    closeNoteEditor();
    const button = selected >= 0 ? rows.querySelector<HTMLElement>(`[data-note="${selected}"]`) : null;
    (button ?? add).focus();
  }

  scope.listen(form, "submit", (event) => {
    event.preventDefault();
    save();
  });
  scope.listen(remove, "click", deleteSelected);
  scope.listen(cancel, "click", cancelEdit);
  scope.listen(add, "click", () => openNoteEditor(-1));
  scope.listen(rows, "click", (event) => {
    const button = (event.target as Element | null)?.closest<HTMLElement>("[data-note]");
    if (button) openNoteEditor(Number(button.dataset.note));
  });
  for (const id of ["open-transcript", "open-note-set"]) {
    const opener = document.getElementById(id);
    if (opener) scope.listen(opener, "click", openDialog);
  }
  // The timeline captures the pointer on its lane from the press on, so the double click arrives at
  // the lane, not at the block: the block is the one under the pointer.
  scope.listen(document, "dblclick", (event) => {
    const block = document.elementsFromPoint(event.clientX, event.clientY)
      .find((element): element is HTMLElement => element instanceof HTMLElement && element.matches("#timeline-notes [data-note]"));
    if (block) openNoteEditor(Number(block.dataset.note));
  });

  return { openNoteEditor, closeNoteEditor, renderNoteList, markSelected, openDialog, isOpen: () => dialog.open };
}
