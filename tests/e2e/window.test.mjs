// The desktop window under a private X server with a window manager: it
// appears once the page has loaded, without a system frame, at least at the
// minimum size, with the page drawn inside it; compact mode turns it into a
// small strip that stays on top, and gives the placement back.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";

import { artifactPath, defer, eventually, installStationCopy, launch, onPath, requirePeer, runtimeDir, tempDir, within } from "./lib.mjs";

const run = promisify(execFile);
const SCREEN = { width: 1920, height: 1080 };
// The title bar's colour, as a screenshot shows it.
const TITLE_BAR = "28,31,38";
const TOOLS = ["Xvfb", "openbox", "xdotool", "xwininfo", "xprop", "import", "convert"];

/** Ends a helper this test started: politely, then for sure. */
async function endChild(proc, exited) {
  proc.kill("SIGTERM");
  if (await within(exited, 3000)) return;
  proc.kill("SIGKILL");
  await exited;
}

/** Starts Xvfb on a free display number, which it reports itself. */
async function startXvfb(t) {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${SCREEN.width}x${SCREEN.height}x24`, "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  let errors = "";
  xvfb.stderr.on("data", (d) => (errors += d));
  const exited = new Promise((r) => xvfb.on("exit", r));
  defer(t, () => endChild(xvfb, exited));
  const display = new Promise((resolve, reject) => {
    let out = "";
    xvfb.stdio[3].on("data", (d) => {
      out += d;
      if (out.includes("\n")) resolve(`:${out.trim()}`);
    });
    exited.then((code) => reject(new Error(`Xvfb ended (${code}) before it had a display\n${errors}`)));
  });
  const got = await within(display, 30_000);
  if (!got) throw new Error(`Xvfb gave no display within 30 s\n${errors}`);
  return got;
}

/**
 * Starts a window manager on the display: maximising and keeping a window on
 * top are requests to it, and without one they never happen.
 */
async function startWindowManager(t, display, home) {
  let errors = "";
  const start = () => {
    const wm = spawn("openbox", ["--sm-disable"], {
      env: { ...process.env, DISPLAY: display, HOME: home, XDG_CONFIG_HOME: join(home, ".config") },
      stdio: ["ignore", "ignore", "pipe"],
    });
    wm.stderr.on("data", (d) => (errors += d));
    const exited = new Promise((r) => wm.on("exit", r));
    defer(t, () => endChild(wm, exited));
    return wm;
  };
  let wm = start();
  await eventually(
    async () => {
      // One that gave up at once (the display still settling) is started again.
      if (wm.exitCode !== null || wm.signalCode !== null) wm = start();
      const { stdout } = await run("xprop", ["-display", display, "-root", "_NET_SUPPORTING_WM_CHECK"]);
      return /window id/.test(stdout);
    },
    { timeoutMs: 30_000, what: "the window manager running" },
  ).catch((e) => {
    throw new Error(`${e.message}\n${errors}`);
  });
}

/** The window named `name` as xwininfo sees it, or null while there is none. */
async function windowInfo(display, name) {
  try {
    const { stdout } = await run("xwininfo", ["-display", display, "-name", name]);
    const num = (label) => Number(stdout.match(new RegExp(`${label}:\\s+(-?\\d+)`))?.[1]);
    return {
      id: stdout.match(/Window id: (0x[0-9a-f]+)/)?.[1],
      viewable: /Map State: IsViewable/.test(stdout),
      x: num("Absolute upper-left X"),
      y: num("Absolute upper-left Y"),
      width: num("Width"),
      height: num("Height"),
    };
  } catch {
    return null;
  }
}

/** The window's _NET_WM_STATE flags: "above", "maximized_vert"… */
async function wmState(display, id) {
  const { stdout } = await run("xprop", ["-display", display, "-id", id, "_NET_WM_STATE"]);
  return [...stdout.matchAll(/_NET_WM_STATE_(\w+)/g)].map((m) => m[1].toLowerCase());
}

/** The colour of one screen pixel of a screenshot, as [r, g, b]. */
async function pixel(png, x, y) {
  const { stdout } = await run("convert", [png, "-format", `%[fx:int(255*p{${x},${y}}.r)],%[fx:int(255*p{${x},${y}}.g)],%[fx:int(255*p{${x},${y}}.b)]`, "info:"]);
  return stdout.trim().split(",").map(Number);
}

/** The brightest grey (0 to 1) within an area of a screenshot: text drawn there is bright on the dark theme. */
async function brightest(png, { x, y, width, height }) {
  const { stdout } = await run("convert", [png, "-crop", `${width}x${height}+${x}+${y}`, "-colorspace", "gray", "-format", "%[fx:maxima]", "info:"]);
  return Number(stdout.trim());
}

/**
 * The program in its desktop window on a fresh X server with a window
 * manager, once the window is shown and the first-run language question is
 * answered (Enter picks English).
 */
async function startDesktop(t, { prepare } = {}) {
  const display = await startXvfb(t);
  const home = await tempDir(t, "karvex-home-");
  await mkdir(join(home, ".cache"), { recursive: true });
  await startWindowManager(t, display, home);
  // A station already set, so that only the language question stands in the way.
  const { dir, exe } = await installStationCopy(t);
  if (prepare) await prepare(dir);
  const k = launch(t, exe, [], {
    runtime: await runtimeDir(t),
    env: {
      DISPLAY: display,
      HOME: home,
      XDG_CACHE_HOME: join(home, ".cache"),
      XDG_CONFIG_HOME: join(home, ".config"),
      XDG_DATA_HOME: join(home, ".local", "share"),
      GDK_BACKEND: "x11",
      WAYLAND_DISPLAY: "",
    },
  });

  // Hidden until the page has loaded, then shown.
  const win = await eventually(
    async () => {
      if (k.proc.exitCode !== null || k.proc.signalCode !== null) return { ended: true };
      const w = await windowInfo(display, "Karvex");
      return w?.viewable && w;
    },
    { timeoutMs: 60_000, what: "a viewable window named Karvex" },
  ).catch((e) => {
    throw new Error(`${e.message}\n${k.output()}`);
  });
  assert.ok(!win.ended, `karvex ended before showing its window\n${k.output()}`);

  const x = (...args) => run("xdotool", args, { env: { ...process.env, DISPLAY: display } });
  await x("key", "Return");
  // The question covers the frame, title bar included: until the bar shows
  // in its own colour the Enter came before the question had the focus (the
  // page puts it on its button a moment after the window shows), so answer
  // again. Clicks on the frame would land on the question otherwise.
  const shot = join(home, "start.png");
  await eventually(
    async () => {
      const w = await windowInfo(display, "Karvex");
      await run("import", ["-display", display, "-window", "root", shot]);
      const bar = await pixel(shot, Math.min(w.x + Math.floor(w.width / 2), SCREEN.width - 1), w.y + 24);
      if (String(bar) === TITLE_BAR) return true;
      await x("key", "Return");
      return false;
    },
    { timeoutMs: 60_000, what: "the language question answered and the title bar drawn" },
  ).catch((e) => {
    throw new Error(`${e.message}\n${k.output()}`);
  });
  return { display, k, win, x, info: () => windowInfo(display, "Karvex") };
}

test("the desktop window: titled Karvex, undecorated, at least 1100 x 700, the page drawn", { timeout: 120_000 }, async (t) => {
  for (const tool of TOOLS) {
    if (!requirePeer(t, onPath(tool), tool)) return;
  }
  const { display, k, win } = await startDesktop(t);
  assert.ok(win.width >= 1100 && win.height >= 700, `window is ${win.width} x ${win.height}`);

  const { stdout: hints } = await run("xprop", ["-display", display, "-id", win.id, "_MOTIF_WM_HINTS"]);
  const fields = hints.match(/=\s*(.*)$/m)?.[1].split(",").map((s) => Number(s.trim()));
  assert.ok(fields, `no _MOTIF_WM_HINTS on the window: ${hints}`);
  const [flags, , decorations] = fields;
  assert.ok(flags & 2, `the hints do not rule on decorations: ${hints}`);
  assert.equal(decorations, 0, `the window asks for decorations: ${hints}`);

  // The page is drawn: the title bar's colour at the top, the frame's
  // background below it (the language question answered).
  const shot = await artifactPath("gtk-window.png");
  await eventually(
    async () => {
      const w = await windowInfo(display, "Karvex");
      const cx = Math.min(w.x + Math.floor(w.width / 2), SCREEN.width - 1);
      const bodyY = Math.min(w.y + Math.floor(w.height / 2), SCREEN.height - 1);
      await run("import", ["-display", display, "-window", "root", shot]);
      const [bar, body] = [await pixel(shot, cx, w.y + 24), await pixel(shot, cx, bodyY)];
      return String(bar) === TITLE_BAR && String(body) === "22,24,29";
    },
    { timeoutMs: 60_000, what: `the page drawn in the window (see ${shot})` },
  ).catch((e) => {
    throw new Error(`${e.message}\n${k.output()}`);
  });

  await k.stop();
});

// The log view lists the contacts as the page starts. A contact whose stored
// text holds bytes that are not UTF-8 (written by another program) is answered
// with U+FFFD in their place: the window stays up.
test("a contact whose stored name is not UTF-8 leaves the window up", { timeout: 120_000 }, async (t) => {
  for (const tool of [...TOOLS, "sqlite3"]) {
    if (!requirePeer(t, onPath(tool), tool)) return;
  }
  const prepare = (dir) =>
    run("sqlite3", [
      join(dir, "data", "logbook.db"),
      "INSERT INTO qso (callsign, qso_date, band, mode, name) VALUES ('DL1BAD', '2024-05-01T10:00:00.000Z', '20m', 'SSB', CAST(X'436166812E' AS TEXT))",
    ]);
  const { display, k } = await startDesktop(t, { prepare });
  // The page has its answer once it draws the contact's row: text in the
  // first row of the log grid, below its two header lines (the window
  // maximised on this screen, the Recent QSOs tab in front).
  const shot = await artifactPath("gtk-utf8.png");
  await eventually(
    async () => {
      if (k.proc.exitCode !== null || k.proc.signalCode !== null) return true;
      const w = await windowInfo(display, "Karvex");
      await run("import", ["-display", display, "-window", "root", shot]);
      return (await brightest(shot, { x: w.x, y: w.y + 405, width: 1700, height: 24 })) > 0.6;
    },
    { timeoutMs: 60_000, what: `the contact's row drawn (see ${shot})` },
  ).catch((e) => {
    throw new Error(`${e.message}\n${k.output()}`);
  });
  assert.equal(k.proc.exitCode, null, `the window quit\n${k.output()}`);
  assert.equal(k.proc.signalCode, null, `the window quit\n${k.output()}`);
  const w = await windowInfo(display, "Karvex");
  assert.ok(w?.viewable, `the window is gone\n${k.output()}`);
  assert.doesNotMatch(k.stderr, /invalid UTF-8/);
  await k.stop();
});

