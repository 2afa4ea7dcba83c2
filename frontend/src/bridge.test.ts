import { describe, expect, it, vi } from "vitest";

import {
  BridgeError,
  EventHub,
  SocketTransport,
  createBridge,
  socketURL,
  startBridgeIn,
  type CallMessage,
  type PageWindow,
  type SocketLike,
  type WebkitHandler,
} from "./bridge";

// A WebSocket stand-in the test drives by hand: it records what the page
// sends and lets the test open, answer and close it.
class FakeSocket implements SocketLike {
  static made: FakeSocket[] = [];
  sent: CallMessage[] = [];
  private listeners = new Map<string, ((ev?: any) => void)[]>();

  constructor(readonly url: string) {
    FakeSocket.made.push(this);
  }
  send(data: string): void {
    this.sent.push(JSON.parse(data));
  }
  close(): void {
    this.fire("close");
  }
  addEventListener(type: string, listener: (ev?: any) => void): void {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }
  fire(type: string, ev?: unknown): void {
    for (const l of this.listeners.get(type) ?? []) l(ev);
  }
  frame(obj: unknown): void {
    this.fire("message", { data: typeof obj === "string" ? obj : JSON.stringify(obj) });
  }
}

function socketBridge(hub = new EventHub()) {
  FakeSocket.made = [];
  const transport = new SocketTransport("ws://h/ws", hub, (url) => new FakeSocket(url));
  const opened: string[] = [];
  const bridge = createBridge(transport, hub, { openURL: (u) => opened.push(u) });
  return { bridge, transport, opened, socket: () => FakeSocket.made[FakeSocket.made.length - 1] };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("browser shell road", () => {
  it("holds calls until the socket opens and matches answers by id in any order", async () => {
    const { bridge, socket } = socketBridge();
    const a = bridge.call("GetStartupStatus");
    const b = bridge.call("AddQSO", { call: "F4ABC" }, 3);
    await tick();
    expect(socket().sent).toEqual([]);

    socket().fire("open");
    await tick();
    const [first, second] = socket().sent;
    expect(first).toMatchObject({ op: "GetStartupStatus", args: [] });
    expect(second).toMatchObject({ op: "AddQSO", args: [{ call: "F4ABC" }, 3] });
    expect(first.id).not.toBe(second.id);

    socket().frame({ id: second.id, result: 42 });
    socket().frame({ id: first.id, result: { ok: true, err: "", db_path: "/d/settings.db" } });
    await expect(b).resolves.toBe(42);
    await expect(a).resolves.toEqual({ ok: true, err: "", db_path: "/d/settings.db" });
  });

  it("gives falsy results as they are and an absent result as null", async () => {
    const { bridge, socket } = socketBridge();
    const calls = [bridge.call("A"), bridge.call("B"), bridge.call("C"), bridge.call("D")];
    socket().fire("open");
    await tick();
    const [a, b, c, d] = socket().sent.map((m) => m.id);
    socket().frame({ id: a, result: false });
    socket().frame({ id: b, result: 0 });
    socket().frame({ id: c, result: "" });
    socket().frame({ id: d });
    expect(await Promise.all(calls)).toEqual([false, 0, "", null]);
  });

  it("rejects with the core's error text, even an empty one", async () => {
    const { bridge, socket } = socketBridge();
    const failed = bridge.call("GetUIPref", "x");
    const empty = bridge.call("Other");
    socket().fire("open");
    await tick();
    socket().frame({ id: socket().sent[0].id, error: "settings store not ready" });
    socket().frame({ id: socket().sent[1].id, error: "" });
    const err = await failed.catch((e) => e);
    expect(err).toBeInstanceOf(BridgeError);
    expect(err.message).toBe("settings store not ready");
    expect(err.operation).toBe("GetUIPref");
    await expect(empty).rejects.toThrow(BridgeError);
  });

  it("ignores frames that are not for it and keeps waiting", async () => {
    const { bridge, socket } = socketBridge();
    const p = bridge.call("X");
    socket().fire("open");
    await tick();
    const id = socket().sent[0].id;
    socket().frame("not json");
    socket().frame({ id: id + 1000, result: "someone else" });
    socket().frame({ id: null, error: "bad request: x" });
    socket().frame([1, 2]);
    socket().frame({ id, result: "mine" });
    await expect(p).resolves.toBe("mine");
  });

  it("fails the waiting calls when the socket closes, and reconnects on the next call", async () => {
    const { bridge, socket } = socketBridge();
    const p = bridge.call("Slow");
    socket().fire("open");
    await tick();
    const first = socket();
    first.close();
    await expect(p).rejects.toThrow("connection to Karvex lost");

    const q = bridge.call("Again");
    await tick();
    expect(FakeSocket.made).toHaveLength(2);
    socket().fire("open");
    await tick();
    socket().frame({ id: socket().sent[0].id, result: "back" });
    await expect(q).resolves.toBe("back");
  });

  it("rejects calls when the socket cannot be opened", async () => {
    const { bridge, socket } = socketBridge();
    const p = bridge.call("X");
    socket().fire("error");
    socket().fire("close");
    await expect(p).rejects.toThrow("cannot connect to Karvex");
  });

  it("delivers event frames to every handler of that event until it unsubscribes", async () => {
    const hub = new EventHub();
    const { bridge, transport, socket } = socketBridge(hub);
    transport.connect();
    socket().fire("open");
    const toasts: unknown[] = [];
    const others: unknown[] = [];
    const stop = bridge.on("toast", (p) => toasts.push(p));
    bridge.on("toast", (p) => others.push(p));
    bridge.on("shutdown:start", () => others.push("wrong event"));

    socket().frame({ event: "toast", payload: "73" });
    socket().frame({ event: "toast" });
    stop();
    socket().frame({ event: "toast", payload: "later" });
    expect(toasts).toEqual(["73", null]);
    expect(others).toEqual(["73", null, "later"]);
  });

  it("opens a vetted address itself, and not a refused one", async () => {
    const { bridge, socket, opened } = socketBridge();
    const ok = bridge.call("BrowserOpenURL", "https://example.org/");
    const bad = bridge.call("BrowserOpenURL", "file:///etc/passwd");
    socket().fire("open");
    await tick();
    socket().frame({ id: socket().sent[0].id, result: null });
    socket().frame({ id: socket().sent[1].id, error: "only http and https addresses can be opened" });
    await ok;
    await expect(bad).rejects.toThrow("only http and https");
    expect(opened).toEqual(["https://example.org/"]);
  });
});

describe("event handlers", () => {
  it("a throwing handler does not stop the others, and its error is passed on", () => {
    const errors: unknown[] = [];
    const hub = new EventHub((e) => errors.push(e));
    const seen: string[] = [];
    hub.on("x", () => {
      throw new Error("handler broke");
    });
    hub.on("x", () => seen.push("second"));
    hub.emit("x", null);
    expect(seen).toEqual(["second"]);
    expect(errors).toHaveLength(1);
    expect((errors[0] as Error).message).toBe("handler broke");
  });

  it("the same function subscribed twice is called twice and removed once per unsubscribe", () => {
    const hub = new EventHub();
    let n = 0;
    const f = () => n++;
    const stopA = hub.on("x", f);
    hub.on("x", f);
    hub.emit("x", null);
    stopA();
    stopA();
    hub.emit("x", null);
    expect(n).toBe(3);
  });
});

function fakeWindow(over: Partial<PageWindow> = {}): PageWindow {
  return {
    location: { host: "127.0.0.1:4711", pathname: "/", protocol: "http:" },
    ...over,
  };
}

describe("choosing the road", () => {
  it("uses the desktop window's handler, which answers each message", async () => {
    const posted: unknown[] = [];
    const handler: WebkitHandler = {
      postMessage: vi.fn(async (m: any) => {
        posted.push(m);
        return m.op === "Fail" ? { id: m.id, error: "db not initialized" } : { id: m.id, result: [m.op, ...m.args] };
      }),
    };
    const win = fakeWindow({ webkit: { messageHandlers: { karvex: handler } } });
    const makeSocket = vi.fn();
    const bridge = startBridgeIn(win, makeSocket);

    await expect(bridge.call("Echo", 1, "a")).resolves.toEqual(["Echo", 1, "a"]);
    await expect(bridge.call("Fail")).rejects.toThrow("db not initialized");
    expect(posted[0]).toMatchObject({ op: "Echo", args: [1, "a"] });
    expect(makeSocket).not.toHaveBeenCalled();
  });

  it("in the desktop window, events arrive through the global the shell calls", () => {
    const handler: WebkitHandler = { postMessage: async () => ({}) };
    const win = fakeWindow({ webkit: { messageHandlers: { karvex: handler } } });
    const bridge = startBridgeIn(win, vi.fn());
    const got: unknown[] = [];
    bridge.on("profile:changed", (p) => got.push(p));
    win.__karvexEvent!("profile:changed", { id: 2 });
    win.__karvexEvent!("toast", "not for this handler");
    expect(got).toEqual([{ id: 2 }]);
  });

  it("a refused message in the desktop window rejects with an Error", async () => {
    const handler: WebkitHandler = { postMessage: () => Promise.reject("window is closing") };
    const bridge = startBridgeIn(fakeWindow({ webkit: { messageHandlers: { karvex: handler } } }), vi.fn());
    const err = await bridge.call("X").catch((e) => e);
    expect(err).toBeInstanceOf(Error);
    expect(err.message).toBe("window is closing");
  });

  it("elsewhere opens the socket at once, beside the page in its token's folder", () => {
    FakeSocket.made = [];
    const win = fakeWindow({ location: { host: "127.0.0.1:4711", pathname: "/ab12/", protocol: "http:" } });
    startBridgeIn(win, (url) => new FakeSocket(url));
    expect(FakeSocket.made.map((s) => s.url)).toEqual(["ws://127.0.0.1:4711/ab12/ws"]);
  });

  it.each([
    ["/ab12/", "http:", "ws://h:1/ab12/ws"],
    ["/ab12/index.html", "http:", "ws://h:1/ab12/ws"],
    ["/", "http:", "ws://h:1/ws"],
    ["", "http:", "ws://h:1/ws"],
    ["/ab12/", "https:", "wss://h:1/ab12/ws"],
  ])("the socket beside the page at %s over %s is %s", (pathname, protocol, url) => {
    expect(socketURL({ host: "h:1", pathname, protocol })).toBe(url);
  });
});
