// The sizes of the flat records core.wasm exchanges with the page (see native/wasm/analysis_exports.h).
// The module reports its own at start-up; a page built against other records refuses to start rather
// than misread every result.

export const recordLayout = {
  analysisHeader: 8,
  candidateFields: 13,
  noteFields: 3,
  kickEventFields: 2,
  patternHitFields: 3,
} as const;

/** In the order core.wasm's `varnok_record_layout` lists them. */
export const recordLayoutOrder = ["analysisHeader", "candidateFields", "noteFields", "kickEventFields", "patternHitFields"] as const;

/** Every size where the module's layout differs from the page's, as "name: page N, core M". */
export function layoutDifferences(reported: ArrayLike<number>): string[] {
  return recordLayoutOrder.flatMap((name, i) =>
    reported[i] === recordLayout[name] ? [] : [`${name}: page ${recordLayout[name]}, core ${reported[i]}`]);
}
