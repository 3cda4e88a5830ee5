// The page's one client of the host's commands.
//
// Transport (the same in the desktop window and in varnok-serve): POST /ipc/<encodeURIComponent(name)>
// to the page's own origin, with a JSON object of named arguments, or raw bytes sent as
// application/octet-stream when a command takes a binary body (its other arguments then travel in
// request headers; header values must be ASCII, so paths go through encodeURIComponent).
// The answer is 200 with JSON (null when the command is simply done) or with raw bytes, or 400 with
// the command's error text, which becomes the message of the rejection exactly.
//
// Channels: `new Channel(onMessage)` picks an id in the page and travels inside the JSON arguments
// as {"channel": id}. The host delivers every message of a channel in order:
// - in the desktop window by evaluating window.__varnokDeliver(id, message) on its main thread;
// - in varnok-serve, which cannot run script in a browser, as server-sent events of
//   GET /__varnok/channel/<id>, a path only varnok-serve has; the channel subscribes when it is
//   created and the server keeps messages sent before the subscription arrives.
// A channel's last messages may arrive just after the answer of the command that sent them (the
// event stream is a connection of its own); callers that count messages wait for the last one
// rather than for the answer.

export type Bytes = Uint8Array | ArrayBuffer | Blob;
export type InvokeArgs = Readonly<Record<string, unknown>>;

const jsonType = "application/json";
const binaryType = "application/octet-stream";

/**
 * This page load's id, sent with every command: one server may serve several pages (varnok-serve),
 * and state a page began (a project save) is that page's alone.
 */
export const pageId = Array.from(crypto.getRandomValues(new Uint32Array(4)), (word) => word.toString(16).padStart(8, "0")).join("");

export interface InvokeOptions {
  /** The request outlives the page (sent while the page is going away). */
  readonly keepalive?: boolean;
  /** Stops the request while it is on its way. */
  readonly signal?: AbortSignal;
  /** The page the command belongs to, when a worker sends it on the page's behalf. */
  readonly page?: string;
}

/**
 * Sends one command. Resolves with the parsed JSON answer (null for done) or, for a binary answer,
 * an ArrayBuffer; rejects with an Error whose message is the host's text.
 */
export async function invoke<T = unknown>(
  name: string,
  args: InvokeArgs | Bytes = {},
  headers: Readonly<Record<string, string>> = {},
  options: InvokeOptions = {},
): Promise<T> {
  const binary = args instanceof Uint8Array || args instanceof ArrayBuffer || args instanceof Blob;
  const response = await fetch(`/ipc/${encodeURIComponent(name)}`, {
    method: "POST",
    headers: { ...headers, "Content-Type": binary ? binaryType : jsonType, "X-Varnok-Page": options.page ?? pageId },
    body: binary ? (args as BodyInit) : JSON.stringify(args),
    ...(options.keepalive ? { keepalive: true } : {}),
    ...(options.signal ? { signal: options.signal } : {}),
  });
  if (response.status === 400) throw new Error(await response.text());
  if (!response.ok) throw new Error(`${name}: HTTP ${response.status}`);
  const type = response.headers.get("Content-Type") ?? "";
  if (type.startsWith(binaryType)) return (await response.arrayBuffer()) as T;
  return (await response.json()) as T;
}

interface ScriptAnswer {
  status: number;
  type: string;
  body: string;
}

interface ScriptHandler {
  postMessage(message: unknown): Promise<unknown>;
}

interface Base64Bytes {
  toBase64(): string;
}

const base64Codec = Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array<ArrayBuffer> };

/**
 * The desktop window's second route for commands: a script message the host answers with a value
 * ({status, type, body}). Its bytes travel whole, where a scheme response reaches the page in 8 KiB
 * pieces; script messages carry no typed arrays, so bytes go as base64 text both ways. Undefined
 * outside the window (or where the engine has no base64 codec). Answers and failures are those of
 * `invoke`.
 */
export function messageRoute(): ((name: string, args: InvokeArgs | Uint8Array) => Promise<unknown>) | undefined {
  const scope = globalThis as { webkit?: { messageHandlers?: Record<string, ScriptHandler | undefined> } };
  const handler = scope.webkit?.messageHandlers?.varnokInvoke;
  const fromBase64 = base64Codec.fromBase64;
  if (!handler || !fromBase64 || typeof (Uint8Array.prototype as Partial<Base64Bytes>).toBase64 !== "function") return undefined;
  return async (name, args) => {
    const message = args instanceof Uint8Array
      ? { name, page: pageId, base64: (args as unknown as Base64Bytes).toBase64() }
      : { name, page: pageId, json: JSON.stringify(args) };
    const answer = (await handler.postMessage(message)) as ScriptAnswer;
    if (answer.status === 400) throw new Error(answer.body);
    if (answer.status !== 200) throw new Error(`${name}: HTTP ${answer.status}`);
    if (answer.type.startsWith(binaryType)) return fromBase64.call(Uint8Array, answer.body).buffer;
    return JSON.parse(answer.body) as unknown;
  };
}

type Deliver = (id: number, message: unknown) => void;

declare global {
  interface Window {
    __varnokDeliver?: Deliver;
  }
}

const open = new Map<number, (message: unknown) => void>();

function deliver(id: number, message: unknown): void {
  open.get(id)?.(message);
}

/** Random 53-bit ids: unique within the page and, in varnok-serve, across pages sharing one server. */
function newChannelId(): number {
  const words = crypto.getRandomValues(new Uint32Array(2));
  for (;;) {
    const id = (words[0]! & 0x1fffff) * 2 ** 32 + words[1]!;
    if (id !== 0 && !open.has(id)) return id;
    crypto.getRandomValues(words);
  }
}

/** varnok-serve speaks plain HTTP; the window serves the page from its own varnok: scheme. */
function needsEventStream(): boolean {
  return location.protocol === "http:" || location.protocol === "https:";
}

export class Channel<T = unknown> {
  readonly id: number;
  #events: EventSource | undefined;

  constructor(onMessage: (message: T) => void) {
    this.id = newChannelId();
    window.__varnokDeliver ??= deliver;
    open.set(this.id, onMessage as (message: unknown) => void);
    if (needsEventStream()) {
      this.#events = new EventSource(`/__varnok/channel/${this.id}`);
      this.#events.onmessage = (event: MessageEvent<string>) => deliver(this.id, JSON.parse(event.data));
    }
  }

  /** Stops delivery; later messages to this id are dropped. */
  close(): void {
    open.delete(this.id);
    this.#events?.close();
    this.#events = undefined;
  }

  toJSON(): { channel: number } {
    return { channel: this.id };
  }
}
