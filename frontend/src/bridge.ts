// The page's only road to the core: call an operation by name, listen to the
// core's named events. The same page runs in the desktop window (WebKitGTK
// script message handler) and in the browser shell (one WebSocket); this
// module picks the road at start so the rest of the page never knows which.

export type EventHandler = (payload: unknown) => void;

/** One call as both shells expect it. */
export interface CallMessage {
  id: number;
  op: string;
  args: unknown[];
}

/** The shell's answer: a result, or the operation's error text. */
export interface Reply {
  id?: unknown;
  result?: unknown;
  error?: unknown;
}

/** A road to the core. */
export interface Transport {
  send(message: CallMessage): Promise<Reply>;
  /** In the browser shell the core only vets an address; the page opens it. */
  readonly opensURLsItself: boolean;
}

/** The core refused or failed an operation; `message` is its error text. */
export class BridgeError extends Error {
  readonly operation: string;
  constructor(operation: string, message: string) {
    super(message);
    this.name = "BridgeError";
    this.operation = operation;
  }
}

/** The plain text of a rejection, for messages shown to the user. */
export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}

// Errors thrown by an event handler must not stop the other handlers, nor
// vanish: rethrown on their own turn they reach the page's global error hook.
function rethrowLater(err: unknown): void {
  setTimeout(() => {
    throw err;
  }, 0);
}

/** Keeps the event handlers and hands each event to those of its name. */
export class EventHub {
  private readonly handlers = new Map<string, Set<EventHandler>>();
  private readonly onHandlerError: (err: unknown) => void;

  constructor(onHandlerError: (err: unknown) => void = rethrowLater) {
    this.onHandlerError = onHandlerError;
  }

  on(event: string, handler: EventHandler): () => void {
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    // A wrapper per subscription, so the same function subscribed twice is
    // also delivered twice and removed once per unsubscribe.
    const entry: EventHandler = (payload) => handler(payload);
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  emit(event: string, payload: unknown): void {
    const set = this.handlers.get(event);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (err) {
        this.onHandlerError(err);
      }
    }
  }
}

/** What the desktop window's script message handler offers. */
export interface WebkitHandler {
  postMessage(message: unknown): Promise<unknown>;
}

/** Calls through the desktop window's message handler, which replies. */
export class WebkitTransport implements Transport {
  readonly opensURLsItself = false;
  private readonly handler: WebkitHandler;

  constructor(handler: WebkitHandler) {
    this.handler = handler;
  }

  async send(message: CallMessage): Promise<Reply> {
    try {
      return (await this.handler.postMessage(message)) as Reply;
    } catch (err) {
      // The handler refuses only malformed messages, or all of them while the
      // window closes; its reason may not be an Error.
      throw err instanceof Error ? err : new Error(String(err));
    }
  }
}

/** The part of the browser's WebSocket this module uses. */
export interface SocketLike {
  send(data: string): void;
  close(): void;
  addEventListener(type: "open" | "close" | "error", listener: () => void): void;
  addEventListener(type: "message", listener: (ev: { data: unknown }) => void): void;
}

export type SocketFactory = (url: string) => SocketLike;

interface Pending {
  resolve: (reply: Reply) => void;
  reject: (err: Error) => void;
}

/**
 * Calls and events over the browser shell's one WebSocket. Calls made before
 * the socket is open wait for it; answers are matched to calls by id, since
 * the core answers in any order. When the socket closes, the calls still
 * waiting fail and the next call opens a new socket.
 */
export class SocketTransport implements Transport {
  readonly opensURLsItself = true;
  private readonly url: string;
  private readonly hub: EventHub;
  private readonly makeSocket: SocketFactory;
  private socket: Promise<SocketLike> | null = null;
  private readonly pending = new Map<number, Pending>();

  constructor(url: string, hub: EventHub, makeSocket: SocketFactory) {
    this.url = url;
    this.hub = hub;
    this.makeSocket = makeSocket;
  }

  /** Opens the socket now; the first socket of a run tells the core the page has loaded. */
  connect(): Promise<SocketLike> {
    if (!this.socket) {
      this.socket = this.open();
      // A failed start is reported to each caller; the bare connect must not
      // count as an unhandled rejection.
      this.socket.catch(() => {});
    }
    return this.socket;
  }

  async send(message: CallMessage): Promise<Reply> {
    const socket = await this.connect();
    return new Promise<Reply>((resolve, reject) => {
      this.pending.set(message.id, { resolve, reject });
      try {
        socket.send(JSON.stringify(message));
      } catch (err) {
        this.pending.delete(message.id);
        reject(err instanceof Error ? err : new Error(String(err)));
      }
    });
  }

