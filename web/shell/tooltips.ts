// The tooltip switch. While off, every title is stashed in data-saved-title, including titles the
// page writes later (language switches and control updates rewrite titles all the time).

const saved = "data-saved-title";
let observer: MutationObserver | null = null;

function stash(element: Element): void {
  const title = element.getAttribute("title");
  if (title === null) return;
  if (title === "") element.removeAttribute(saved);
  else element.setAttribute(saved, title);
  element.removeAttribute("title");
}

function stashTree(root: Element): void {
  stash(root);
  root.querySelectorAll("[title]").forEach(stash);
}

export function setTooltips(on: boolean): void {
  const root = document.documentElement;
  if (on) {
    // Disconnect first, so restoring the titles is not seen as new titles to stash.
    observer?.disconnect();
    observer = null;
    root.removeAttribute("data-no-tooltips");
    for (const element of document.querySelectorAll(`[${saved}]`)) {
      const title = element.getAttribute(saved);
      if (title) element.setAttribute("title", title);
      element.removeAttribute(saved);
    }
    return;
  }
  root.setAttribute("data-no-tooltips", "");
  stashTree(document.body);
  if (observer) return;
  const watcher = new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === "attributes" && record.target instanceof Element) stash(record.target);
      for (const node of record.addedNodes) if (node instanceof Element) stashTree(node);
    }
    // Our own removals would come back as records; they carry nothing to stash.
    watcher.takeRecords();
  });
  watcher.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["title"] });
  observer = watcher;
}
