// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { Scope } from "./scope";

afterEach(() => vi.useRealTimers());

describe("Scope", () => {
  it("releases last-in first-out, children with their parent, and only once", () => {
    const order: string[] = [];
    const root = new Scope();
    root.add(() => order.push("first"));
    const child = root.child();
    child.add(() => order.push("child-first"));
    child.add(() => order.push("child-second"));
    root.add(() => order.push("last"));
    expect(root.deepCounts()).toMatchObject({ other: 4, children: 1 });
    root.dispose();
    root.dispose();
    expect(order).toEqual(["last", "child-second", "child-first", "first"]);
    expect(child.disposed).toBe(true);
    expect(root.deepCounts()).toMatchObject({ other: 0, children: 0 });
  });

  it("forgets a child disposed on its own and refuses new work once disposed", () => {
    const root = new Scope();
    const child = root.child();
    child.dispose();
    expect(root.counts().children).toBe(0);
    root.dispose();
    expect(() => root.timeout(() => undefined, 1)).toThrow();
    expect(() => root.child()).toThrow();
    const stop = vi.fn();
    const stream = { getTracks: () => [{ stop }] } as unknown as MediaStream;
    expect(() => root.stream(stream)).toThrow();
    expect(stop).toHaveBeenCalledOnce();
  });

  it("removes listeners, cancels timers and frames, and drops what already fired", () => {
    vi.useFakeTimers();
    const scope = new Scope();
    const button = document.createElement("button");
    const clicks = vi.fn();
    scope.listen(button, "click", clicks);
    const fired = vi.fn();
    scope.timeout(fired, 10);
    const late = vi.fn();
    scope.timeout(late, 1000);
    const ticks = vi.fn();
    scope.interval(ticks, 100);
    vi.advanceTimersByTime(250);
    expect(scope.counts()).toMatchObject({ listeners: 1, timeouts: 1, intervals: 1 });
    button.click();
    scope.dispose();
    button.click();
    vi.advanceTimersByTime(2000);
    expect([clicks.mock.calls.length, fired.mock.calls.length, late.mock.calls.length, ticks.mock.calls.length])
      .toEqual([1, 1, 0, 2]);
  });

  it("cancels one entry early through the returned function", () => {
    const scope = new Scope();
    const button = document.createElement("button");
    const clicks = vi.fn();
    const stop = scope.listen(button, "click", clicks);
    stop();
    stop();
    button.click();
    expect(clicks).not.toHaveBeenCalled();
    expect(scope.counts().listeners).toBe(0);
  });

  it("terminates workers, stops stream tracks, disconnects observers and closes contexts", () => {
    const scope = new Scope();
    const worker = scope.adoptWorker({ terminate: vi.fn() });
    const stops = [vi.fn(), vi.fn()];
    scope.stream({ getTracks: () => stops.map((stop) => ({ stop })) } as unknown as MediaStream);
    const observer = scope.observe({ disconnect: vi.fn() });
    const open = scope.context({ state: "running", close: vi.fn(async () => undefined) });
    const closed = scope.context({ state: "closed", close: vi.fn(async () => undefined) });
    expect(scope.counts()).toMatchObject({ workers: 1, streams: 1, observers: 1, contexts: 2 });
    scope.dispose();
    expect(worker.terminate).toHaveBeenCalledOnce();
    stops.forEach((stop) => expect(stop).toHaveBeenCalledOnce());
    expect(observer.disconnect).toHaveBeenCalledOnce();
    expect(open.close).toHaveBeenCalledOnce();
    expect(closed.close).not.toHaveBeenCalled();
  });

  it("releases everything even when one release throws, then reports the first failure", () => {
    const scope = new Scope();
    const after = vi.fn();
    scope.add(after);
    scope.add(() => {
      throw new Error("boom");
    });
    expect(() => scope.dispose()).toThrow("boom");
    expect(after).toHaveBeenCalledOnce();
  });
});
