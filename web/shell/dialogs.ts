// Dialog openers of the header and the layout drawer. Every drawer closes itself through its
// method="dialog" form (close button and Escape).
import { Scope } from "./scope";

function dialog(id: string): HTMLDialogElement | null {
  return document.querySelector<HTMLDialogElement>(`dialog#${id}`);
}

function openModal(id: string): void {
  const target = dialog(id);
  if (target && !target.open) target.showModal();
}

/** Wires `opener` to close `from` (when given) and open `to`; returns the disposer. */
function wire(scope: Scope, opener: string, to: string, from?: string): void {
  const button = document.querySelector<HTMLElement>(`#${opener}`);
  if (!button) return;
  const open = () => {
    if (from) dialog(from)?.close();
    openModal(to);
  };
  scope.listen(button, "click", open);
}

export function wireShellDialogs(scope = new Scope()): () => void {
  wire(scope, "open-layout", "layout-panel");
  wire(scope, "open-about", "about-panel", "layout-panel");
  wire(scope, "back-to-layout", "layout-panel", "about-panel");
  return () => scope.dispose();
}
