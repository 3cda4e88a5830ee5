// Export of the current line: the toolbar's "Export" opens a small panel with the three files and the
// tab sheet. In the window the host's save dialog picks the path; in a browser the file is downloaded.
import { invoke } from "../host/invoke";
import type { Note } from "../model/note";
import { pickText } from "../shell/i18n";
import type { Scope } from "../shell/scope";
import { setStatus } from "../shell/status";
import { exportFile, extensionOf, type ExportFile, type ExportKind } from "./export-files";

export interface ExportStudio {
  readonly state: { readonly notes: readonly Note[]; readonly songBpm: number | undefined };
}

export interface ExportFlow {
  /** Enables the toolbar button whenever the line has notes. */
  update(): void;
  /** Builds and saves one file; resolves when it is saved, downloaded or the dialog was cancelled. */
  run(kind: ExportKind): Promise<void>;
  /** The file of the current line, without saving it. */
  build(kind: ExportKind): ExportFile;
}

/** How a finished file leaves the page. */
export type Saver = (file: ExportFile, kind: ExportKind) => Promise<"saved" | "cancelled">;

const kindNames: Record<ExportKind, readonly [string, string]> = {
  midi: ["Plik MIDI", "MIDI file"],
  musicxml: ["MusicXML", "MusicXML"],
  tab: ["Tabulatura tekstowa", "Text tab"],
};

/** The window serves the page from its own scheme and can show a native save dialog. */
export function inWindow(): boolean {
  return location.protocol === "varnok:";
}

async function saveThroughHost(file: ExportFile, kind: ExportKind): Promise<"saved" | "cancelled"> {
  const [pl, en] = kindNames[kind];
  const path = await invoke<string | null>("plugin:dialog|save", {
    options: {
      title: pickText("Eksport linii basu", "Export the bass line"),
      defaultPath: file.name,
      filters: [{ name: pickText(pl, en), extensions: [extensionOf(kind)] }],
    },
  });
  if (!path) return "cancelled";
  await invoke("plugin:fs|write_file", file.bytes, { path: encodeURIComponent(path) });
  return "saved";
}

function byId<T extends HTMLElement = HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}

export function createExportFlow(studio: () => ExportStudio | undefined, scope: Scope, saver?: Saver): ExportFlow {
  const opener = byId<HTMLButtonElement>("open-export");
  const panel = byId<HTMLDialogElement>("export-panel");
  const status = byId("export-status");

  // A browser download: a link to the file, clicked once; the address is released shortly after.
  const download: Saver = async (file) => {
    const url = URL.createObjectURL(new Blob([file.bytes as BlobPart], { type: file.type }));
    const link = document.createElement("a");
    link.href = url;
    link.download = file.name;
    link.hidden = true;
    document.body.append(link);
    link.click();
    link.remove();
    scope.timeout(() => URL.revokeObjectURL(url), 10_000);
    return "saved";
  };
  const save = saver ?? ((file, kind) => (inWindow() ? saveThroughHost(file, kind) : download(file, kind)));

  function title(): string {
    return document.getElementById("source-name")?.textContent?.trim() ?? "";
  }

  function update(): void {
    const empty = (studio()?.state.notes.length ?? 0) === 0;
    if (opener) opener.disabled = empty;
    for (const button of panel?.querySelectorAll<HTMLButtonElement>("[data-export], #open-tab-sheet") ?? []) button.disabled = empty;
  }

  function build(kind: ExportKind): ExportFile {
    const s = studio();
    return exportFile(kind, s?.state.notes ?? [], s?.state.songBpm, title());
  }

  let running = false;
  async function run(kind: ExportKind): Promise<void> {
    const s = studio();
    if (!s || running) return;
    const notes = s.state.notes;
    if (notes.length === 0) {
      if (status) setStatus(status, ["Linia nie ma nut do eksportu.", "The line has no notes to export."], true);
      return;
    }
    running = true;
    try {
      const file = build(kind);
      const outcome = await save(file, kind);
      if (status) {
        if (outcome === "saved") setStatus(status, [`Wyeksportowano ${file.name}.`, `Exported ${file.name}.`]);
        else setStatus(status, "");
      }
    } catch {
      // The host's text is English only; the page shows its own pair.
      if (status) setStatus(status, ["Nie udało się wyeksportować linii.", "The line could not be exported."], true);
    } finally {
      running = false;
    }
  }

  if (opener && panel) {
    scope.listen(opener, "click", () => {
      if (status) setStatus(status, "");
      if (!panel.open) panel.showModal();
    });
    for (const button of panel.querySelectorAll<HTMLButtonElement>("[data-export]")) {
      scope.listen(button, "click", () => void run(button.dataset.export as ExportKind));
    }
  }
  update();
  return { update, run, build };
}
