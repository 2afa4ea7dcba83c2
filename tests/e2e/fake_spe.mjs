// An SPE Expert amplifier behind a serial-to-network bridge, on loopback,
// for the page tests: it reads the 6-byte command frames (55 55 55 01 c c),
// keeps its operate state (0D toggles it), answers each status request (90)
// with a status reply of its state, and keeps the command bytes it was sent.
import { createServer } from "node:net";

/** The status body as the amplifier sends it: comma-separated fields. */
function body(operate) {
  return `\xAA,20K,${operate ? "O" : "S"},R,A,1,05,1a,0r,H,0750,1.10,1.25,48.6,12.5,034,000,000,N,N,`;
}

function reply(operate) {
  const b = Buffer.from(body(operate), "latin1");
  return Buffer.concat([Buffer.from([0xaa, 0xaa, 0xaa, b.length]), b, Buffer.from([0x12, 0x34, 0x0d, 0x0a])]);
}

/** Starts the fake (closed when `t` ends); `close()` makes it vanish at once. */
export async function fakeSPE(t) {
  const commands = [];
  const sockets = new Set();
  const state = { operate: false };
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
    socket.on("error", () => {});
    let pending = Buffer.alloc(0);
    socket.on("data", (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      for (;;) {
        const at = pending.indexOf(Buffer.from([0x55, 0x55, 0x55, 0x01]));
        if (at < 0 || pending.length < at + 6) break;
        const c = pending[at + 4];
        pending = pending.subarray(at + 6);
        commands.push(c);
        if (c === 0x0d) state.operate = !state.operate;
        if (c === 0x90) socket.write(reply(state.operate));
      }
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const close = () => {
    for (const s of sockets) s.destroy();
    server.close();
  };
  t.after(close);
  return { port: server.address().port, commands, state, close };
}
