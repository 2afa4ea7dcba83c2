// The log under hostile peers, in the real program through its browser
// shell: a radio on a network serial bridge that streams unasked answers
// besides those it owes, then a UDP link flooded with one datagram repeated,
// then with datagrams of random length and bytes, each for a while. Reports how much each grew the log (karvex.log and the file
// moved aside) per 60 s, against the target of under 1 MB, and how long the
// page's calls NetList and GetCATState took meanwhile, against the target of
// 50 ms. A flood shorter than 60 s has its growth scaled to 60 s.
//
//   KARVEX_BIN=build-rel/src/main/karvex [KARVEX_REF_BIN=<an earlier build>] \
//     node bench/applog/log_flood.mjs [seconds per flood, 20 by default]
//
// With KARVEX_REF_BIN the same floods run against that program too, for at
// most 10 s each (it writes its log as fast as it can), and its figures are
// printed after these as the reference.
import { stat } from "node:fs/promises";
import { createServer } from "node:net";
import { performance } from "node:perf_hooks";
import { Worker } from "node:worker_threads";

import { api, result, serve, sleep } from "../../tests/e2e/lib.mjs";

const flood = Number(process.argv[2] ?? 20);
// The reference writes its log at full speed: its floods are kept short.
const refFlood = Math.min(flood, 10);
let seconds = flood;
const kTargetBytes = 1_000_000;
const kTargetMs = 50;

const cleanups = [];
const t = { after: (fn) => cleanups.push(fn) };

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

