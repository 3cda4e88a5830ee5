import { describe, expect, it } from "vitest";
import { Scope } from "../shell/scope";
import { openSongSession } from "./session";

describe("song sessions", () => {
  it("ends the previous session when opening the next: signal aborted, scope disposed, generation counted on", () => {
    const studio = new Scope();
    const first = openSongSession(studio, undefined);
    const released: string[] = [];
    first.scope.add(() => released.push("first"));
    const second = openSongSession(studio, first);
    expect([first.generation, second.generation]).toEqual([1, 2]);
    expect([first.signal.aborted, first.scope.disposed, released]).toEqual([true, true, ["first"]]);
    expect([second.signal.aborted, second.scope.disposed]).toEqual([false, false]);
    expect(() => first.scope.timeout(() => undefined, 1)).toThrow();
    second.end();
    second.end();
    expect([second.signal.aborted, studio.deepCounts().children]).toEqual([true, 0]);
  });

  it("is disposed with the studio's scope", () => {
    const studio = new Scope();
    const session = openSongSession(studio, undefined);
    studio.dispose();
    expect(session.scope.disposed).toBe(true);
  });
});
