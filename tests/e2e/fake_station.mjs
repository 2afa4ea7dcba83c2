// The station accessories for the page tests: an Antenna Genius and a Tuner
// Genius XL on their fixed ports (9007, 9010) of a private loopback address,
// and a GS-232A rotator controller on a pseudo-terminal (fake_arco.py).
import { spawn } from "node:child_process";
import net from "node:net";
import { join } from "node:path";
import { createInterface } from "node:readline";

import { here } from "./lib.mjs";

/** A line device on `host`:`port`: greets each connection, answers each line through `answer`, records the lines. */
async function lineDevice(t, host, port, greeting, answer) {
  const lines = [];
  const sockets = new Set();
  const server = net.createServer((sock) => {
    sockets.add(sock);
    sock.on("close", () => sockets.delete(sock));
    sock.on("error", () => {});
    sock.write(greeting);
    createInterface({ input: sock }).on("line", (line) => {
      lines.push(line);
      const reply = answer(line);
      if (reply && !sock.destroyed) sock.write(reply);
    });
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, host, resolve);
  });
  t.after(() => {
    for (const s of sockets) s.destroy();
    return new Promise((resolve) => server.close(resolve));
  });
  return lines;
}

/** An Antenna Genius with two antennas ("Beam" for 20 m, "Dipole" for 40 m); returns the lines it received. */
export function fakeAntennaGenius(t, host) {
  const ports = { 1: 0, 2: 0 };
  return lineDevice(t, host, 9007, "V4.0.22 AG\r\n", (line) => {
    const [tag, cmd = ""] = line.split("|");
    const seq = tag.slice(1);
    if (cmd === "antenna list") {
      return `R${seq}|0|antenna 1 name=Beam tx=0003 rx=0003 inband=0000 band=16\nR${seq}|0|antenna 2 name=Dipole tx=0003 rx=0003 inband=0000 band=4\n`;
    }
    let m = cmd.match(/^port set (\d) rxant=(\d+)$/);
    if (m) ports[m[1]] = Number(m[2]);
    m = cmd.match(/^port get (\d)$/);
    if (m) return `R${seq}|0|port ${m[1]} auto=1 source=AUTO band=0 rxant=${ports[m[1]]} txant=${ports[m[1]]}\n`;
    return `R${seq}|0|\n`;
  });
}

/** A Tuner Genius XL answering every line with its own reply; returns the lines it received. */
export function fakeTunerGenius(t, host) {
  return lineDevice(t, host, 9010, "V1.1.9 TGXL\n", (line) => {
    const [tag, cmd = ""] = line.split("|");
    const seq = tag.slice(1);
    if (cmd === "status") return `R${seq}|0|status active=1 state=1 bypass=0 fwd=50 swr=20 freqA=14.074 antA=1 modeA=2 freqB=7.05 antB=2 modeB=1\n`;
    if (cmd === "info") return `R${seq}|0|info 3way=0\n`;
    return `R${seq}|0|\n`;
  });
}

/** The GS-232A controller: its device path and the commands it read. */
export async function fakeArco(t) {
  const proc = spawn("python3", [join(here, "fake_arco.py")], { stdio: ["pipe", "pipe", "inherit"] });
  t.after(() => proc.stdin.end());
  const got = [];
  const lines = createInterface({ input: proc.stdout });
  const path = await new Promise((resolve, reject) => {
    proc.once("error", reject);
    proc.once("exit", (code) => reject(new Error(`fake ARCO ended (${code})`)));
    lines.once("line", resolve);
  });
  lines.on("line", (l) => l.startsWith("got ") && got.push(l.slice(4)));
  return { path, got };
}
