// One owner for everything that must be released: listeners, timers, animation frames, observers,
// workers, media streams, audio contexts and child scopes. Released last-in first-out, so a child
// taken after a listener goes before it, as a nested `try`/`finally` would. This is the only module
// allowed to call the raw platform APIs; the lint rules refuse them elsewhere.

/** What a scope is holding, by kind; tests and the studio's test interface read it. */
export interface ScopeCounts {
  listeners: number;
  timeouts: number;
  intervals: number;
  frames: number;
  observers: number;
  workers: number;
  streams: number;
  contexts: number;
  children: number;
  other: number;
}

type Kind = keyof ScopeCounts;

interface Held {
  kind: Kind;
  release: () => void;
}

/** Anything listeners can be added to and removed from (a worker's stand-in in tests, say). */
export type ListenTarget = Pick<EventTarget, "addEventListener" | "removeEventListener">;

interface Observer {
  disconnect(): void;
}

interface Closable {
  close(): Promise<unknown> | unknown;
  readonly state?: string;
}

const emptyCounts = (): ScopeCounts => ({
  listeners: 0, timeouts: 0, intervals: 0, frames: 0, observers: 0,
  workers: 0, streams: 0, contexts: 0, children: 0, other: 0,
});

export class Scope {
  #held = new Set<Held>();
  #children = new Set<Scope>();
  #disposed = false;
  #parent: Scope | undefined;
  #selfInParent: Held | undefined;

  constructor(parent?: Scope) {
    if (parent) {
      parent.#assertOpen();
      this.#parent = parent;
      this.#selfInParent = parent.#take("children", () => this.dispose());
      parent.#children.add(this);
    }
  }

  get disposed(): boolean {
    return this.#disposed;
  }

  /** A scope released with this one (or earlier, through its own `dispose`). */
  child(): Scope {
    return new Scope(this);
  }

  listen<K extends keyof WindowEventMap>(target: Window, type: K,
    handler: (event: WindowEventMap[K]) => void, options?: AddEventListenerOptions | boolean): () => void;
  listen<K extends keyof DocumentEventMap>(target: Document, type: K,
    handler: (event: DocumentEventMap[K]) => void, options?: AddEventListenerOptions | boolean): () => void;
  listen<K extends keyof HTMLElementEventMap>(target: HTMLElement, type: K,
    handler: (event: HTMLElementEventMap[K]) => void, options?: AddEventListenerOptions | boolean): () => void;
  listen<E extends Event = Event>(target: ListenTarget, type: string,
    handler: (event: E) => void, options?: AddEventListenerOptions | boolean): () => void;
  listen(target: ListenTarget, type: string, handler: (event: Event) => void,
    options?: AddEventListenerOptions | boolean): () => void {
    this.#assertOpen();
    const listener = handler as EventListener;
    target.addEventListener(type, listener, options);
    const capture = typeof options === "boolean" ? options : Boolean(options?.capture);
    return this.#own("listeners", () => target.removeEventListener(type, listener, capture));
  }

  /** Like `setTimeout`; the returned function cancels it. A timeout that fired is no longer held. */
  timeout(callback: () => void, ms: number): () => void {
    this.#assertOpen();
    let entry: Held | undefined;
    const id = setTimeout(() => {
      if (entry) this.#held.delete(entry);
      callback();
    }, ms);
    entry = this.#take("timeouts", () => clearTimeout(id));
    return this.#canceller(entry);
  }

  interval(callback: () => void, ms: number): () => void {
    this.#assertOpen();
    const id = setInterval(callback, ms);
    return this.#own("intervals", () => clearInterval(id));
  }

  /** One animation frame; the returned function cancels it. */
  frame(callback: (time: number) => void): () => void {
    this.#assertOpen();
    let entry: Held | undefined;
    const id = requestAnimationFrame((time) => {
      if (entry) this.#held.delete(entry);
      callback(time);
    });
    entry = this.#take("frames", () => cancelAnimationFrame(id));
    return this.#canceller(entry);
  }

  /** A resize, mutation or intersection observer, disconnected on dispose. */
  observe<T extends Observer>(observer: T): T {
    this.#own("observers", () => observer.disconnect());
    return observer;
  }

  worker(url: string | URL, options?: WorkerOptions): Worker {
    this.#assertOpen();
    const worker = new Worker(url, options);
    this.#own("workers", () => worker.terminate());
    return worker;
  }

  /** Takes a worker made elsewhere (a bundler's `new Worker(new URL(…))` must stay literal). */
  adoptWorker<T extends { terminate(): void }>(worker: T): T {
    this.#own("workers", () => worker.terminate());
    return worker;
  }

  /** A media stream whose tracks are stopped on dispose. */
  stream(stream: MediaStream): MediaStream {
    this.#own("streams", () => stream.getTracks().forEach((track) => track.stop()));
    return stream;
  }

  /** An audio context (or anything with `close`), closed on dispose unless already closed. */
  context<T extends Closable>(context: T): T {
    this.#own("contexts", () => {
      if (context.state === "closed") return;
      void Promise.resolve(context.close()).catch(() => undefined);
    });
    return context;
  }

  /** Anything else with a release step. */
  add(release: () => void): () => void {
    return this.#own("other", release);
  }

  counts(): ScopeCounts {
    const counts = emptyCounts();
    for (const entry of this.#held) counts[entry.kind] += 1;
    return counts;
  }

  /** Counts over this scope and every child still open below it. */
  deepCounts(): ScopeCounts {
    const total = this.counts();
    for (const child of this.#children) {
      const nested = child.deepCounts();
      for (const key of Object.keys(total) as Kind[]) total[key] += nested[key];
    }
    return total;
  }

  dispose(): void {
    if (this.#disposed) return;
    this.#disposed = true;
    const entries = [...this.#held].reverse();
    this.#held.clear();
    let failure: unknown;
    for (const entry of entries) {
      try {
        entry.release();
      } catch (error) {
        failure ??= error;
      }
    }
    if (this.#parent && this.#selfInParent) {
      this.#parent.#held.delete(this.#selfInParent);
      this.#parent.#children.delete(this);
    }
    this.#children.clear();
    if (failure !== undefined) throw failure;
  }

  #assertOpen(): void {
    if (this.#disposed) throw new Error("Scope already disposed");
  }

  #take(kind: Kind, release: () => void): Held {
    this.#assertOpen();
    const entry: Held = { kind, release };
    this.#held.add(entry);
    return entry;
  }

  #own(kind: Kind, release: () => void): () => void {
    if (this.#disposed) {
      // Something created for a scope that is gone must not outlive the refusal.
      release();
      this.#assertOpen();
    }
    const entry = this.#take(kind, release);
    return this.#canceller(entry);
  }

  #canceller(entry: Held): () => void {
    return () => {
      if (!this.#held.delete(entry)) return;
      entry.release();
    };
  }
}
