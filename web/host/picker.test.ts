import { describe, expect, it } from "vitest";
import { audioLimit, NoHostError, pathName, pickFile, PickerError, pickerKinds, projectLimit, readHostFile, type Invoke } from "./picker";

/** A host with one file of `size` bytes behind its open dialog; records every command. */
function fakeHost(size: number, path: string | null = "/music/Song Take.wav") {
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  let position = 0;
  const send = (async (name: string, args: Record<string, unknown> = {}) => {
    calls.push({ name, args });
    if (name === "plugin:dialog|open") return path;
    if (name === "plugin:fs|open") return 7;
    if (name === "plugin:resources|close") return null;
    if (name === "plugin:fs|read") {
      const count = Math.min(Number(args.len), size - position);
      position += count;
      const answer = new ArrayBuffer(count + 8);
      new Uint8Array(answer).fill(0xab, 0, count);
      new DataView(answer).setBigUint64(count, BigInt(count));
      return answer;
    }
    throw new Error(`unexpected ${name}`);
  }) as Invoke;
  return { send, calls };
}

const reads = (calls: { name: string; args: Record<string, unknown> }[]) =>
  calls.filter((c) => c.name === "plugin:fs|read").map((c) => c.args.len);

describe("pickFile", () => {
  it("shows the kind's filter, reads in 1 MiB pieces and keeps the path's last component", async () => {
    const host = fakeHost(2 * 1048576 + 5);
    const file = await pickFile("mix-file", host.send);
    expect(file?.name).toBe("Song Take.wav");
    expect(file?.size).toBe(2 * 1048576 + 5);
    expect(new Uint8Array(await file!.slice(0, 3).arrayBuffer())).toEqual(new Uint8Array([0xab, 0xab, 0xab]));
    expect(host.calls[0]).toEqual({
      name: "plugin:dialog|open",
      args: { options: { filters: [{ name: "Audio", extensions: ["wav", "mp3", "flac", "m4a", "ogg"] }] } },
    });
    expect(reads(host.calls)).toEqual([1048576, 1048576, 1048576, 1048576]);
    expect(host.calls.at(-1)).toEqual({ name: "plugin:resources|close", args: { rid: 7 } });
  });

  // The limit logic at a small limit (the kinds' real limits would allocate over 100 MiB per case).
  const limit = 3 * 1048576 + 10;
  it.each([
    [limit - 1, true],
    [limit, true],
    [limit + 1, false],
    [limit + 5000, false],
  ])("a file of limit %i bytes: accepted %s", async (size, accepted) => {
    const host = fakeHost(size);
    const outcome = await readHostFile("/x/a.wav", limit, "Audio.wav", host.send).then((f) => f.size, (e: Error) => e);
    if (accepted) expect(outcome).toBe(size);
    else {
      expect(outcome).toBeInstanceOf(PickerError);
      expect((outcome as Error).message).toBe("The selected file is too large.");
    }
    // The last read asks for at most one byte past the limit; the handle is closed either way.
    expect(reads(host.calls).at(-1)).toBe(accepted ? Math.min(1048576, limit - size + 1) : limit - 3 * 1048576 + 1);
    expect(host.calls.at(-1)).toEqual({ name: "plugin:resources|close", args: { rid: 7 } });
  });

  it("uses the limits of the file kinds", () => {
    expect(pickerKinds.file.limit).toBe(audioLimit);
    expect(pickerKinds["mix-file"].limit).toBe(106954752);
    expect(pickerKinds["project-file"].limit).toBe(projectLimit);
    expect(projectLimit).toBe(12 + 16777216 + 4 * 106954752);
    expect(pickerKinds.file.extensions).toEqual(["wav", "mid", "midi"]);
  });

  it("returns nothing for a cancelled dialog and names a bare path by the kind", async () => {
    const cancelled = fakeHost(10, null);
    expect(await pickFile("file", cancelled.send)).toBeNull();
    expect(cancelled.calls.map((c) => c.name)).toEqual(["plugin:dialog|open"]);
    expect((await pickFile("project-file", fakeHost(10, "C:\\Songs\\").send))?.name).toBe("Projekt.varnok");
    expect((await pickFile("file", fakeHost(10, "/tmp/").send))?.name).toBe("Audio.wav");
  });

  it("tells a page without a host from a failing host", async () => {
    const missing = (async () => {
      throw new Error("plugin:dialog|open: HTTP 404");
    }) as Invoke;
    await expect(pickFile("file", missing)).rejects.toBeInstanceOf(NoHostError);
    const failing = (async () => {
      throw new Error("dialog unavailable");
    }) as Invoke;
    await expect(pickFile("file", failing)).rejects.not.toBeInstanceOf(NoHostError);
  });

  it.each([["C:\\Music\\Bass.WAV", "Bass.WAV"], ["/a/b/c.mid", "c.mid"], ["plain.ogg", "plain.ogg"], ["/dir/", ""]])(
    "pathName(%s)", (path, name) => expect(pathName(path)).toBe(name),
  );
});
