// What the X server and the window manager say of the program's windows.
import { spawn } from "node:child_process";

// A command's standard output on the given display ("" when it cannot run).
export function output(display, program, args) {
  return new Promise((done) => {
    const child = spawn(program, args, { env: { ...process.env, DISPLAY: display } });
    let text = "";
    child.stdout.on("data", (c) => (text += c));
    // "close", not "exit": the process may end before its output is read.
    child.on("close", () => done(text));
    child.on("error", () => done(""));
  });
}

// The client area, the frame's extents and the outer frame of the top-level
// window with this title, as the window manager placed it.
export async function frameOf(display, title) {
  const info = await output(display, "xwininfo", ["-name", title]);
  const read = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))?.[1]);
  const extents = await output(display, "xprop", ["-name", title, "_NET_FRAME_EXTENTS"]);
  const [left, right, top, bottom] = (extents.split("=")[1] ?? "0,0,0,0").split(",").map(Number);
  const client = {
    x: read("Absolute upper-left X"),
    y: read("Absolute upper-left Y"),
    w: read("Width"),
    h: read("Height"),
  };
  return {
    client,
    extents: { left, right, top, bottom },
    outer: { x: client.x - left, y: client.y - top, w: client.w + left + right, h: client.h + top + bottom },
  };
}
