// The desktop window under a private X server: it appears once the page has
// loaded, without a system frame, at least at the minimum size, with the page
// drawn inside it.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";

import { artifactPath, defer, eventually, installCopy, launch, requirePeer, runtimeDir, tempDir, within } from "./lib.mjs";

const run = promisify(execFile);
const SCREEN = { width: 1920, height: 1080 };

function onPath(cmd) {
  return (process.env.PATH ?? "").split(":").some((d) => d && existsSync(join(d, cmd)));
}

/** Starts Xvfb on a free display number, which it reports itself. */
async function startXvfb(t) {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${SCREEN.width}x${SCREEN.height}x24`, "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  let errors = "";
  xvfb.stderr.on("data", (d) => (errors += d));
  const exited = new Promise((r) => xvfb.on("exit", r));
  defer(t, async () => {
    xvfb.kill("SIGTERM");
    await exited;
  });
  const display = new Promise((resolve, reject) => {
    let out = "";
    xvfb.stdio[3].on("data", (d) => {
      out += d;
      if (out.includes("\n")) resolve(`:${out.trim()}`);
    });
    exited.then((code) => reject(new Error(`Xvfb ended (${code}) before it had a display\n${errors}`)));
  });
  const got = await within(display, 10_000);
  if (!got) throw new Error(`Xvfb gave no display within 10 s\n${errors}`);
  return got;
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

/** The colour of one screen pixel of a screenshot, as [r, g, b]. */
async function pixel(png, x, y) {
  const { stdout } = await run("convert", [png, "-format", `%[fx:int(255*p{${x},${y}}.r)],%[fx:int(255*p{${x},${y}}.g)],%[fx:int(255*p{${x},${y}}.b)]`, "info:"]);
  return stdout.trim().split(",").map(Number);
}

test("the desktop window: titled Karvex, undecorated, at least 1100 x 700, the page drawn", { timeout: 120_000 }, async (t) => {
  for (const tool of ["Xvfb", "xwininfo", "xprop", "import", "convert"]) {
    if (!requirePeer(t, onPath(tool), tool)) return;
  }
  const display = await startXvfb(t);
  const home = await tempDir(t, "karvex-home-");
  await mkdir(join(home, ".cache"), { recursive: true });
  const { exe } = await installCopy(t);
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
  assert.ok(win.width >= 1100 && win.height >= 700, `window is ${win.width} x ${win.height}`);

  const { stdout: hints } = await run("xprop", ["-display", display, "-id", win.id, "_MOTIF_WM_HINTS"]);
  const fields = hints.match(/=\s*(.*)$/m)?.[1].split(",").map((s) => Number(s.trim()));
  assert.ok(fields, `no _MOTIF_WM_HINTS on the window: ${hints}`);
  const [flags, , decorations] = fields;
  assert.ok(flags & 2, `the hints do not rule on decorations: ${hints}`);
  assert.equal(decorations, 0, `the window asks for decorations: ${hints}`);

  // The page is drawn: the title bar's panel colour at the top, the frame's
  // background below it.
  const shot = await artifactPath("gtk-window.png");
  const cx = Math.min(win.x + Math.floor(win.width / 2), SCREEN.width - 1);
  const titleY = win.y + 24;
  const bodyY = Math.min(win.y + Math.floor(win.height / 2), SCREEN.height - 1);
  await eventually(
    async () => {
      await run("import", ["-display", display, "-window", "root", shot]);
      const [bar, body] = [await pixel(shot, cx, titleY), await pixel(shot, cx, bodyY)];
      return String(bar) === "28,31,38" && String(body) === "22,24,29";
    },
    { timeoutMs: 20_000, what: `the page drawn in the window (see ${shot})` },
  ).catch((e) => {
    throw new Error(`${e.message}\n${k.output()}`);
  });

  await k.stop();
});
