// Web MIDI for pages inside a host frame: the host's MIDI service stands in
// for the devices, which the web view cannot reach itself.
import type { Call } from "./page_bridge";

type PortInfo = { id: string; name?: string; manufacturer?: string; state?: string; connection?: string };
type Handlers = Map<string, (m: Record<string, unknown>) => void>;

const denied = () => new DOMException("The user denied access.", "NotAllowedError");
const notConnected = () => new DOMException("The device is not connected.", "InvalidStateError");

export function checkMidiData(data: unknown, sysex: boolean): number[] {
  const bytes = Array.from(data as ArrayLike<unknown>);
  if (!bytes.length) throw new TypeError("A MIDI message needs at least one byte.");
  for (const b of bytes)
    if (typeof b !== "number" || !Number.isInteger(b) || b < 0 || b > 255)
      throw new TypeError("MIDI bytes are whole numbers from 0 to 255.");
  if ((bytes[0] as number) < 128)
    throw new TypeError("A MIDI message starts with a status byte (128 or more); running status is not accepted.");
  if (bytes[0] === 0xf0 && !sysex)
    throw new DOMException(
      "System exclusive was not allowed. Ask with requestMIDIAccess({sysex: true}).",
      "InvalidAccessError",
    );
  return bytes as number[];
}

