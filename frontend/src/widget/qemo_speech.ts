// `qemo.speech`: speaking through the page's speech synthesis and listening
// through its speech recognition, both of which the bridge may provide.
/* eslint-disable @typescript-eslint/no-explicit-any */
type Opts = { lang?: string; voice?: string; rate?: number; pitch?: number; volume?: number };
type ListenOpts = {
  lang?: string;
  continuous?: boolean;
  onText?: (text: string, isFinal: boolean) => void;
  onError?: (code: string, message: string) => void;
  onEnd?: () => void;
};

export function makeSpeech() {
  const w = window as any;
  const synthesis = () => w.speechSynthesis as SpeechSynthesis | undefined;
  const Recognition = () => w.SpeechRecognition ?? w.webkitSpeechRecognition;

  const voices = async () => {
    const s = synthesis();
    if (!s) return [];
    if (w.__doskelVoicesAsked) await w.__doskelVoicesAsked;
    let list = s.getVoices();
    // A host engine's voices come once, from its answer.
    if (!list.length && w.__doskelHostVoices) await w.__doskelHostVoices;
    else if (!list.length)
      await new Promise<void>((resolve) => {
        const done = () => {
          s.removeEventListener("voiceschanged", done);
          resolve();
        };
        s.addEventListener("voiceschanged", done);
        setTimeout(done, 1500);
      });
    list = s.getVoices();
    return list.map((v) => ({ name: v.name, lang: v.lang, local: v.localService, default: v.default }));
  };

  const say = (text: unknown, opts: Opts = {}) => {
    const s = synthesis();
    if (!s) return Promise.reject(new Error("Speaking is not available here."));
    const u = new w.SpeechSynthesisUtterance(String(text)) as SpeechSynthesisUtterance;
    if (opts.lang) u.lang = opts.lang;
    if (opts.rate !== undefined && opts.rate !== null) u.rate = opts.rate;
    if (opts.pitch !== undefined && opts.pitch !== null) u.pitch = opts.pitch;
    if (opts.volume !== undefined && opts.volume !== null) u.volume = opts.volume;
    const pickVoice = () => {
      if (!opts.voice) return;
      const all = s.getVoices();
      const wanted = String(opts.voice).toLowerCase();
      const v = all.find((x) => x.name === opts.voice) ?? all.find((x) => x.name.toLowerCase().includes(wanted));
      if (v) u.voice = v;
    };
    const spoken = new Promise<void>((resolve, reject) => {
      u.addEventListener("end", () => resolve());
      u.addEventListener("error", (e: any) => {
        if (e.error === "canceled" || e.error === "interrupted") resolve();
        else reject(new Error("Could not speak: " + e.error));
      });
    });
    // The platform's own speech starts here, inside the person's action,
    // which its sound may need; a host engine names its voices only once
    // they have come.
    if (opts.voice && w.__doskelHostVoices)
      return (w.__doskelHostVoices as Promise<void>).then(() => {
        pickVoice();
        s.speak(u);
        return spoken;
      });
    pickVoice();
    s.speak(u);
    return spoken;
  };

  const listen = (opts: ListenOpts = {}) => {
    const R = Recognition();
    if (!R) throw new Error("Listening is not available here.");
    const r = new R();
    r.interimResults = true;
    r.continuous = !!opts.continuous;
    r.lang = opts.lang ?? "";
    r.onresult = (e: any) => opts.onText?.(e.results[e.resultIndex][0].transcript, !!e.results[e.resultIndex].isFinal);
    r.onerror = (e: any) => opts.onError?.(e.error, e.message);
    r.onend = () => opts.onEnd?.();
    r.start();
    return { stop: () => r.stop(), abort: () => r.abort() };
  };

  return Object.freeze({
    get canSpeak() {
      return !!synthesis();
    },
    get canListen() {
      return !!Recognition();
    },
    voices,
    say,
    stop: () => synthesis()?.cancel(),
    listen,
  });
}
