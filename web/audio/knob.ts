// The round knob: an invisible range input laid over a dial. Dragging right or up turns it; a lost
// pointer capture without a release puts back the value the drag started from.
import type { Scope } from "../shell/scope";

export interface KnobDragOptions {
  /** Value units per pixel of (horizontal − vertical) movement. */
  readonly perPixel: number;
  /** Rounds and clamps a dragged value. */
  readonly settle: (value: number) => number;
  readonly read: () => number;
  /** Called only for a value that differs from the current one. */
  readonly write: (value: number) => void;
  readonly onDragChange?: (dragging: boolean) => void;
}

/** Wires the drag on a knob wrapper into `scope`; its listeners go when the scope is disposed. */
export function attachKnobDrag(scope: Scope, wrapper: HTMLElement, input: HTMLInputElement, options: KnobDragOptions): void {
  let drag: { id: number; x: number; y: number; from: number; released: boolean } | undefined;
  const set = (value: number) => {
    const settled = options.settle(value);
    if (settled !== options.read()) options.write(settled);
  };
  const down = (event: PointerEvent) => {
    if (!event.isPrimary || event.button !== 0 || input.disabled) return;
    event.preventDefault();
    input.focus({ preventScroll: true });
    wrapper.setPointerCapture?.(event.pointerId);
    drag = { id: event.pointerId, x: event.clientX, y: event.clientY, from: options.read(), released: false };
    options.onDragChange?.(true);
  };
  const move = (event: PointerEvent) => {
    if (!drag || event.pointerId !== drag.id) return;
    set(drag.from + ((event.clientX - drag.x) - (event.clientY - drag.y)) * options.perPixel);
  };
  const up = (event: PointerEvent) => {
    if (!drag || event.pointerId !== drag.id) return;
    drag = undefined;
    options.onDragChange?.(false);
  };
  const lost = (event: PointerEvent) => {
    if (!drag || event.pointerId !== drag.id) return;
    const from = drag.from;
    drag = undefined;
    set(from);
    options.onDragChange?.(false);
  };
  scope.listen(wrapper, "pointerdown", down);
  scope.listen(wrapper, "pointermove", move);
  scope.listen(wrapper, "pointerup", up);
  scope.listen(wrapper, "lostpointercapture", lost);
  scope.listen(wrapper, "pointercancel", lost);
}
