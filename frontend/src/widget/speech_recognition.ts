// Speech recognition for pages inside a host frame: the microphone is read at
// 16 kHz, utterances are cut out by loudness, and the host's speech model
// turns each into text. Time is counted in audio, not on the clock.
import type { Call } from "./page_bridge";

export const RATE = 16000;
export const BLOCK = 2048;
const PREROLL = 0.4 * RATE;
const END_QUIET = 0.8 * RATE;
const MAX_UTTERANCE = 25 * RATE;
const NO_SPEECH = 8 * RATE;
const SHORTEST = 0.3 * RATE;
const LONGEST_SENT = 30 * RATE;

export function pcmBase64(samples: Float32Array): string {
  const bytes = new Uint8Array(samples.length * 2);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < samples.length; i++) {
    const s = Math.max(-1, Math.min(1, samples[i]));
    view.setInt16(i * 2, s < 0 ? s * 32768 : s * 32767, true);
  }
  let bin = "";
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

export const cleanText = (text: unknown) =>
  String(text ?? "")
    .replace(/\[[^\]]*\]|\([^)]*\)/g, " ")
    .replace(/\s+/g, " ")
    .trim();

const concat = (parts: Float32Array[]) => {
  const out = new Float32Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
};

const WORKLET = `class Q extends AudioWorkletProcessor{constructor(){super();this.b=new Float32Array(${BLOCK});this.n=0}
process(i){const c=i[0]&&i[0][0];if(c){for(let k=0;k<c.length;k++){this.b[this.n++]=c[k];if(this.n===${BLOCK}){this.port.postMessage(this.b.slice());this.n=0}}}return true}}
registerProcessor("qemo-speech",Q)`;