  private open(): Promise<SocketLike> {
    const opening: Promise<SocketLike> = new Promise<SocketLike>((resolve, reject) => {
      let opened = false;
      const socket = this.makeSocket(this.url);
      socket.addEventListener("open", () => {
        opened = true;
        resolve(socket);
      });
      socket.addEventListener("message", (ev) => this.receive(ev.data));
      socket.addEventListener("close", () => {
        if (this.socket === opening) this.socket = null;
        if (!opened) reject(new Error("cannot connect to Karvex"));
        this.failPending("connection to Karvex lost");
      });
      // An error is always followed by close, which does the work.
      socket.addEventListener("error", () => {});
    });
    return opening;
  }

  private receive(data: unknown): void {
    if (typeof data !== "string") return;
    let frame: unknown;
    try {
      frame = JSON.parse(data);
    } catch {
      return;
    }
    if (!frame || typeof frame !== "object") return;
    const f = frame as Reply & { event?: unknown; payload?: unknown };
    if (typeof f.event === "string") {
      this.hub.emit(f.event, f.payload ?? null);
      return;
    }
    if (typeof f.id !== "number") return;
    const waiting = this.pending.get(f.id);
    if (!waiting) return;
    this.pending.delete(f.id);
    waiting.resolve(f);
  }

  private failPending(text: string): void {
    const waiting = [...this.pending.values()];
    this.pending.clear();
    for (const p of waiting) p.reject(new Error(text));
  }
}

/** The two functions the rest of the page uses. */
export interface Bridge {
  call(name: string, ...args: unknown[]): Promise<any>;
  on(event: string, handler: EventHandler): () => void;
}

export interface BridgeOptions {
  /** Opens an address the core has vetted, where the shell leaves that to the page. */
  openURL?: (url: string) => void;
}

export function createBridge(transport: Transport, hub: EventHub, options: BridgeOptions = {}): Bridge {
  let nextId = 1;

  async function call(name: string, ...args: unknown[]): Promise<any> {
    const reply = await transport.send({ id: nextId++, op: name, args });
    if (!reply || typeof reply !== "object") {
      throw new BridgeError(name, `malformed reply to ${name}`);
    }
    if (typeof reply.error === "string") throw new BridgeError(name, reply.error);
    const result = reply.result === undefined ? null : reply.result;
    if (name === "BrowserOpenURL" && transport.opensURLsItself && options.openURL) {
      options.openURL(String(args[0]));
    }
    return result;
  }

  return { call, on: (event, handler) => hub.on(event, handler) };
}

/** What this module needs of the page's window; tests hand in a fake. */
export interface PageWindow {
  location: { host: string; pathname: string; protocol: string };
  webkit?: { messageHandlers?: { karvex?: WebkitHandler } };
  __karvexEvent?: (name: string, payload: unknown) => void;
  open?: (url: string, target?: string, features?: string) => unknown;
}

/**
 * The browser shell's socket address: "ws" beside the page. The page lives in
 * a folder named by the run's access token, so the address carries it, as do
 * the page's other relative addresses and a reload.
 */
export function socketURL(location: PageWindow["location"]): string {
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  const folder = location.pathname.slice(0, location.pathname.lastIndexOf("/") + 1) || "/";
  return `${scheme}//${location.host}${folder}ws`;
}

/**
 * Sets up the road the page runs on. In the desktop window, the shell
 * delivers events by calling `__karvexEvent`; in the browser shell they arrive
 * on the socket, which is opened at once so they flow from the start.
 */
export function startBridgeIn(win: PageWindow, makeSocket: SocketFactory, hub = new EventHub()): Bridge {
  const handler = win.webkit?.messageHandlers?.karvex;
  if (handler) {
    win.__karvexEvent = (name, payload) => hub.emit(name, payload);
    return createBridge(new WebkitTransport(handler), hub);
  }
  const transport = new SocketTransport(socketURL(win.location), hub, makeSocket);
  transport.connect();
  return createBridge(transport, hub, {
    openURL: (url) => win.open?.(url, "_blank", "noopener"),
  });
}

let bridge: Bridge | null = null;

/** Sets up the bridge of this page once; the page calls it before rendering. */
export function startBridge(): Bridge {
  if (!bridge) {
    bridge = startBridgeIn(window as unknown as PageWindow, (url) => new WebSocket(url));
  }
  return bridge;
}

/** Calls a core operation by name; rejects with a `BridgeError` carrying the core's text. */
export function call(name: string, ...args: unknown[]): Promise<any> {
  return startBridge().call(name, ...args);
}

/** Listens to a core event; gives the function that stops listening. */
export function on(event: string, handler: EventHandler): () => void {
  return startBridge().on(event, handler);
}
