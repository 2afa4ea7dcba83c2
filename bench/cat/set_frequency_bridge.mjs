// SetCATFrequency as the page calls it: through the browser shell's bridge
// (POST /api/SetCATFrequency) of the real program, to a TS-2000 on a
// pseudo-terminal that answers every query after 10 ms, while rig control
// polls it every 250 ms. Each call is timed from the request to the answer;
// calls start at random moments of the poll cycle. Reports the median and
// the 95th percentile (target: p95 under 100 ms).
//
//   KARVEX_BIN=build-rel/src/main/karvex node bench/cat/set_frequency_bridge.mjs [calls]
import { performance } from "node:perf_hooks";

import { fakeKenwood } from "../../tests/e2e/fake_kenwood.mjs";
import { api, result, serve, sleep } from "../../tests/e2e/lib.mjs";

const calls = Number(process.argv[2] ?? 200);

// The test helpers clean up through a test context: this one runs its
// clean-ups, last first, when the run ends.
const cleanups = [];
const t = { after: (fn) => cleanups.push(fn) };

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

try {
  const radio = await fakeKenwood(t, { delayMs: 10 });
  const k = await serve(t);
  const s = await result(k, "GetCATSettings");
  await result(k, "SaveCATSettings", [{ ...s, enabled: true, backend: "kenwood", kenwood_port: radio.path, kenwood_host: "", poll_ms: 250 }]);
  for (let i = 0; !(await result(k, "GetCATState")).connected; i++) {
    if (i > 100) throw new Error("the rig did not connect");
    await sleep(100);
  }
  const times = [];
  for (let i = 0; i < calls + 5; i++) {
    const hz = 14_000_000 + (i % 50) * 1000;
    await sleep(Math.random() * 250);
    const began = performance.now();
    const { json } = await api(k, "SetCATFrequency", [hz]);
    const took = performance.now() - began;
    if (!json || "error" in json) throw new Error(`SetCATFrequency: ${JSON.stringify(json)}`);
    if (i >= 5) times.push(took);  // the first calls warm the page's road up
  }
  times.sort((a, b) => a - b);
  const median = percentile(times, 50);
  const p95 = percentile(times, 95);
  console.log(`SetCATFrequency over the bridge, fake TS-2000 answering after 10 ms, poll 250 ms, ${times.length} calls:`);
  console.log(`  median ${median.toFixed(1)} ms, p95 ${p95.toFixed(1)} ms, max ${times.at(-1).toFixed(1)} ms`);
  console.log(`  target p95 < 100 ms: ${p95 < 100 ? "met" : "MISSED"}`);
  console.log(`  frames set on the radio: ${radio.sets.length}`);
} finally {
  while (cleanups.length) await cleanups.pop()();
}
