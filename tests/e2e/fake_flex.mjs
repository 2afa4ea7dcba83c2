// A FlexRadio on loopback for the page tests: it greets each command link
// with its version, one slice and the handle, answers every numbered
// command with success, keeps the command texts it was sent, and reports
// what a test tells it as status lines.
import { createServer } from "node:net";

/**
 * Starts the fake radio (closed when `t` ends) with slice 0 on `freqMHz`
 * in the radio's mode word `mode`, with the status words `slice` beside
 * and the status bodies `status` after it.
 */
export async function fakeFlex(t, { freqMHz = "14.074000", mode = "DIGU", slice = "", status = [] } = {}) {
  const commands = [];
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
    socket.on("error", () => {});
    socket.write(
      "V1.4.0.0\n" +
        "S0|radio model=FLEX-6600\n" +
        `S0|slice 0 RF_frequency=${freqMHz} mode=${mode} active=1 tx=1 in_use=1${slice ? ` ${slice}` : ""}\n` +
        status.map((b) => `S0|${b}\n`).join("") +
        "H1A2B\n",
    );
    let pending = "";
    socket.on("data", (chunk) => {
      pending += chunk.toString("utf8");
      let lf;
      while ((lf = pending.indexOf("\n")) >= 0) {
        const line = pending.slice(0, lf);
        pending = pending.slice(lf + 1);
        const m = /^C(\d+)\|(.*)$/.exec(line);
        if (!m) continue;
        commands.push(m[2]);
        socket.write(`R${m[1]}|0|\n`);
      }
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  t.after(() => {
    for (const s of sockets) s.destroy();
    server.close();
  });
  return {
    port: server.address().port,
    commands,
    /** Sends a status body to every linked client, as the radio does on a change. */
    tell(body) {
      for (const s of sockets) s.write(`S0|${body}\n`);
    },
  };
}
