// Speech synthesis for web views that have none but carry a native host
// object (the page hosts on phones): the whole interface, spoken by the
// host's own engine through `tts_voices`, `tts_speak` and `tts_stop`, which
// reports each run back as "tts" messages naming the run's id.
import type { Call } from "./page_bridge";

/* eslint-disable @typescript-eslint/no-explicit-any */
type Handlers = Map<string, (m: Record<string, unknown>) => void>;

type EventInit = {
  utterance?: unknown;
  charIndex?: number;
  charLength?: number;
  elapsedTime?: number;
  name?: string;
  error?: string;
};

export function installHostVoices(call: Call, handlers: Handlers) {
  const w = window as any;

  class SpeechSynthesisVoice {
    readonly name: string;
    readonly voiceURI: string;
    readonly lang: string;
    readonly localService: boolean;
    readonly default: boolean;
    constructor(v: any) {
      this.name = String(v?.name ?? "");
      this.voiceURI = String(v?.voiceURI ?? "");
      this.lang = String(v?.lang ?? "");
      this.localService = !!v?.local;
      this.default = !!v?.default;
    }
  }

  class SpeechSynthesisUtterance extends EventTarget {
    text: string;
    lang = "";
    voice: SpeechSynthesisVoice | null = null;
    volume = 1;
    rate = 1;
    pitch = 1;
    onstart: unknown = null;
    onend: unknown = null;
    onerror: unknown = null;
    onpause: unknown = null;
    onresume: unknown = null;
    onboundary: unknown = null;
    onmark: unknown = null;
    constructor(text?: unknown) {
      super();
      this.text = text === undefined || text === null ? "" : String(text);
    }
  }

  class SpeechSynthesisEvent extends Event {
    readonly utterance: unknown;
    readonly charIndex: number;
    readonly charLength: number;
    readonly elapsedTime: number;
    readonly name: string;
    constructor(type: string, init: EventInit = {}) {
      super(type);
      this.utterance = init.utterance ?? null;
      this.charIndex = init.charIndex ?? 0;
      this.charLength = init.charLength ?? 0;
      this.elapsedTime = init.elapsedTime ?? 0;
      this.name = init.name ?? "";
    }
  }

  class SpeechSynthesisErrorEvent extends SpeechSynthesisEvent {
    readonly error: string;
    constructor(type: string, init: EventInit = {}) {
      super(type, init);
      this.error = init.error ?? "";
    }
  }

  // The page's own handler runs first; what it throws is reported on its
  // own afterwards, so the queue goes on.
  const fire = (target: EventTarget, event: Event) => {
    const handler = (target as any)["on" + event.type];
    if (typeof handler === "function")
      try {
        handler.call(target, event);
      } catch (e) {
        setTimeout(() => {
          throw e;
        }, 0);
      }
    target.dispatchEvent(event);
  };
  const fireOn = (u: SpeechSynthesisUtterance, type: string, init: EventInit = {}) =>
    fire(
      u,
      type === "error"
        ? new SpeechSynthesisErrorEvent(type, { ...init, utterance: u })
        : new SpeechSynthesisEvent(type, { ...init, utterance: u }),
    );

  type Current = { u: SpeechSynthesisUtterance; text: string; at: number; started: boolean; from: number };
  let voices: SpeechSynthesisVoice[] = [];
  let loading: Promise<void> | null = null;
  const queue: SpeechSynthesisUtterance[] = [];
  let current: Current | null = null;
  let run = 0;
  let paused = false;

  // The host engine says one run at a time; a run whose id is no longer the
  // latest (stopped by a cancel or a pause) is not listened to any more.
  const say = (c: Current) => {
    c.from = c.at;
    const id = ++run;
    const u = c.u;
    call("tts_speak", {
      id,
      text: c.text.slice(c.at),
      lang: u.lang,
      voice: u.voice?.voiceURI ?? "",
      rate: u.rate,
      pitch: u.pitch,
      volume: u.volume,
    }).catch(() => hostEvent({ ev: "error", id, error: "synthesis-unavailable" }));
  };

  const next = () => {
    if (current || paused || !queue.length) return;
    current = { u: queue.shift()!, text: "", at: 0, started: false, from: 0 };
    current.text = current.u.text;
    say(current);
  };

  const stopHost = () => void call("tts_stop", {}).catch(() => undefined);

  const hostEvent = (m: Record<string, unknown>) => {
    const c = current;
    if (!c || m.id !== run) return;
    switch (m.ev) {
      case "start":
        if (c.started) return;
        c.started = true;
        fireOn(c.u, "start");
        return;
      case "boundary":
        c.at = c.from + (Number(m.charIndex) || 0);
        fireOn(c.u, "boundary", { name: "word", charIndex: c.at, charLength: Number(m.charLength) || 0 });
        return;
      case "end":
      case "error":
        current = null;
        if (m.ev === "end") fireOn(c.u, "end", { charIndex: c.text.length });
        else fireOn(c.u, "error", { error: typeof m.error === "string" && m.error ? m.error : "synthesis-failed" });
        next();
    }
  };
  handlers.set("tts", hostEvent);

  class SpeechSynthesis extends EventTarget {
    onvoiceschanged: unknown = null;
    getVoices() {
      return voices.slice();
    }
    speak(u: unknown) {
      if (!(u instanceof SpeechSynthesisUtterance)) throw new TypeError("speak() takes a SpeechSynthesisUtterance.");
      queue.push(u);
      next();
    }
    cancel() {
      const c = current;
      const waiting = queue.splice(0);
      current = null;
      paused = false;
      run++;
      if (c) {
        stopHost();
        fireOn(c.u, "error", { error: "interrupted" });
      }
      for (const u of waiting) fireOn(u, "error", { error: "canceled" });
    }
    // The host engine cannot pause: the run is stopped, and resume says the
    // rest from the last word reached.
    pause() {
      if (paused) return;
      paused = true;
      if (!current) return;
      run++;
      stopHost();
      fireOn(current.u, "pause", { charIndex: current.at });
    }
    resume() {
      if (!paused) return;
      paused = false;
      if (!current) return next();
      fireOn(current.u, "resume", { charIndex: current.at });
      say(current);
    }
    get speaking() {
      return current !== null;
    }
    get pending() {
      return queue.length > 0;
    }
    get paused() {
      return paused;
    }
  }
  const synthesis = new SpeechSynthesis();

  const load = () =>
    (loading ??= call("tts_voices", {})
      .then(
        (list: any) => {
          voices = Array.isArray(list) ? list.map((v) => new SpeechSynthesisVoice(v)) : [];
        },
        () => undefined,
      )
      .then(() => fire(synthesis, new Event("voiceschanged"))));

  const classes = {
    SpeechSynthesis,
    SpeechSynthesisUtterance,
    SpeechSynthesisVoice,
    SpeechSynthesisEvent,
    SpeechSynthesisErrorEvent,
  };
  for (const [name, value] of Object.entries(classes))
    Object.defineProperty(w, name, { value, configurable: true, writable: true });
  Object.defineProperty(w, "speechSynthesis", {
    configurable: true,
    get: () => {
      void load();
      return synthesis;
    },
  });
  // The helper script waits on this for the engine's voices.
  Object.defineProperty(w, "__doskelHostVoices", { configurable: true, enumerable: false, get: load });
}
