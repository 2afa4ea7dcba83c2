// The Debian package, as a user installs it: built from this build tree by
// cpack, unpacked into a folder of its own, and started from there. The
// unpacked program lies under a "usr" tree, so it is an installed program
// and keeps its data in the user's XDG data folder, not beside itself.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, statSync } from "node:fs";
import { copyFile, mkdir, readdir, readFile, rm } from "node:fs/promises";
import { dirname, join, resolve } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";

import { TEST_CTY_DAT, karvexBinary, launch, onPath, requirePeer, runtimeDir, tempDir } from "./lib.mjs";

const run = promisify(execFile);
const TOOLS = ["cpack", "dpkg-deb", "dpkg-shlibdeps", "desktop-file-validate", "readelf"];
const ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256];

/** The width and height a PNG file's header gives. */
async function pngSize(file) {
  const head = (await readFile(file)).subarray(0, 24);
  assert.equal(head.toString("latin1", 1, 4), "PNG", `${file} is a PNG`);
  return [head.readUInt32BE(16), head.readUInt32BE(20)];
}

/** Builds the package into `out` and gives its path; cpack's staging copy is removed at once. */
async function buildPackage(buildDir, out) {
  await run("cpack", ["--config", join(buildDir, "CPackConfig.cmake"), "-G", "DEB", "-B", out], {
    maxBuffer: 64 << 20,
  });
  // As large as the program: gone before the package is unpacked again.
  await rm(join(out, "_CPack_Packages"), { recursive: true, force: true });
  const debs = (await readdir(out)).filter((f) => f.endsWith(".deb"));
  assert.equal(debs.length, 1, `one package in ${out}: ${debs}`);
  return join(out, debs[0]);
}

test("the Debian package installs a program that keeps its data in the user's XDG data folder", { timeout: 20 * 60_000 }, async (t) => {
  for (const tool of TOOLS) if (!requirePeer(t, onPath(tool), tool)) return;
  const buildDir = resolve(dirname(karvexBinary()), "..", "..");
  if (!requirePeer(t, existsSync(join(buildDir, "CPackConfig.cmake")), `a build tree at ${buildDir}`)) return;

  const work = await tempDir(t, "karvex-package-");
  const deb = await buildPackage(buildDir, join(work, "out"));

  // Its dependencies were computed from the libraries the program links.
  const { stdout: depends } = await run("dpkg-deb", ["-f", deb, "Depends"]);
  for (const lib of ["libwebkit2gtk-4.1-0", "libsqlite3-0", "libmariadb3", "libc6"]) {
    assert.match(depends, new RegExp(`(^|, )${lib.replace(/\./g, "\\.")}( |,|$)`), `Depends names ${lib}: ${depends}`);
  }

  const root = join(work, "root");
  await run("dpkg-deb", ["-x", deb, root]);
  await rm(deb);

  const desktop = join(root, "usr", "share", "applications", "karvex.desktop");
  await run("desktop-file-validate", [desktop]);
  const entry = await readFile(desktop, "utf8");
  assert.match(entry, /^Exec=karvex$/m);
  assert.match(entry, /^Icon=karvex$/m);
  const icons = join(root, "usr", "share", "icons", "hicolor");
  assert.ok(existsSync(join(icons, "scalable", "apps", "karvex.svg")), "the scalable icon");
  for (const size of ICON_SIZES) {
    assert.deepEqual(await pngSize(join(icons, `${size}x${size}`, "apps", "karvex.png")), [size, size]);
  }

  const exe = join(root, "usr", "bin", "karvex");
  assert.ok(statSync(exe).size < statSync(karvexBinary()).size, "the installed program is stripped");
  const { stdout: sections } = await run("readelf", ["-S", "-W", exe], { maxBuffer: 16 << 20 });
  assert.doesNotMatch(sections, /\.debug_info/, "no debug information is installed");

  const home = join(work, "home");
  const xdg = join(work, "xdg-data");
  const cases = [
    { name: "XDG_DATA_HOME unset", env: { XDG_DATA_HOME: "" }, dataDir: join(home, ".local", "share", "karvex") },
    { name: "XDG_DATA_HOME set", env: { XDG_DATA_HOME: xdg }, dataDir: join(xdg, "karvex") },
  ];
  for (const c of cases) {
    // The country file is laid there first so that the program downloads
    // none; everything else in the folder is the program's own.
    await mkdir(c.dataDir, { recursive: true });
    await copyFile(TEST_CTY_DAT, join(c.dataDir, "cty.dat"));
    const k = launch(t, exe, ["--serve"], { runtime: await runtimeDir(t), env: { HOME: home, ...c.env } });
    await k.waitForLine(/^Karvex: open /);
    assert.ok(existsSync(join(c.dataDir, "settings.db")), `${c.name}: settings.db in ${c.dataDir}\n${k.output()}`);
    const log = await readFile(join(c.dataDir, "karvex.log"), "utf8");
    assert.ok(log.includes(`startup: data dir = ${c.dataDir}\n`), `${c.name}: the log names the folder\n${log}`);
    assert.ok(!existsSync(join(dirname(exe), "data")), `${c.name}: nothing is written beside the program`);
    await k.stop();
  }
});
