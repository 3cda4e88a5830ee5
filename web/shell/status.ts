// The one way a status line is written: a plain text (already in one language) or a pair that
// follows later language switches. Errors are marked with `data-error` for the red style; any new
// message drops the `data-ready` mark a successful bass import leaves on the import line.
import { type BilingualPair, setBilingualText, setPlainText } from "./i18n";

export function setStatus(element: Element, message: string | BilingualPair, isError = false): void {
  if (typeof message === "string") setPlainText(element, message);
  else setBilingualText(element, message[0], message[1]);
  element.toggleAttribute("data-error", isError);
  element.removeAttribute("data-ready");
}
