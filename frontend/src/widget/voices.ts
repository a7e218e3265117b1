// Spoken output with the host's voice models, offered beside the system's
// voices through the page's own speech synthesis.
import type { Call } from "./page_bridge";

/* eslint-disable @typescript-eslint/no-explicit-any */
type ModelVoice = { voiceURI: string; name: string; lang: string; localService: boolean; default: boolean; id: string };

const MAX_PIECE = 600;
const ENGLISH_GB = ["en-gb", "en-ie", "en-au", "en-nz", "en-za", "en-in"];

export function speechPieces(text: string): string[] {
  const sentences = String(text).match(/[^.!?。！？\r\n]*(?:[.!?。！？]+|\r?\n|$)/g) ?? [];
  const pieces: string[] = [];
  for (const sentence of sentences) {
    const s = sentence.trim();
    for (let at = 0; at < s.length; at += MAX_PIECE) {
      const piece = s.slice(at, at + MAX_PIECE).trim();
      if (/[\p{L}\p{N}]/u.test(piece)) pieces.push(piece);
    }
  }
  return pieces;
}

export const clampSpeed = (rate: unknown) => {
  const r = Number(rate);
  return Math.max(0.5, Math.min(2, Number.isFinite(r) ? r : 1));
};

function decodePcm(b64: string): Float32Array {
  const bin = atob(b64);
  const out = new Float32Array(bin.length >> 1);
  for (let i = 0; i < out.length; i++) {
    let v = bin.charCodeAt(2 * i) | (bin.charCodeAt(2 * i + 1) << 8);
    if (v >= 0x8000) v -= 0x10000;
    out[i] = v < 0 ? v / 32768 : v / 32767;
  }
  return out;
}