test("compact mode: a 1240 x 158 strip on top, then the window as it was", { timeout: 120_000 }, async (t) => {
  for (const tool of TOOLS) {
    if (!requirePeer(t, onPath(tool), tool)) return;
  }
  const { display, k, x, info } = await startDesktop(t);
  const explain = (e) => {
    throw new Error(`${e.message}\n${k.output()}`);
  };

  // The window opens maximised.
  const full = await eventually(
    async () => {
      const w = await info();
      return (await wmState(display, w.id)).includes("maximized_vert") && w;
    },
    { what: "the window maximised at start" },
  ).catch(explain);

  // The header's buttons from the right: close, maximise, minimise (44 px
  // each), then the compact button.
  const clickCompact = async (w) => x("mousemove", String(w.x + w.width - 156), String(w.y + 24), "click", "1");
  // The strip's "Exit compact mode" button sits at its right end.
  const clickExit = async (w) => x("mousemove", String(w.x + w.width - 84), String(w.y + 16), "click", "1");
  // clickExitAgain: once the strip has stayed 3 s after a click, the click
  // was lost on a busy machine; try once more.
  let exitClickedAt = 0;
  const clickExitAgain = async (w, strip) => {
    if (w.height !== strip.height || w.width !== strip.width || Date.now() - exitClickedAt < 3000) return;
    exitClickedAt = Date.now();
    await clickExit(strip);
  };

  // clickCompactAgain: a window still maximised 5 s after the click took
  // the click before the page had drawn its header (a busy machine at
  // start); try again.
  let compactClickedAt = 0;
  const clickCompactAgain = async (w, state) => {
    if (!state.includes("maximized_vert") || state.includes("above") || Date.now() - compactClickedAt < 5000) return;
    compactClickedAt = Date.now();
    await clickCompact(w);
  };
  const compactOn = async (shotName) => {
    compactClickedAt = Date.now();
    let seen = "";
    const strip = await eventually(
      async () => {
        const w = await info();
        const state = await wmState(display, w.id);
        seen = `${w.width} x ${w.height} [${state}]`;
        await clickCompactAgain(w, state);
        return w.width === 1240 && w.height === 158 && state.includes("above") && !state.includes("maximized_vert") && w;
      },
      { timeoutMs: 30_000, what: "a 1240 x 158 window kept above" },
    ).catch((e) => explain(new Error(`${e.message}; last seen ${seen}`)));
    // The page draws the strip: its exit button (in the theme's primary
    // orange) where the test clicks it.
    const shot = await artifactPath(shotName);
    await eventually(
      async () => {
        await run("import", ["-display", display, "-window", "root", shot]);
        // The primary orange, or its lighter hover shade.
        const [r, g, b] = await pixel(shot, strip.x + strip.width - 84, strip.y + 16);
        return r > 200 && g > 90 && g < 130 && b < 40;
      },
      { what: `the compact strip drawn (see ${shot})` },
    ).catch(explain);
    return strip;
  };

  await clickCompact(full);
  const strip = await compactOn("gtk-compact.png");

  // Off again: maximised as before, no longer on top.
  await clickExit(strip);
  exitClickedAt = Date.now();
  await eventually(
    async () => {
      const w = await info();
      const state = await wmState(display, w.id);
      await clickExitAgain(w, strip);
      return state.includes("maximized_vert") && !state.includes("above") && w.width === full.width && w.height === full.height;
    },
    { what: "the window maximised again and not on top" },
  ).catch(explain);

  // From a normal window: its size and position come back exactly.
  await x("mousemove", String(full.x + full.width - 66), String(full.y + 24), "click", "1");
  const normal = await eventually(
    async () => {
      const w = await info();
      return !(await wmState(display, w.id)).includes("maximized_vert") && w.width < full.width && w;
    },
    { what: "the window restored from maximised" },
  ).catch(explain);
  // Under load the window manager may still be placing the restored window:
  // take its geometry once two reads in a row agree.
  let previous = normal;
  const before = await eventually(
    async () => {
      const a = previous;
      const b = await info();
      previous = b;
      return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height && b;
    },
    { what: "the restored window settled" },
  ).catch(explain);
  await clickCompact(before);
  const strip2 = await compactOn("gtk-compact-2.png");
  await clickExit(strip2);
  exitClickedAt = Date.now();
  // A loaded machine can take the window manager well over 10 s to move
  // the window back; the message keeps what was last seen, for diagnosis.
  let seen = "";
  await eventually(
    async () => {
      const w = await info();
      const state = await wmState(display, w.id);
      seen = `${w.width} x ${w.height} at ${w.x},${w.y} [${state}]`;
      await clickExitAgain(w, strip2);
      return !state.includes("above") && !state.includes("maximized_vert") && w.width === before.width && w.height === before.height && w.x === before.x && w.y === before.y;
    },
    { timeoutMs: 30_000, what: `the window back at ${before.width} x ${before.height} at ${before.x},${before.y} (was ${JSON.stringify(normal)})` },
  ).catch((e) => explain(new Error(`${e.message}; last seen ${seen}`)));

  await k.stop();
});
