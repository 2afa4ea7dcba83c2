// An UltraBeam controller on loopback for the page tests. It reads the
// controller's frames (F5, sequence, code, data, checksum, FA; F5, F6 and FA
// inside travel as F6 and the byte's low seven bits), answers a status
// request with the state the test sets, takes a set-frequency command
// (kHz in two bytes, low first, then the direction) into that state, and
// answers everything else with success and no data. It keeps every request.
import { createServer } from "node:net";

const STX = 0xf5;
const ESC = 0xf6;
const ETX = 0xfa;

function checksum(body) {
  let sum = 0x55;
  for (const b of body) sum = ((sum ^ b) + 1) & 0xff;
  return sum;
}

function put(out, b) {
  if (b === STX || b === ESC || b === ETX) out.push(ESC, b & 0x7f);
  else out.push(b);
}

function frame(seq, code, data) {
  const body = [seq, code, ...data];
  const out = [STX];
  for (const b of body) put(out, b);
  put(out, checksum(body));
  out.push(ETX);
  return Buffer.from(out);
}

function statusData(s) {
  return [3, 2, 0, s.frequency & 0xff, s.frequency >> 8, s.band, s.direction, 0, 0, s.motorsMoving, s.freqMin, s.freqMax];
}

/** Starts the controller (closed when `t` ends) reporting `state`; the test may change `state` at any time. */
export async function fakeUltrabeam(t, state = {}) {
  const s = { frequency: 14_200, band: 5, direction: 0, motorsMoving: 0, freqMin: 6, freqMax: 54, ...state };
  const requests = [];
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
    socket.on("error", () => {});
    let inFrame = false;
    let escaped = false;
    let body = [];
    socket.on("data", (chunk) => {
      for (const byte of chunk) {
        if (byte === STX) {
          inFrame = true;
          escaped = false;
          body = [];
        } else if (!inFrame) {
          continue;
        } else if (byte === ETX) {
          inFrame = false;
          if (body.length < 3) continue;
          const [seq, code, ...rest] = body;
          const data = rest.slice(0, -1);
          requests.push({ code, data });
          if (code === 3 && data.length >= 3) {
            s.frequency = data[0] | (data[1] << 8);
            s.direction = data[2];
          }
          socket.write(frame(seq, 0, code === 1 ? statusData(s) : []));
        } else if (byte === ESC) {
          escaped = true;
        } else {
          body.push(escaped ? byte | 0x80 : byte);
          escaped = false;
        }
      }
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  t.after(() => {
    for (const sock of sockets) sock.destroy();
    server.close();
  });
  return { port: server.address().port, state: s, requests };
}
