// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { setStatus } from "./status";

describe("setStatus", () => {
  it("marks errors, clears the error mark and always drops the ready mark", () => {
    const line = document.createElement("p");
    line.setAttribute("data-ready", "");
    setStatus(line, ["Błąd", "Failure"], true);
    expect([line.textContent, line.hasAttribute("data-error"), line.hasAttribute("data-ready")]).toEqual(["Failure", true, false]);
    line.setAttribute("data-ready", "");
    setStatus(line, "Done");
    expect([line.textContent, line.hasAttribute("data-error"), line.hasAttribute("data-ready")]).toEqual(["Done", false, false]);
  });
});