export function installMidi(call: Call, handlers: Handlers) {
  let sysexGranted = false;
  const accesses = new Set<EventTarget>();
  const ports = { input: new Map<string, MIDIPortImpl>(), output: new Map<string, MIDIPortImpl>() };

  class MIDIConnectionEvent extends Event {
    readonly port: MIDIPortImpl | null;
    constructor(type: string, init?: EventInit & { port?: MIDIPortImpl }) {
      super(type, init);
      this.port = init?.port ?? null;
    }
  }
  class MIDIMessageEvent extends Event {
    readonly data: Uint8Array;
    constructor(type: string, init?: EventInit & { data?: Uint8Array }) {
      super(type, init);
      this.data = init?.data ?? new Uint8Array();
    }
  }

  class MIDIPortImpl extends EventTarget {
    id: string;
    name: string;
    manufacturer: string;
    state: string;
    connection = "closed";
    readonly type: "input" | "output";
    readonly version = "";
    onstatechange: ((e: Event) => void) | null = null;
    private opening: Promise<MIDIPortImpl> | null = null;
    constructor(type: "input" | "output", info: PortInfo) {
      super();
      this.type = type;
      this.id = String(info.id);
      this.name = String(info.name ?? "");
      this.manufacturer = String(info.manufacturer ?? "");
      this.state = info.state === "disconnected" ? "disconnected" : "connected";
    }
    open(): Promise<MIDIPortImpl> {
      if (this.state === "disconnected") return Promise.reject(notConnected());
      this.opening ??= call("midi_open", { id: this.id }).then(
        () => {
          this.connection = "open";
          return this;
        },
        (e) => {
          this.opening = null;
          throw e;
        },
      );
      return this.opening;
    }
    close(): Promise<MIDIPortImpl> {
      this.opening = null;
      this.connection = "closed";
      return call("midi_close", { id: this.id }).then(() => this);
    }
    markGone() {
      this.opening = null;
      this.state = "disconnected";
      this.connection = "closed";
    }
    isOpen() {
      return this.opening !== null;
    }
    fire() {
      const event = new MIDIConnectionEvent("statechange", { port: this });
      this.onstatechange?.(event);
      this.dispatchEvent(event);
      for (const a of accesses) {
        const e = new MIDIConnectionEvent("statechange", { port: this });
        (a as MIDIAccessImpl).onstatechange?.(e);
        a.dispatchEvent(e);
      }
    }
  }

  class MIDIInputImpl extends MIDIPortImpl {
    private handler: ((e: Event) => void) | null = null;
    get onmidimessage() {
      return this.handler;
    }
    set onmidimessage(fn: ((e: Event) => void) | null) {
      this.handler = fn;
      if (fn) void this.open().catch(() => undefined);
    }
    addEventListener(
      type: string,
      fn: EventListenerOrEventListenerObject | null,
      o?: boolean | AddEventListenerOptions,
    ) {
      super.addEventListener(type, fn, o);
      if (type === "midimessage") void this.open().catch(() => undefined);
    }
    deliver(data: Uint8Array, t: unknown) {
      const event = new MIDIMessageEvent("midimessage", { data });
      if (typeof t === "number") Object.defineProperty(event, "timeStamp", { value: t });
      this.handler?.(event);
      this.dispatchEvent(event);
    }
  }

  class MIDIOutputImpl extends MIDIPortImpl {
    send(data: ArrayLike<number>, timestamp?: number) {
      const bytes = checkMidiData(data, sysexGranted);
      if (this.state === "disconnected") throw notConnected();
      const delay = typeof timestamp === "number" ? Math.max(0, timestamp - performance.now()) : 0;
      void this.open()
        .then(() => call("midi_send", { id: this.id, data: bytes, delay }))
        .catch((e) => console.error("MIDI send failed: " + ((e as Error)?.message ?? e)));
    }
    clear() {}
  }

  class MIDIAccessImpl extends EventTarget {
    onstatechange: ((e: Event) => void) | null = null;
    get inputs() {
      return new Map(ports.input);
    }
    get outputs() {
      return new Map(ports.output);
    }
    get sysexEnabled() {
      return sysexGranted;
    }
  }

  const update = (type: "input" | "output", list: unknown) => {
    const map = ports[type];
    const seen = new Set<string>();
    const changed: MIDIPortImpl[] = [];
    for (const info of Array.isArray(list) ? (list as PortInfo[]) : []) {
      if (!info || info.id === undefined) continue;
      const id = String(info.id);
      seen.add(id);
      const port = map.get(id);
      if (!port) {
        const made = type === "input" ? new MIDIInputImpl(type, info) : new MIDIOutputImpl(type, info);
        map.set(id, made);
        changed.push(made);
        continue;
      }
      const state = info.state === "disconnected" ? "disconnected" : "connected";
      const name = String(info.name ?? port.name);
      const connection = info.connection ? String(info.connection) : port.connection;
      if (state !== port.state || name !== port.name || connection !== port.connection) {
        Object.assign(port, { state, name, connection });
        changed.push(port);
      }
    }
    for (const [id, port] of map)
      if (!seen.has(id)) {
        port.markGone();
        map.delete(id);
        changed.push(port);
      }
    return changed;
  };

  handlers.set("midi", (m) => {
    if (m.ev === "ports") {
      const changed = [...update("input", m.inputs), ...update("output", m.outputs)];
      for (const port of changed) port.fire();
    } else if (m.ev === "message") {
      const port = ports.input.get(String(m.id)) as MIDIInputImpl | undefined;
      if (port && port.isOpen()) port.deliver(new Uint8Array(Array.from((m.data as number[]) ?? [])), m.t);
    }
  });

  const requestMIDIAccess = (options?: { sysex?: boolean }) => {
    const sysex = !!options?.sysex;
    return call("midi_access", { sysex }).then(
      (answer) => {
        const a = (answer ?? {}) as { inputs?: unknown; outputs?: unknown };
        update("input", a.inputs);
        update("output", a.outputs);
        if (sysex) sysexGranted = true;
        const access = new MIDIAccessImpl();
        accesses.add(access);
        return access;
      },
      () => {
        throw denied();
      },
    );
  };

  Object.defineProperty(navigator, "requestMIDIAccess", {
    value: requestMIDIAccess,
    configurable: true,
    writable: true,
  });
  const classes: Record<string, unknown> = {
    MIDIAccess: MIDIAccessImpl,
    MIDIPort: MIDIPortImpl,
    MIDIInput: MIDIInputImpl,
    MIDIOutput: MIDIOutputImpl,
    MIDIMessageEvent,
    MIDIConnectionEvent,
  };
  for (const [name, value] of Object.entries(classes))
    Object.defineProperty(window, name, { value, configurable: true, writable: true });
}
