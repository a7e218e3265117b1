// Messages between the windows of a split screen, relayed by the host.
import type { Send } from "./page_bridge";

type Payload = { k?: string; id?: number; data?: unknown; error?: string };
type State = { role: string; index: number; count: number; open: boolean };

// Calls a function of the page's as an event listener is called: what it
// throws is reported as the page's own error where it was thrown, and the
// next one still runs. Caught and thrown again here, it would be the kit's
// error, and the kit is of another origin: the page would see only
// "Script error.".
const callListener = (fn: () => void) => {
  const target = new EventTarget();
  target.addEventListener("call", () => fn());
  target.dispatchEvent(new Event("call"));
};

export function installPeer(send: Send, handlers: Map<string, (m: Record<string, unknown>) => void>) {
  const state: State = { role: "main", index: 0, count: 1, open: false };
  const listeners: ((data: unknown, from: unknown) => void)[] = [];
  const changeListeners: ((s: State) => void)[] = [];
  let handler: ((data: unknown, from: unknown) => unknown) | null = null;
  const waitingMsgs: [Payload, unknown][] = [];
  const waitingReqs: [Payload, unknown][] = [];
  const requests = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>();
  let counter = 0;
  let readyResolve: (s: State) => void = () => {};
  const ready = new Promise<State>((r) => (readyResolve = r));

  const isWhole = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v);
  const validTarget = (to: unknown) => isWhole(to) && to !== state.index && to >= 0 && to < state.count;

  const deliverMsg = ([p, from]: [Payload, unknown]) => {
    for (const fn of listeners.slice()) callListener(() => fn(p.data, from));
  };
  const deliverReq = async ([p, from]: [Payload, unknown]) => {
    try {
      const data = await handler!(p.data, from);
      send({ __brisel: "peer", payload: { k: "res", id: p.id, data }, to: from });
    } catch (e) {
      send({ __brisel: "peer", payload: { k: "res", id: p.id, error: String((e as Error)?.message ?? e) }, to: from });
    }
  };

  handlers.set("peer", (m) => {
    const p = m.payload as Payload;
    if (!p || typeof p !== "object") return;
    if (p.k === "msg") {
      if (listeners.length) deliverMsg([p, m.from]);
      else waitingMsgs.push([p, m.from]);
    } else if (p.k === "req") {
      if (handler) void deliverReq([p, m.from]);
      else waitingReqs.push([p, m.from]);
    } else if (p.k === "res") {
      const r = requests.get(p.id as number);
      if (!r) return;
      requests.delete(p.id as number);
      if (p.error !== undefined) r.reject(new Error(p.error));
      else r.resolve(p.data);
    }
  });
  handlers.set("peer-state", (m) => {
    state.role = m.role === "second" ? "second" : "main";
    state.index = isWhole(m.index) ? m.index : state.role === "main" ? 0 : 1;
    state.count = isWhole(m.count) ? m.count : m.open === true ? 2 : 1;
    state.open = state.count > 1;
    readyResolve({ ...state });
    for (const fn of changeListeners.slice()) callListener(() => fn({ ...state }));
  });

  return Object.freeze({
    ready,
    get role() {
      return state.role;
    },
    get index() {
      return state.index;
    },
    get count() {
      return state.count;
    },
    get open() {
      return state.open;
    },
    send(data: unknown, to?: unknown) {
      if (to !== undefined) {
        if (!validTarget(to)) return false;
      } else if (!state.open) return false;
      send(
        to === undefined
          ? { __brisel: "peer", payload: { k: "msg", data } }
          : { __brisel: "peer", payload: { k: "msg", data }, to },
      );
      return true;
    },
    on(fn: (data: unknown, from: unknown) => void) {
      listeners.push(fn);
      while (waitingMsgs.length) deliverMsg(waitingMsgs.shift()!);
    },
    handle(fn: (data: unknown, from: unknown) => unknown) {
      handler = fn;
      while (waitingReqs.length) void deliverReq(waitingReqs.shift()!);
    },
    onChange(fn: (s: State) => void) {
      changeListeners.push(fn);
    },
    request(data: unknown, opts?: unknown) {
      const o = typeof opts === "number" ? { timeout: opts } : ((opts ?? {}) as { timeout?: number; to?: unknown });
      const timeout = typeof o.timeout === "number" ? o.timeout : 10000;
      if (!state.open) return Promise.reject(new Error("There is no other window."));
      const to = o.to !== undefined ? o.to : state.count === 2 ? 1 - state.index : undefined;
      if (!validTarget(to))
        return Promise.reject(new Error("Say which window to ask: request(data, {to: windowNumber})."));
      const id = ++counter;
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          requests.delete(id);
          reject(new Error("The other window did not answer."));
        }, timeout);
        requests.set(id, {
          resolve: (v) => (clearTimeout(timer), resolve(v)),
          reject: (e) => (clearTimeout(timer), reject(e)),
        });
        send({ __brisel: "peer", payload: { k: "req", id, data }, to });
      });
    },
  });
}
