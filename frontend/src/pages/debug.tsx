// The debug window's page: every debug event as it happens, after the
// backlog of the events recorded before the window opened.
import { render } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { commandsOver } from "../lib/api";
import { invoke } from "../lib/bridge";
import { listen } from "../lib/events";
import { setLocale, t } from "../lib/i18n";
import {
  addStreamedEvent,
  createFeed,
  makeRequest,
  timeOfDay,
  turnRates,
  type DebugEvent,
  type Rates,
  type Request,
} from "../debug/feed";

type Row = { event: DebugEvent; request?: Request; rates?: Rates };

// The debug window's calls carry no token: only this window may make them.
const commands = commandsOver((name, args) => invoke(name, args));

// What the page has shown so far. Rows of requests keep growing as their
// streamed events arrive, so the model is mutable and the view re-renders
// on a version counter.
function createModel() {
  const rows: Row[] = [];
  const requests = new Map<number, Request>();
  let turn: Request[] = [];
  let lastRates: Rates | null = null;
  const events: DebugEvent[] = [];
  return {
    rows,
    events,
    get lastRates() {
      return lastRates;
    },
    add(event: DebugEvent) {
      events.push(event);
      if (event.kind === "sse") {
        const id = Number((event.data as { id?: number })?.id ?? 0);
        const request = requests.get(id);
        if (request) {
          addStreamedEvent(request, event);
          return;
        }
      }
      const row: Row = { event };
      if (event.kind === "user") turn = [];
      if (event.kind === "request") {
        row.request = makeRequest(event);
        requests.set(row.request.id, row.request);
        turn.push(row.request);
      }
      if (event.kind === "turn_end") {
        row.rates = turnRates(turn);
        lastRates = row.rates;
        turn = [];
      }
      rows.push(row);
    },
    clear() {
      rows.length = 0;
      events.length = 0;
      requests.clear();
      turn = [];
      lastRates = null;
    },
  };
}

function pretty(value: unknown): string {
  return JSON.stringify(value, null, 2);
}

function ratesText(rates: Rates): string {
  return t("debug.rates", {
    events: rates.eventsPerSecond.toFixed(1),
    words: rates.wordsPerSecond.toFixed(1),
  });
}

function RequestCard({ request, showRaw }: { request: Request; showRaw: boolean }) {
  const [body, setBody] = useState(false);
  return (
    <div class="request">
      <div class="meta">
        #{request.id} · {request.wire} · {request.model} · {t("debug.messages", { n: request.messages })} ·{" "}
        {t("debug.tools", { n: request.tools })}
      </div>
      <div>
        <button onClick={() => setBody(!body)} aria-pressed={body}>
          {request.url}
        </button>
      </div>
      {body && <pre>{pretty(request.body)}</pre>}
      {[...request.blocks.entries()].map(([key, block]) => (
        <div key={key} class={`block ${block.kind}`}>
          {block.name ? <strong>{block.name} </strong> : null}
          <pre>{block.text}</pre>
        </div>
      ))}
      {showRaw && (
        <details>
          <summary>{t("debug.raw_events", { n: request.raw.length })}</summary>
          {request.raw.map((r, i) => (
            <pre key={i}>
              {r.event}: {r.data}
            </pre>
          ))}
        </details>
      )}
    </div>
  );
}

function EventRow({ row, showRaw, collapsed }: { row: Row; showRaw: boolean; collapsed: number }) {
  const [open, setOpen] = useState(true);
  const seenCollapse = useRef(collapsed);
  useEffect(() => {
    if (collapsed !== seenCollapse.current) setOpen(false);
    seenCollapse.current = collapsed;
  }, [collapsed]);
  const { event } = row;
  const isError = event.kind === "local_error" || event.kind === "error";
  const d = (event.data ?? {}) as Record<string, unknown>;
  let content;
  if (row.request) {
    content = <RequestCard request={row.request} showRaw={showRaw} />;
  } else if (isError) {
    content = (
      <div>
        <div>{String(d.message ?? "")}</div>
        {d.context ? <div>{String(d.context)}</div> : null}
        {d.stack ? <pre>{String(d.stack)}</pre> : null}
      </div>
    );
  } else if (event.kind === "turn_end" && row.rates) {
    content = <div class="turn-end">{ratesText(row.rates)}</div>;
  } else {
    content = <pre>{pretty(event.data)}</pre>;
  }
  const classes = ["row", isError ? "error" : "", event.kind === "user" ? "turn" : ""].join(" ");
  return (
    <div class={classes} data-seq={event.seq}>
      <div class="head" onClick={() => setOpen(!open)}>
        <span class="kind">{event.kind}</span>
        <span class="time">{timeOfDay(event.ts)}</span>
      </div>
      {open && content}
    </div>
  );
}

function DebugPage() {
  const model = useRef(createModel()).current;
  const [, setVersion] = useState(0);
  const [follow, setFollow] = useState(true);
  const [showRaw, setShowRaw] = useState(false);
  const [collapsed, setCollapsed] = useState(0);
  const followRef = useRef(follow);
  followRef.current = follow;

  useEffect(() => {
    let pending = false;
    const refresh = () => {
      if (pending) return;
      pending = true;
      requestAnimationFrame(() => {
        pending = false;
        setVersion((v) => v + 1);
        if (followRef.current) window.scrollTo(0, document.body.scrollHeight);
      });
    };
    const feed = createFeed((event) => {
      model.add(event);
      refresh();
    });
    // Subscribe first, then ask for the backlog, so nothing falls between.
    const stop = listen("debug://event", (payload) => feed.event(payload as DebugEvent));
    commands.debug_backlog().then(
      (events) => feed.backlog(Array.isArray(events) ? events : []),
      () => feed.backlog([]),
    );
    return stop;
  }, []);

  const clear = async () => {
    try {
      await commands.debug_clear();
    } catch {
      return;
    }
    model.clear();
    setVersion((v) => v + 1);
  };

  return (
    <div>
      <header>
        <span class="count">{t("debug.events", { n: model.events.length })}</span>
        <span class="rates">{model.lastRates ? ratesText(model.lastRates) : ""}</span>
        <button aria-pressed={follow} onClick={() => setFollow(!follow)}>
          {t("debug.follow")}
        </button>
        <button aria-pressed={showRaw} onClick={() => setShowRaw(!showRaw)}>
          {t("debug.raw")}
        </button>
        <button onClick={() => setCollapsed(collapsed + 1)}>{t("debug.collapse_all")}</button>
        <button onClick={() => navigator.clipboard?.writeText(JSON.stringify(model.events, null, 2))}>
          {t("debug.copy_log")}
        </button>
        <button onClick={clear}>{t("debug.clear")}</button>
      </header>
      <div id="events">
        {model.rows.map((row) => (
          <EventRow key={row.event.seq} row={row} showRaw={showRaw} collapsed={collapsed} />
        ))}
      </div>
    </div>
  );
}

// The shell names the interface language in the page's address; the first
// frame is drawn in it.
const language = new URLSearchParams(location.search).get("lang");
void (language ? setLocale(language) : Promise.resolve()).then(() =>
  render(<DebugPage />, document.getElementById("root")!),
);