export function installVoices(call: Call) {
  const w = window as any;
  const synth = w.speechSynthesis;
  const Utterance = w.SpeechSynthesisUtterance;
  if (!synth || !Utterance) return;

  let models: ModelVoice[] = [];
  const modelSet = new WeakSet<object>();
  const chosen = new WeakMap<object, ModelVoice>();
  const systemVoices = synth.getVoices.bind(synth);
  const systemSpeak = synth.speak.bind(synth);
  const systemCancel = synth.cancel.bind(synth);
  const systemPause = synth.pause.bind(synth);
  const systemResume = synth.resume.bind(synth);
  const field = (name: string) => {
    const proto = Object.getPrototypeOf(synth);
    const d = Object.getOwnPropertyDescriptor(proto, name) ?? Object.getOwnPropertyDescriptor(synth, name);
    return () => (d?.get ? d.get.call(synth) : !!d?.value);
  };
  const systemSpeaking = field("speaking");
  const systemPending = field("pending");
  const systemPaused = field("paused");

  const asked = call("voices_status")
    .then((answer: any) => {
      if (!answer?.ready || !Array.isArray(answer.voices)) return;
      models = answer.voices.map((v: any) => {
        const voice: ModelVoice = {
          voiceURI: `${v.engine}:${v.id}`,
          name: String(v.name ?? v.id),
          lang: String(v.lang ?? ""),
          localService: true,
          default: !!v.default,
          id: String(v.id),
        };
        modelSet.add(voice);
        return voice;
      });
      synth.dispatchEvent?.(new Event("voiceschanged"));
    })
    .catch(() => undefined);
  Object.defineProperty(w, "__doskelVoicesAsked", { value: asked, configurable: true });

  // A model voice is no SpeechSynthesisVoice the engine would accept, so the
  // utterance keeps it beside its own voice.
  const proto = Utterance.prototype;
  const voiceField = Object.getOwnPropertyDescriptor(proto, "voice");
  const own = new WeakMap<object, unknown>();
  Object.defineProperty(proto, "voice", {
    configurable: true,
    get(this: object) {
      return chosen.get(this) ?? (voiceField?.get ? voiceField.get.call(this) : (own.get(this) ?? null));
    },
    set(this: object, v: any) {
      if (v && modelSet.has(v)) {
        chosen.set(this, v);
        if (voiceField?.set) voiceField.set.call(this, null);
        else own.set(this, null);
      } else {
        chosen.delete(this);
        if (voiceField?.set) voiceField.set.call(this, v);
        else own.set(this, v);
      }
    },
  });

  const defaultFor = (lang: string) => {
    const l = lang.toLowerCase();
    const wanted = ENGLISH_GB.includes(l) ? "en-gb" : l;
    const defaults = models.filter((v) => v.default);
    return (
      defaults.find((v) => v.lang.toLowerCase() === wanted) ??
      defaults.find((v) => v.lang.toLowerCase().split("-")[0] === wanted.split("-")[0]) ??
      null
    );
  };

  const queue: any[] = [];
  let current: any = null;
  let source: AudioBufferSourceNode | null = null;
  let ctx: AudioContext | null = null;
  let paused = false;

  const fire = (u: any, type: string, error?: string) => {
    let event: Event;
    try {
      event = error
        ? new w.SpeechSynthesisErrorEvent(type, { utterance: u, error })
        : new w.SpeechSynthesisEvent(type, { utterance: u });
    } catch {
      event = new Event(type);
      if (error) Object.defineProperty(event, "error", { value: error });
    }
    u.dispatchEvent(event);
  };

  const play = (answer: any, volume: number) =>
    new Promise<void>((resolve, reject) => {
      const samples = decodePcm(String(answer?.pcm ?? ""));
      const rate = Number(answer?.rate);
      if (!samples.length || !(rate > 0)) return reject(new Error("No audio."));
      ctx ??= new (w.AudioContext ?? w.webkitAudioContext)();
      const buffer = ctx!.createBuffer(1, samples.length, rate);
      buffer.getChannelData(0).set(samples);
      const gain = ctx!.createGain();
      gain.gain.value = Math.max(0, Math.min(1, volume));
      gain.connect(ctx!.destination);
      source = ctx!.createBufferSource();
      source.buffer = buffer;
      source.connect(gain);
      source.onended = () => resolve();
      source.start();
    });

  const speakModel = async (u: any, voice: ModelVoice) => {
    const pieces = speechPieces(u.text);
    const say = (piece: string) =>
      call("voices_say", { voice: voice.id, text: piece, speed: clampSpeed(u.rate) }) as Promise<any>;
    let started = false;
    let next = pieces.length ? say(pieces[0]) : null;
    for (let i = 0; i < pieces.length; i++) {
      const answer = await next;
      if (current !== u) return;
      next = i + 1 < pieces.length ? say(pieces[i + 1]) : null;
      next?.catch(() => undefined);
      if (!started) {
        started = true;
        fire(u, "start");
      }
      await play(answer, u.volume ?? 1);
      if (current !== u) return;
    }
    if (!started) fire(u, "start");
    fire(u, "end");
  };

  const pump = async () => {
    if (current) return;
    while (queue.length) {
      const { u, voice } = queue.shift();
      current = u;
      try {
        await speakModel(u, voice);
      } catch {
        if (current === u) fire(u, "error", "synthesis-failed");
      }
      if (current === u) current = null;
    }
  };

  const methods: Record<string, unknown> = {
    getVoices: () => [...models, ...systemVoices()],
    speak(u: any) {
      let voice = chosen.get(u) ?? null;
      if (!voice && !u.voice) {
        const lang = u.lang || document.documentElement.lang || navigator.language || "en-US";
        voice = defaultFor(lang);
      }
      if (!voice) return systemSpeak(u);
      queue.push({ u, voice });
      void pump();
    },
    cancel() {
      queue.length = 0;
      const u = current;
      current = null;
      try {
        source?.stop();
      } catch {
        // Already ended.
      }
      if (paused) void ctx?.resume();
      paused = false;
      if (u) fire(u, "end");
      systemCancel();
    },
    pause() {
      if (current) {
        paused = true;
        void ctx?.suspend();
      }
      systemPause();
    },
    resume() {
      if (paused) {
        paused = false;
        void ctx?.resume();
      }
      systemResume();
    },
  };
  for (const [name, value] of Object.entries(methods))
    Object.defineProperty(synth, name, { value, configurable: true, writable: true });
  const getters: Record<string, () => boolean> = {
    speaking: () => !!current || systemSpeaking(),
    pending: () => queue.length > 0 || systemPending(),
    paused: () => paused || systemPaused(),
  };
  for (const [name, get] of Object.entries(getters)) Object.defineProperty(synth, name, { get, configurable: true });
}
