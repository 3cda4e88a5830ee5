import { describe, expect, it } from "vitest";
import { chunkBytes, pathName, proposeName, sendProject } from "./project";

describe("proposed project name", () => {
  const cases: [string, string, (string | undefined)[], string][] = [
    ["a full song", "", ["Song.mp3", undefined, "Bass.wav"], "Song.varnok"],
    ["the current project first", "Take 2.varnok", ["Song.mp3"], "Take 2.varnok"],
    ["a project name in capitals is kept", "TAKE.VARNOK", [], "TAKE.VARNOK"],
    ["the backing without a full song", "", [undefined, "Backing.flac", "Bass.wav"], "Backing.varnok"],
    ["the bass without song or backing", "", [undefined, undefined, "Line.mid"], "Line.varnok"],
    ["only the last extension goes", "", ["my.song.wav"], "my.song.varnok"],
    ["a name without extension", "", ["Groove"], "Groove.varnok"],
    ["no names at all", "", [undefined, undefined, undefined], "VAR-NOK.varnok"],
    ["a name that is only an extension", "", [".wav"], ".wav.varnok"],
  ];
  it.each(cases)("%s", (_name, project, sources, want) => {
    expect(proposeName(project, sources)).toBe(want);
  });

  it("takes the last component of either kind of path", () => {
    expect([pathName("/home/a/Take 2.varnok"), pathName("C:\\Users\\a\\x.varnok"), pathName("/home/a/")]).toEqual(["Take 2.varnok", "x.varnok", ""]);
  });
});

type Sent = [string, unknown];

/** Records what the save would send to the host, and fails the commands named in `failing`. */
function recorder(failing: Partial<Record<string, number>> = {}) {
  const sent: Sent[] = [];
  const calls: Record<string, number> = {};
  const send = async <T>(name: string, args: unknown = {}): Promise<T> => {
    calls[name] = (calls[name] ?? 0) + 1;
    sent.push([name, args instanceof ArrayBuffer ? args.byteLength : args]);
    if (failing[name] === calls[name]) throw new Error(`${name} failed`);
    return null as T;
  };
  return { sent, send: send as never };
}

describe("streaming a project to the save service", () => {
  const sizes: [string, number, number[]][] = [
    ["one byte", 1, [1]],
    ["exactly one chunk", chunkBytes, [chunkBytes]],
    ["one byte over a chunk", chunkBytes + 1, [chunkBytes, 1]],
    ["two and a half chunks", 2.5 * chunkBytes, [chunkBytes, chunkBytes, chunkBytes / 2]],
  ];
  it.each(sizes)("%s", async (_name, size, chunks) => {
    const { sent, send } = recorder();
    const progress: number[] = [];
    await sendProject(new Blob([new Uint8Array(size)]), "/tmp/x.varnok", send, (done) => progress.push(done));
    expect(sent).toEqual([
      ["project_begin", { path: "/tmp/x.varnok" }],
      ...chunks.map((bytes) => ["project_chunk", bytes]),
      ["project_finish", { commit: true }],
    ]);
    expect(progress.at(-1)).toBe(size);
  });

  const failures: [string, Record<string, number>, string[]][] = [
    ["a refused begin sends nothing more", { project_begin: 1 }, ["project_begin"]],
    ["a failing chunk aborts", { project_chunk: 2 }, ["project_begin", "project_chunk", "project_chunk", "project_finish false"]],
    ["a failing commit aborts", { project_finish: 1 }, ["project_begin", "project_chunk", "project_chunk", "project_chunk", "project_finish true", "project_finish false"]],
    ["a failing abort still reports the chunk's failure", { project_chunk: 1, project_finish: 1 }, ["project_begin", "project_chunk", "project_finish false"]],
  ];
  it.each(failures)("%s", async (_name, failing, want) => {
    const { sent, send } = recorder(failing);
    const failure = Object.keys(failing)[0]!;
    await expect(sendProject(new Blob([new Uint8Array(2 * chunkBytes + 5)]), "/tmp/x.varnok", send)).rejects.toThrow(`${failure} failed`);
    expect(sent.map(([name, args]) => (name === "project_finish" ? `${name} ${(args as { commit: boolean }).commit}` : name))).toEqual(want);
  });
});
