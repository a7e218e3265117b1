// `qemo.synth`: a SoundFont synthesiser built on the SpessaSynth worklet,
// loaded once on first need. Served pages get the library and the font from
// their own origin; exported pages carry them in `window.__qemoSoundfont`.
type Report = (where: string, e: unknown) => void;
type FontRecord = Record<string, unknown> & { url?: string; synth?: string; module?: string; worklet?: string };
/* eslint-disable @typescript-eslint/no-explicit-any */
type Lib = any;
type Synth = any;

const NOTE = /^([A-Ga-g])([#b]?)(-?\d)$/;
const STEPS: Record<string, number> = { c: 0, d: 2, e: 4, f: 5, g: 7, a: 9, b: 11 };

export function midiNote(note: unknown): number {
  if (typeof note === "number" && Number.isFinite(note)) return Math.round(note);
  const m = typeof note === "string" ? NOTE.exec(note.trim()) : null;
  if (!m) throw new Error(`Not a note: ${String(note)}. Use a MIDI number or a name like "C4" or "F#3".`);
  const accidental = m[2] === "#" ? 1 : m[2] === "b" ? -1 : 0;
  return (Number(m[3]) + 1) * 12 + STEPS[m[1].toLowerCase()] + accidental;
}

function midiBytes(data: unknown): ArrayBuffer {
  if (data instanceof ArrayBuffer) return data;
  if (ArrayBuffer.isView(data))
    return data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength) as ArrayBuffer;
  if (typeof data === "string") {
    const b64 = data.replace(/^data:[^,]*,/, "");
    const bin = atob(b64);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out.buffer;
  }
  throw new Error("playMidi takes the bytes of a .mid file: an ArrayBuffer, a Uint8Array or base64.");
}

export function makeSynth(report: Report, soundfontCall: () => (() => Promise<unknown>) | undefined) {
  let ctx: AudioContext | null = null;
  let output: GainNode | null = null;
  let lib: Lib = null;
  let synth: Synth = null;
  let loading: Promise<Synth> | null = null;
  let record: FontRecord | null = null;
  let font: Record<string, unknown> | null = null;
  let song: Lib = null;
  // Plays asked for before the engine was ready, run in order once it is.
  let queued: ((s: Synth) => void)[] = [];

  const resume = () => {
    if (ctx && ctx.state === "suspended") void ctx.resume();
  };
  const context = () => {
    if (!ctx) {
      const AC = (window as any).AudioContext ?? (window as any).webkitAudioContext;
      ctx = new AC({ latencyHint: "interactive" }) as AudioContext;
      output = ctx.createGain();
      output.gain.value = 0.8;
      output.connect(ctx.destination);
      for (const type of ["pointerdown", "keydown", "touchstart"])
        window.addEventListener(type, resume, { capture: true, passive: true });
    }
    resume();
    return ctx;
  };

  const fontRecord = async (): Promise<FontRecord> => {
    const call = soundfontCall();
    if (call) return (await call()) as FontRecord;
    const own = (window as any).__qemoSoundfont as FontRecord | undefined;
    // An exported page carries the synthesiser in its record: no code is
    // fetched from outside.
    if (own && typeof own === "object") return own;
    throw new Error("This page has no SoundFont to play.");
  };

  const fetchFont = async (url: string) => {
    let response: Response;
    try {
      response = await fetch(url);
    } catch {
      throw new Error("Could not load the SoundFont.");
    }
    if (!response.ok) throw new Error("Could not load the SoundFont.");
    return response.arrayBuffer();
  };

  const loadLibrary = async (rec: FontRecord): Promise<Lib> => {
    const onWindow = (window as any).SpessaSynth;
    if (onWindow) return onWindow;
    // The served synthesiser is an ES module, as is the one an exported
    // page carries.
    const address = rec.module ?? rec.synth;
    if (!address) throw new Error("Could not load the synthesizer.");
    try {
      // The address is the page's: import() would read it against the kit's
      // own address, on the kit host.
      return await import(/* @vite-ignore */ new URL(address, document.baseURI).href);
    } catch {
      throw new Error("Could not load the synthesizer.");
    }
  };

  const describe = (rec: FontRecord) => ({
    name: rec.name ?? null,
    author: rec.author ?? null,
    license: rec.license ?? null,
    license_url: rec.license_url ?? null,
    homepage: rec.homepage ?? null,
  });

  const load = (): Promise<Synth> => {
    if (synth) return Promise.resolve(synth);
    if (loading) return loading;
    loading = (async () => {
      // The context first, while a call from a click still counts as the
      // person's gesture: one made after waiting for the host may start
      // suspended, and the first notes would be silent.
      const ac = context();
      const rec = await fontRecord();
      lib = await loadLibrary(rec);
      const bytes = fetchFont(String(rec.url));
      // Both run side by side; a failure of either fails the loading.
      bytes.catch(() => undefined);
      try {
        await ac.audioWorklet.addModule(String(rec.worklet));
      } catch {
        throw new Error("Could not load the synthesizer.");
      }
      const made = new lib.WorkletSynthesizer(ac);
      made.connect(output);
      await made.isReady;
      await made.soundBankManager.addSoundBank(await bytes, "main");
      record = rec;
      font = describe(rec);
      synth = made;
      const waiting = queued;
      queued = [];
      for (const call of waiting) call(made);
      return made;
    })().catch((e) => {
      loading = null;
      queued = [];
      report("load the instruments", e);
      throw e;
    });
    return loading;
  };

  // The host says the person chose another font: swap the bank in place.
  window.addEventListener("message", (event) => {
    const m = event.data;
    if (event.source !== window.parent || !m || m.__brisel !== "soundfont" || !synth) return;
    void (async () => {
      try {
        const rec = await fontRecord();
        if (rec.url === record?.url) return;
        await synth.soundBankManager.addSoundBank(await fetchFont(String(rec.url)), "main");
        record = rec;
        font = describe(rec);
      } catch (e) {
        report("switch the SoundFont", e);
      }
    })();
  });

  const at = (time: unknown) => {
    const t = Number(time);
    return time !== undefined && time !== null && Number.isFinite(t) && ctx ? { time: t } : undefined;
  };
  // A play runs at once on a ready engine; before, it waits in the queue and
  // starts the loading, whose failure it leaves to `ready` to tell.
  const play = (fn: (s: Synth) => void): void => {
    if (synth) {
      context();
      fn(synth);
      return;
    }
    queued.push(fn);
    load().catch(() => undefined);
  };

  const controller = (s: Synth, seq: Lib) =>
    Object.freeze({
      pause: () => seq.pause(),
      resume: () => seq.play(),
      stop: () => {
        seq.pause();
        seq.currentTime = 0;
        s.stopAll(true);
      },
      get time() {
        return seq.currentTime;
      },
      set time(t: number) {
        seq.currentTime = t;
      },
      get duration() {
        return seq.duration;
      },
      get paused() {
        return seq.paused;
      },
    });

  return Object.freeze({
    ready: () => load().then(() => undefined),
    get ctx() {
      return context();
    },
    now: () => (ctx ? ctx.currentTime : 0),
    get output() {
      context();
      return output;
    },
    get font() {
      return font;
    },
    midi: midiNote,
    connectMidi: async (input?: unknown) => {
      const nav = navigator as any;
      if (typeof nav.requestMIDIAccess !== "function") throw new Error("MIDI is not available here.");
      const [access, s] = await Promise.all([nav.requestMIDIAccess(), load()]);
      const wanted = (port: any) => {
        if (input === undefined || input === null) return true;
        if (typeof input === "object") return port === input;
        const text = String(input).toLowerCase();
        return (
          port.id === input ||
          String(port.name ?? "")
            .toLowerCase()
            .includes(text)
        );
      };
      const handle = (event: any) => {
        const [status, a, b] = event.data as Uint8Array;
        const ch = status & 0x0f;
        switch (status & 0xf0) {
          case 0x90:
            if (b === 0) s.noteOff(ch, a);
            else s.noteOn(ch, a, b);
            break;
          case 0x80:
            s.noteOff(ch, a);
            break;
          case 0xb0:
            s.controllerChange(ch, a, b);
            break;
          case 0xc0:
            s.programChange(ch, a);
            break;
          case 0xe0:
            s.pitchWheel(ch, b * 128 + a);
            break;
        }
      };
      const bound = new Set<any>();
      const attach = () => {
        for (const port of access.inputs.values())
          if (wanted(port) && !bound.has(port)) {
            bound.add(port);
            port.addEventListener("midimessage", handle);
          }
      };
      attach();
      access.addEventListener("statechange", attach);
      return {
        get inputs() {
          return [...bound].map((p) => p.name);
        },
        stop: () => {
          access.removeEventListener("statechange", attach);
          for (const port of bound) port.removeEventListener("midimessage", handle);
          bound.clear();
        },
      };
    },
    program: (ch: number, program: number, time?: number) => play((s) => s.programChange(ch, program, at(time))),
    noteOn: (ch: number, note: unknown, velocity = 100, time?: number) => {
      const n = midiNote(note);
      play((s) => s.noteOn(ch, n, velocity, at(time)));
    },
    noteOff: (ch: number, note: unknown, time?: number) => {
      const n = midiNote(note);
      play((s) => s.noteOff(ch, n, at(time)));
    },
    play: (ch: number, note: unknown, duration = 0.5, velocity = 100, time?: number) => {
      const n = midiNote(note);
      play((s) => {
        const start = at(time)?.time ?? ctx!.currentTime;
        s.noteOn(ch, n, velocity, { time: start });
        s.noteOff(ch, n, { time: start + Number(duration) });
      });
    },
    cc: (ch: number, controller: number, value: number, time?: number) =>
      play((s) => s.controllerChange(ch, controller, value, at(time))),
    bend: (ch: number, amount: number, time?: number) =>
      play((s) => s.pitchWheel(ch, Math.round(8192 + Math.max(-1, Math.min(1, Number(amount) || 0)) * 8191), at(time))),
    bendRange: (ch: number, semitones: number) => play((s) => s.pitchWheelRange(ch, Number(semitones))),
    allOff: () => play((s) => s.stopAll()),
    volume: (v: number) => {
      const ac = context();
      output!.gain.setTargetAtTime(Math.max(0, Math.min(1, Number(v) || 0)), ac.currentTime, 0.02);
    },
    presets: () =>
      load().then((s) =>
        (s.presetList ?? []).map((p: any) => ({
          bank: p.bankMSB ?? 0,
          program: p.program,
          name: p.name,
          drums: !!p.isDrum,
        })),
      ),
    playMidi: async (data: unknown, opts?: { loop?: boolean; name?: string }) => {
      const binary = midiBytes(data);
      const s = await load();
      song ??= new lib.Sequencer(s);
      song.loopCount = opts?.loop ? 1_000_000_000 : 0;
      song.loadNewSongList([{ binary, fileName: opts?.name ?? "song.mid" }]);
      song.play();
      return controller(s, song);
    },
  });
}
