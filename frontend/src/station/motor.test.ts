import { describe, expect, it } from "vitest";

import { canTest, dotClass, elementRefusal, mhzValue, portValue, tunedMHz, withType, type UltrabeamSettings, type UltrabeamStatus } from "./motor";

const base: UltrabeamSettings = {
  enabled: true,
  type: "steppir",
  transport: "serial",
  host: "",
  port: 23,
  com: "/dev/ttyUSB0",
  baud: 9600,
  follow: false,
  step_khz: 50,
  tx_inhibit: false,
  freq_min_mhz: 13,
  freq_max_mhz: 54,
};

describe("antenna settings on the page", () => {
  it("choosing an UltraBeam drops a serial link; a SteppIR keeps the one chosen", () => {
    expect(withType(base, "ultrabeam")).toMatchObject({ type: "ultrabeam", transport: "tcp" });
    expect(withType({ ...base, type: "ultrabeam", transport: "tcp" }, "steppir")).toMatchObject({ type: "steppir", transport: "tcp" });
    expect(withType(base, "steppir").transport).toBe("serial");
  });

  it("a SteppIR chosen without a range takes 13 to 54 MHz, and keeps one it has", () => {
    const ub = { ...base, type: "ultrabeam", transport: "tcp", freq_min_mhz: 0, freq_max_mhz: 0 };
    expect(withType(ub, "steppir")).toMatchObject({ freq_min_mhz: 13, freq_max_mhz: 54 });
    expect(withType({ ...ub, freq_min_mhz: 7, freq_max_mhz: 30 }, "steppir")).toMatchObject({ freq_min_mhz: 7, freq_max_mhz: 30 });
  });

  it.each([
    { s: base, want: true },
    { s: { ...base, com: "  " }, want: false },
    // An UltraBeam is reached over TCP whatever the stored link says.
    { s: { ...base, type: "ultrabeam", com: "COM3", host: "" }, want: false },
    { s: { ...base, type: "ultrabeam", host: " 192.168.1.20 " }, want: true },
    { s: { ...base, transport: "tcp", host: "" }, want: false },
  ])("the test needs the link's address ($s.type $s.transport)", ({ s, want }) => {
    expect(canTest(s)).toBe(want);
  });

  it.each([
    ["", 23],
    ["4001", 4001],
    ["0", 23],
    ["65536", 23],
    ["12.5", 23],
  ])("port %j is %d", (text, want) => expect(portValue(text)).toBe(want));

  it.each([
    ["0", 1],
    ["61", 60],
    ["14", 14],
    ["", 13],
    ["x", 13],
  ])("range field %j keeps to 1–60 MHz", (text, want) => expect(mhzValue(text, 13)).toBe(want));
});

describe("antenna status on the page", () => {
  const status = (p: Partial<UltrabeamStatus>): UltrabeamStatus => ({
    enabled: true,
    type: "ultrabeam",
    connected: true,
    direction: 0,
    frequency: 14_050,
    band: 5,
    moving: false,
    elements: [],
    ...p,
  });

  it.each([
    [14_050, "14.050"],
    [7_074, "7.074"],
    [50_313, "50.313"],
    [0, ""],
  ])("%d kHz reads %j MHz", (kHz, want) => expect(tunedMHz(kHz)).toBe(want));

  it("the dot is grey offline, amber while the motors run, green otherwise", () => {
    expect(dotClass(status({ connected: false, moving: true }))).toContain("muted");
    expect(dotClass(status({ moving: true }))).toContain("amber");
    expect(dotClass(status({}))).toContain("green");
  });

  it("a refused lengthening names the band's limit; a refused shortening shows the controller's error", () => {
    expect(elementRefusal(5200, 5202, "execution error", "at its maximum")).toBe("at its maximum");
    expect(elementRefusal(5200, 5198, "execution error", "at its maximum")).toBe("execution error");
  });
});