// A TS-2000 on a TCP bridge that answers what it is asked but streams
// unasked frequency reports as fast as the connection takes them.
async function floodingRadio() {
  const freq = "00014074000";
  const answers = {
    ID: "ID019;",
    IF: `IF${freq}0000+00000000000` + "2" + "0000000;",
    FR: "FR0;",
    FT: "FT0;",
    FA: `FA${freq};`,
  };
  const flood = "FB00007074000;".repeat(1000);
  const sockets = new Set();
  const server = createServer((sock) => {
    sockets.add(sock);
    sock.on("close", () => sockets.delete(sock));
    sock.on("error", () => {});
    const pour = () => {
      while (!sock.destroyed && sock.write(flood));
    };
    sock.on("drain", pour);
    pour();
    let buf = "";
    sock.on("data", (d) => {
      buf += d.toString("latin1");
      for (let end = buf.indexOf(";"); end >= 0; end = buf.indexOf(";")) {
        const frame = buf.slice(0, end);
        buf = buf.slice(end + 1);
        const answer = answers[frame];
        if (answer) sock.write(answer);
      }
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  t.after(() => {
    for (const s of sockets) s.destroy();
    return new Promise((resolve) => server.close(resolve));
  });
  return { address: `127.0.0.1:${server.address().port}`, stop: () => sockets.forEach((s) => s.destroy()) };
}

// Sends datagrams to the port as fast as the socket takes them for `ms`, in
// a thread of its own so that the page's calls are timed on a free event
// loop. `random`: datagrams of random length and bytes, else one repeated.
function udpFlood(port, ms, random) {
  const code = `
    const { createSocket } = require("node:dgram");
    const { workerData, parentPort } = require("node:worker_threads");
    const { port, ms, random } = workerData;
    const sock = createSocket("udp4");
    const same = Buffer.from("not a WSJT-X datagram at all");
    const until = Date.now() + ms;
    let sent = 0;
    (async () => {
      while (Date.now() < until) {
        const batch = [];
        for (let i = 0; i < 200; i++) {
          let b = same;
          if (random) {
            b = Buffer.alloc(1 + Math.floor(Math.random() * 1400));
            for (let j = 0; j < b.length; j++) b[j] = Math.floor(Math.random() * 256);
          }
          batch.push(new Promise((resolve) => sock.send(b, port, "127.0.0.1", resolve)));
          sent++;
        }
        await Promise.all(batch);
      }
      sock.close();
      parentPort.postMessage(sent);
    })();`;
  const worker = new Worker(code, { eval: true, workerData: { port, ms, random } });
  return new Promise((resolve, reject) => {
    worker.once("message", resolve);
    worker.once("error", reject);
  });
}

// Times the page's calls that touch neither peer, every 50 ms until `until`.
async function timeCalls(k, until) {
  const times = [];
  while (performance.now() < until) {
    for (const op of ["NetList", "GetCATState"]) {
      const began = performance.now();
      const { json } = await api(k, op);
      times.push(performance.now() - began);
      if (!json || "error" in json) throw new Error(`${op}: ${JSON.stringify(json)}`);
    }
    await sleep(50);
  }
  return times.sort((a, b) => a - b);
}

async function logBytes(path) {
  let total = 0;
  for (const p of [path, `${path}.1`]) {
    try {
      total += (await stat(p)).size;
    } catch {
      // not there (yet)
    }
  }
  return total;
}

function line(label, r) {
  const perMinute = Math.round((r.grown * 60) / seconds);
  const p99 = percentile(r.times, 99);
  return (
    `  ${label}: log grew ${r.grown} bytes = ${perMinute} per 60 s; ${r.times.length} page calls ` +
    `median ${percentile(r.times, 50).toFixed(1)} ms, p99 ${p99.toFixed(1)} ms, max ${r.times.at(-1).toFixed(1)} ms` +
    (r.extra ? `; ${r.extra}` : "")
  );
}

function verdict(r) {
  const perMinute = (r.grown * 60) / seconds;
  return (
    `  target < ${kTargetBytes} bytes per 60 s: ${perMinute < kTargetBytes ? "met" : "MISSED"}; ` +
    `target every call < ${kTargetMs} ms: ${r.times.at(-1) < kTargetMs ? "met" : "MISSED"}`
  );
}

// Runs the three floods against one program; gives their figures by name.
async function floods(bin) {
  process.env.KARVEX_BIN = bin;
  const out = {};
  const k = await serve(t);
  // Every log line also goes to standard error: dropped here, as the
  // harness would otherwise keep them all.
  k.proc.stderr.removeAllListeners("data");
  k.proc.stderr.on("data", () => {});
  const logPath = await result(k, "GetLogFilePath");

  // 1. The radio.
  const radio = await floodingRadio();
  const s = await result(k, "GetCATSettings");
  await result(k, "SaveCATSettings", [
    { ...s, enabled: true, backend: "kenwood", kenwood_port: "", kenwood_host: radio.address, poll_ms: 250 },
  ]);
  // A program that spends its time logging the flood may never get the
  // radio's answers in time: it is measured all the same.
  let connected = false;
  for (let i = 0; i < 100 && !connected; i++) {
    connected = (await result(k, "GetCATState")).connected;
    if (!connected) await sleep(100);
  }
  let before = await logBytes(logPath);
  let times = await timeCalls(k, performance.now() + seconds * 1000);
  out["Radio streaming unasked answers"] = {
    grown: (await logBytes(logPath)) - before,
    times,
    extra: connected ? "rig connected" : "the rig never connected within 10 s",
  };
  await result(k, "SaveCATSettings", [{ ...s, enabled: false }]);
  radio.stop();
  await sleep(1500);

  // 2. The UDP link, flooded first with one datagram repeated, then with
  // datagrams that all differ in length and content.
  const port = 20000 + Math.floor(Math.random() * 20000);
  await result(k, "SaveUDPIntegration", [
    { id: 0, direction: "inbound", name: "WSJT-X", port, service_type: "wsjt", enabled: true },
  ]);
  await sleep(500);
  for (const [what, random] of [
    ["UDP flood of one datagram repeated", false],
    ["UDP flood of datagrams of random length and bytes", true],
  ]) {
    before = await logBytes(logPath);
    const [sent, calls] = await Promise.all([
      udpFlood(port, seconds * 1000, random),
      timeCalls(k, performance.now() + seconds * 1000),
    ]);
    await sleep(1500);
    out[what] = { grown: (await logBytes(logPath)) - before, times: calls, extra: `${sent} datagrams sent` };
  }
  await k.stop();
  return out;
}

function print(label, results) {
  console.log(`${label}: each flood ${seconds} s, growth of karvex.log with karvex.log.1 scaled to 60 s`);
  for (const [what, r] of Object.entries(results)) {
    console.log(`${what}:`);
    console.log(line(label, r));
    console.log(verdict(r));
  }
}

try {
  print("this build", await floods(process.env.KARVEX_BIN));
  if (process.env.KARVEX_REF_BIN) {
    seconds = refFlood;
    print("reference (KARVEX_REF_BIN)", await floods(process.env.KARVEX_REF_BIN));
  }
} finally {
  while (cleanups.length) await cleanups.pop()();
}
