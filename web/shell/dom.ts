// The page's two element lookups: one for an element the document must have, one for an element that
// a layout or a later panel may leave out.

/** An element the page cannot work without; a missing one is a broken document, so it throws. */
export function required<T extends Element = HTMLElement>(id: string): T {
  const found = document.getElementById(id);
  if (!found) throw new Error(`#${id} is missing`);
  return found as unknown as T;
}

/** An element that may be absent; callers skip what is not there. */
export function byId<T extends Element = HTMLElement>(id: string): T | null {
  return document.getElementById(id) as unknown as T | null;
}