/* eslint-disable @typescript-eslint/no-explicit-any */
export function installSpeechRecognition(call: Call) {
  class SpeechRecognitionEvent extends Event {
    readonly resultIndex: number;
    readonly results: unknown;
    constructor(type: string, init: EventInit & { resultIndex?: number; results?: unknown } = {}) {
      super(type, init);
      this.resultIndex = init.resultIndex ?? 0;
      this.results = init.results ?? [];
    }
  }
  class SpeechRecognitionErrorEvent extends Event {
    readonly error: string;
    readonly message: string;
    constructor(type: string, init: EventInit & { error?: string; message?: string } = {}) {
      super(type, init);
      this.error = init.error ?? "";
      this.message = init.message ?? "";
    }
  }

  const makeResult = (text: string, final: boolean) => {
    const alt = { transcript: text, confidence: final ? 0.9 : 0 };
    const r: any = [alt];
    r.isFinal = final;
    r.item = (i: number) => r[i] ?? null;
    return r;
  };

  class SpeechRecognition extends EventTarget {
    lang = "";
    continuous = false;
    interimResults = false;
    maxAlternatives = 1;
    [key: `on${string}`]: any;
    private run: any = null;

    start() {
      if (this.run) throw new DOMException("The recognizer is already running.", "InvalidStateError");
      const run: any = (this.run = {
        results: [] as any[],
        interim: -1,
        queue: Promise.resolve(),
        asking: false,
        done: false,
        audioOpen: false,
      });
      void this.begin(run);
    }
    stop() {
      const run = this.run;
      if (!run || run.done) return;
      run.stopping = true;
      if (run.speaking) this.endUtterance(run);
      this.closeAudio(run);
      void run.queue.then(() => this.finish(run));
    }
    abort() {
      if (this.run) this.finish(this.run);
    }

    private fire(type: string, init: any = {}, Kind: any = Event) {
      const event = new Kind(type, init);
      const handler = (this as any)["on" + type];
      if (typeof handler === "function")
        try {
          handler.call(this, event);
        } catch (e) {
          setTimeout(() => {
            throw e;
          });
        }
      this.dispatchEvent(event);
    }

    private fail(run: any, error: string, message: string) {
      if (run.done) return;
      this.fire("error", { error, message }, SpeechRecognitionErrorEvent);
      this.finish(run);
    }

    private closeAudio(run: any) {
      if (run.closed) return;
      run.closed = true;
      try {
        run.stream?.getTracks().forEach((t: MediaStreamTrack) => t.stop());
        run.node?.disconnect?.();
        void run.ctx?.close?.();
      } catch {
        // Already gone.
      }
    }

    private finish(run: any) {
      if (run.done) return;
      run.done = true;
      this.closeAudio(run);
      if (this.run === run) this.run = null;
      if (run.audioOpen) this.fire("audioend");
      this.fire("end");
    }

    private async begin(run: any) {
      try {
        let status: any = await call("speech_status");
        if (!status?.ready) {
          try {
            await call("speech_offer");
          } catch {
            // Declined or unavailable: the status below says which.
          }
          status = await call("speech_status");
        }
        if (!status?.ready)
          return this.fail(run, "service-not-allowed", "No speech model is installed. Download one in /speech.");
      } catch (e) {
        return this.fail(run, "network", String((e as Error)?.message ?? e));
      }
      if (run.done) return;
      try {
        if (!navigator.mediaDevices?.getUserMedia) throw new DOMException("No microphone.", "NotFoundError");
        run.stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      } catch (e) {
        const name = (e as DOMException)?.name;
        const code = name === "NotFoundError" || name === "OverconstrainedError" ? "audio-capture" : "not-allowed";
        return this.fail(run, code, String((e as Error)?.message ?? e));
      }
      if (run.done) return this.closeAudio(run);
      await this.openAudio(run);
    }

    private async openAudio(run: any) {
      const AC = (window as any).AudioContext ?? (window as any).webkitAudioContext;
      let ctx: AudioContext;
      try {
        ctx = new AC({ sampleRate: RATE });
      } catch {
        ctx = new AC();
      }
      run.ctx = ctx;
      const source = ctx.createMediaStreamSource(run.stream);
      const feed = this.feeder(run, ctx.sampleRate);
      let node: AudioNode | null = null;
      if (ctx.audioWorklet && (window as any).AudioWorkletNode) {
        try {
          const url = URL.createObjectURL(new Blob([WORKLET], { type: "text/javascript" }));
          await ctx.audioWorklet.addModule(url);
          const w = new (window as any).AudioWorkletNode(ctx, "qemo-speech");
          w.port.onmessage = (e: MessageEvent) => feed(e.data as Float32Array);
          node = w;
        } catch {
          node = null;
        }
      }
      if (!node) {
        const p = ctx.createScriptProcessor(BLOCK, 1, 1);
        p.onaudioprocess = (e: AudioProcessingEvent) => feed(new Float32Array(e.inputBuffer.getChannelData(0)));
        node = p;
      }
      run.node = node;
      source.connect(node);
      node.connect(ctx.destination);
      run.audioOpen = true;
      run.noise = undefined;
      run.preroll = [] as Float32Array[];
      run.loudRun = 0;
      run.waited = 0;
      this.fire("start");
      this.fire("audiostart");
    }

    // Resamples to 16 kHz by interpolating between neighbours and hands the
    // detector whole blocks.
    private feeder(run: any, inRate: number) {
      const step = inRate / RATE;
      let pos = 0;
      let last = 0;
      let pending: number[] = [];
      return (chunk: Float32Array) => {
        if (run.done || run.closed) return;
        if (inRate === RATE) pending.push(...chunk);
        else {
          const buf = new Float32Array(chunk.length + 1);
          buf[0] = last;
          buf.set(chunk, 1);
          let t = pos;
          for (; t < buf.length - 1; t += step) {
            const i = Math.floor(t);
            pending.push(buf[i] + (buf[i + 1] - buf[i]) * (t - i));
          }
          pos = t - (buf.length - 1);
          last = chunk[chunk.length - 1];
        }
        while (pending.length >= BLOCK) {
          this.block(run, new Float32Array(pending.slice(0, BLOCK)));
          pending = pending.slice(BLOCK);
        }
      };
    }

    private block(run: any, block: Float32Array) {
      if (run.done || run.stopping) return;
      let sum = 0;
      for (const s of block) sum += s * s;
      const rms = Math.sqrt(sum / block.length);
      if (run.noise === undefined) run.noise = rms;
      const loud = rms > Math.max(0.012, 3 * run.noise);
      if (!run.speaking) {
        run.noise = run.noise * 0.95 + rms * 0.05;
        run.preroll.push(block);
        let kept = run.preroll.reduce((n: number, b: Float32Array) => n + b.length, 0);
        while (kept - run.preroll[0].length >= PREROLL) kept -= run.preroll.shift().length;
        run.loudRun = loud ? run.loudRun + 1 : 0;
        if (run.loudRun >= 2) {
          run.speaking = true;
          run.utterance = run.preroll;
          run.length = kept;
          run.spokenFrom = kept - 2 * block.length;
          run.lastLoud = kept;
          run.quiet = 0;
          run.nextInterim = RATE;
          run.preroll = [];
          run.loudRun = 0;
          this.fire("soundstart");
          this.fire("speechstart");
          return;
        }
        run.waited += block.length;
        if (!this.continuous && !run.results.some((r: any) => r.isFinal) && run.waited >= NO_SPEECH)
          this.fail(run, "no-speech", "Nothing was heard.");
        return;
      }
      run.utterance.push(block);
      run.length += block.length;
      run.quiet = loud ? 0 : run.quiet + block.length;
      if (loud) run.lastLoud = run.length;
      if (run.quiet >= END_QUIET || run.length >= MAX_UTTERANCE) return this.endUtterance(run);
      if (this.interimResults && run.length >= run.nextInterim) {
        run.nextInterim = (Math.floor(run.length / RATE) + 1) * RATE;
        if (!run.asking) {
          run.asking = true;
          const audio = concat(run.utterance);
          void this.transcribe(audio)
            .then((text) => {
              if (!run.done && run.speaking && text) this.put(run, text, false);
            })
            .catch(() => undefined)
            .finally(() => (run.asking = false));
        }
      }
    }

    private endUtterance(run: any) {
      const audio = concat(run.utterance);
      // Its length is what was spoken: the pre-roll and the quiet tail that
      // ended it do not count.
      const spoken = run.lastLoud - run.spokenFrom;
      run.speaking = false;
      run.utterance = [];
      run.waited = 0;
      this.fire("speechend");
      this.fire("soundend");
      run.queue = run.queue.then(async () => {
        if (run.done) return;
        let text = "";
        if (spoken >= SHORTEST) {
          try {
            text = await this.transcribe(audio);
          } catch (e) {
            return this.fail(run, "network", String((e as Error)?.message ?? e));
          }
        }
        if (run.done) return;
        if (text) this.put(run, text, true);
        else if (run.interim >= 0) {
          run.results.splice(run.interim, 1);
          run.interim = -1;
        }
        if (!this.continuous) {
          run.stopping = true;
          this.finish(run);
        }
      });
    }

    private async transcribe(audio: Float32Array): Promise<string> {
      const lang = this.lang ? this.lang.split("-")[0].toLowerCase() : "auto";
      const answer: any = await call("speech_transcribe", {
        pcm: pcmBase64(audio.subarray(Math.max(0, audio.length - LONGEST_SENT))),
        lang,
      });
      return cleanText(answer && typeof answer === "object" ? answer.text : answer);
    }

    private put(run: any, text: string, final: boolean) {
      const result = makeResult(text, final);
      let index: number;
      if (run.interim >= 0) {
        index = run.interim;
        run.results[index] = result;
      } else {
        index = run.results.length;
        run.results.push(result);
      }
      run.interim = final ? -1 : index;
      const list: any = run.results.slice();
      list.item = (i: number) => list[i] ?? null;
      this.fire("result", { resultIndex: index, results: list }, SpeechRecognitionEvent);
    }
  }

  for (const [name, value] of Object.entries({
    SpeechRecognition,
    webkitSpeechRecognition: SpeechRecognition,
    SpeechRecognitionEvent,
    SpeechRecognitionErrorEvent,
  }))
    Object.defineProperty(window, name, { value, configurable: true, writable: true });
}
