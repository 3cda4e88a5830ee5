// Dialog openers of the header and the layout drawer. Every drawer closes itself through its
// method="dialog" form (close button and Escape).

function dialog(id: string): HTMLDialogElement | null {
  return document.querySelector<HTMLDialogElement>(`dialog#${id}`);
}

function openModal(id: string): void {
  const target = dialog(id);
  if (target && !target.open) target.showModal();
}

/** Wires `opener` to close `from` (when given) and open `to`; returns the disposer. */
function wire(opener: string, to: string, from?: string): () => void {
  const button = document.querySelector(`#${opener}`);
  if (!button) return () => undefined;
  const open = () => {
    if (from) dialog(from)?.close();
    openModal(to);
  };
  button.addEventListener("click", open);
  return () => button.removeEventListener("click", open);
}

export function wireShellDialogs(): () => void {
  const disposers = [
    wire("open-layout", "layout-panel"),
    wire("open-about", "about-panel", "layout-panel"),
    wire("back-to-layout", "layout-panel", "about-panel"),
  ];
  return () => disposers.forEach((dispose) => dispose());
}
