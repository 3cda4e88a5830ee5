import { describe, expect, it } from "vitest";
import { registerLabel, simplifyLabel } from "./filter-panel";

describe("register label", () => {
  it.each([
    [64, undefined, "∞", ["Bez limitu", "No limit"]],
    [43, undefined, "G2", ["G2 · pusta struna G", "G2 · open G string"]],
    [45, undefined, "A2", ["A2 · 2. próg struny G", "A2 · fret 2 on G"]],
    [40, undefined, "E2", ["E2 · 2. próg struny D", "E2 · fret 2 on D"]],
    [38, undefined, "D2", ["D2 · pusta struna D", "D2 · open D string"]],
    [45, 47, "A2", ["A2 · 2. próg struny G · Sugestia B2", "A2 · fret 2 on G · Suggested B2"]],
    [64, 47, "∞", ["Bez limitu · Sugestia B2", "No limit · Suggested B2"]],
    [55, 55, "G3", ["G3 · 12. próg struny G · Sugestia G3", "G3 · fret 12 on G · Suggested G3"]],
  ] as const)("%i with suggestion %s", (value, suggestion, output, description) => {
    expect(registerLabel(value, suggestion)).toEqual({ output, description });
  });
});

describe("simplify label", () => {
  it.each([
    [0, "0%", ["Pełny detal", "Full detail"]],
    [0.15, "15%", ["15%", "15%"]],
    [0.35000000000000003, "35%", ["35%", "35%"]],
    [0.5, "50%", ["50%", "50%"]],
    [1, "100%", ["Tylko baza", "Essentials"]],
  ] as const)("%f", (value, output, description) => {
    expect(simplifyLabel(value)).toEqual({ output, description });
  });
});
