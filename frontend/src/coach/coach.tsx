// The prompt coach on the message box: the row "Make this request better…"
// under the box while the person types (suggest mode), or questions before
// the request goes out (ask mode), and the strip of questions whose picks
// rewrite the request in the box.
//
// Answers can arrive late and out of order: a call counter drops stale
// matches, and a composition lands only while its strip is still open and
// the box still holds the text it was composed from.
import type { RefObject } from "preact";
import { useRef, useState } from "preact/hooks";
import type { Api, CoachPick, CoachQuestion, CoachSuggestion } from "../lib/api";
import { t } from "../lib/i18n";
import { currentStatus, interfaceLanguage } from "../lib/status";

export type CoachMode = "suggest" | "ask";

export type Strip = {
  suggestion: CoachSuggestion;
  base: string; // the request as typed, trimmed
  picks: CoachPick[];
  boxText: string; // the box's text at opening or after the last composition
  mode: CoachMode;
  pending: Promise<void>;
  composing: number; // only the newest composition lands
  unanswered: boolean; // a send found single-choice questions without a pick
};

export type Row = { suggestion: CoachSuggestion; text: string };

const TYPING_PAUSE_MS = 300;
const SEND_WAIT_MS = 1200;

// Lines the coach leaves alone: blank, a typed command or escape, several lines.
export function skipsCoach(text: string): boolean {
  return text.trim() === "" || /^\s*[/\\]/.test(text) || /[\r\n]/.test(text);
}

// A "/word" or "\word" at the start or after white space.
export function hasFlag(text: string): boolean {
  return /(^|\s)[/\\][A-Za-z0-9_-]/.test(text);
}

const isPicked = (picks: CoachPick[], question: string, choice: string) =>
  picks.some(([q, c]) => q === question && c === choice);

export function askedQuestions(suggestion: CoachSuggestion, picks: CoachPick[]): CoachQuestion[] {
  return suggestion.questions.filter(
    (q) => q.after.length === 0 || q.after.some((entry) => picks.some(([pq, pc]) => `${pq}.${pc}` === entry)),
  );
}

// Picks of questions no longer asked go, and with them what they opened.
function keepAsked(suggestion: CoachSuggestion, picks: CoachPick[]): CoachPick[] {
  for (;;) {
    const asked = askedQuestions(suggestion, picks);
    const kept = picks.filter(([q]) => asked.some((a) => a.id === q));
    if (kept.length === picks.length) return kept;
    picks = kept;
  }
}

function initialPicks(suggestion: CoachSuggestion): CoachPick[] {
  const picks: CoachPick[] = [];
  for (const question of suggestion.questions) {
    const chosen = question.options.filter((c) => c.chosen);
    for (const choice of question.multi ? chosen : chosen.slice(0, 1)) picks.push([question.id, choice.id]);
  }
  return keepAsked(suggestion, picks);
}

export function isComplete(strip: Strip): boolean {
  return askedQuestions(strip.suggestion, strip.picks).every((q) => q.multi || strip.picks.some(([p]) => p === q.id));
}

type Options = {
  box: RefObject<HTMLTextAreaElement>;
  commands: Api;
  // Sends the request; the coach has closed its strip and row by then.
  deliver: (text: string) => void;
  // The box's text was replaced by a composition.
  boxChanged: () => void;
};

export function useCoach({ box, commands, deliver, boxChanged }: Options) {
  const [, redraw] = useState(0);
  const self = useRef({ calls: 0, row: null as Row | null, strip: null as Strip | null }).current;
  const update = () => redraw((n) => n + 1);
  const language = () => interfaceLanguage();
  const coachOn = () => currentStatus()?.coach !== false;
  const askMode = () => currentStatus()?.coach_ask === true;

  async function match(text: string, waitMs: number | null): Promise<CoachSuggestion | null> {
    try {
      return await commands.coach_match({ request: text, lang: language(), waitMs });
    } catch {
      return null;
    }
  }

  function compose(strip: Strip) {
    const mine = ++strip.composing;
    const picked = strip.picks.map((p) => [...p] as CoachPick);
    strip.pending = commands
      .coach_compose({ request: strip.base, suggestion: strip.suggestion, picked })
      .then((text) => {
        const element = box.current;
        if (self.strip !== strip || mine !== strip.composing || !element || element.value !== strip.boxText) return;
        element.value = text;
        strip.boxText = text;
        element.setSelectionRange(text.length, text.length);
        boxChanged();
      })
      .catch(() => undefined);
  }

  function open(suggestion: CoachSuggestion, text: string, mode: CoachMode) {
    const strip: Strip = {
      suggestion,
      base: text.trim(),
      picks: initialPicks(suggestion),
      boxText: box.current?.value ?? text,
      mode,
      pending: Promise.resolve(),
      composing: 0,
      unanswered: false,
    };
    self.row = null;
    self.strip = strip;
    compose(strip);
    update();
  }

  function close() {
    if (!self.strip && !self.row) return;
    self.strip = null;
    self.row = null;
    update();
  }

  function send(text: string) {
    close();
    deliver(text);
  }

  return {
    row: () => self.row,
    strip: () => self.strip,

    // The box's text changed by the person's typing.
    typed() {
      const call = ++self.calls;
      if (self.row) {
        self.row = null;
        update();
      }
      const text = box.current?.value ?? "";
      if (askMode() || self.strip || !coachOn() || skipsCoach(text)) return;
      setTimeout(async () => {
        if (call !== self.calls) return;
        const suggestion = await match(text, null);
        const element = box.current;
        if (call !== self.calls || !suggestion || self.strip || !element) return;
        if (element.value !== text || document.activeElement !== element) return;
        self.row = { suggestion, text };
        update();
      }, TYPING_PAUSE_MS);
    },

    chooseRow() {
      const row = self.row;
      if (!row || box.current?.value !== row.text) return close();
      open(row.suggestion, row.text, "suggest");
      box.current?.focus();
    },

    pick(question: CoachQuestion, choice: string) {
      const strip = self.strip;
      if (!strip) return;
      if (box.current?.value !== strip.boxText) return close();
      let picks = strip.picks;
      if (question.multi) {
        picks = isPicked(picks, question.id, choice)
          ? picks.filter(([q, c]) => !(q === question.id && c === choice))
          : [...picks, [question.id, choice]];
      } else {
        const was = picks.find(([q]) => q === question.id);
        picks = picks.filter(([q]) => q !== question.id);
        if (!was || was[1] !== choice) picks.push([question.id, choice]);
      }
      strip.picks = keepAsked(strip.suggestion, picks);
      strip.unanswered = false;
      compose(strip);
      update();
    },

    close,

    // Enter in the box, or the strip's "Send".
    async send() {
      const element = box.current;
      if (!element) return;
      const strip = self.strip;
      if (strip?.mode === "ask") {
        await strip.pending;
        if (self.strip !== strip) return;
        if (element.value !== strip.boxText || isComplete(strip)) return send(element.value);
        strip.unanswered = true;
        update();
        return;
      }
      const text = element.value;
      if (strip || !askMode() || !coachOn() || skipsCoach(text) || hasFlag(text)) return send(text);
      const call = ++self.calls;
      const suggestion = await match(text, SEND_WAIT_MS);
      if (call === self.calls && suggestion && element.value === text && !self.strip) {
        open(suggestion, text, "ask");
        return;
      }
      send(text);
    },

    // "Do it anyway": whatever the box holds goes out.
    sendAnyway() {
      send(box.current?.value ?? "");
    },
  };
}

export type Coach = ReturnType<typeof useCoach>;

export function CoachRow({ coach }: { coach: Coach }) {
  if (!coach.row()) return null;
  return (
    <ul class="suggestions" aria-label={t("coach.better")}>
      <li>
        <button
          type="button"
          class="suggestion coach-row"
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => coach.chooseRow()}
        >
          <span class="suggestion-text">{t("coach.better")}</span>
          <span class="suggestion-hint">{t("coach.hint")}</span>
        </button>
      </li>
    </ul>
  );
}

export function CoachStrip({ coach }: { coach: Coach }) {
  const strip = coach.strip();
  if (!strip) return null;
  const asked = askedQuestions(strip.suggestion, strip.picks);
  const complete = isComplete(strip);
  return (
    <section
      class={`coach-strip coach-${strip.mode}`}
      aria-label={t("coach.questions")}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.preventDefault();
          coach.close();
        }
      }}
    >
      <button
        type="button"
        class="icon-button coach-close"
        aria-label={t("coach.close")}
        title={t("coach.close")}
        onClick={() => coach.close()}
      >
        ×
      </button>
      {asked.map((question) => {
        const missing = strip.unanswered && !question.multi && !strip.picks.some(([q]) => q === question.id);
        return (
          <div class={`coach-question${missing ? " unanswered" : ""}`} data-question={question.id} key={question.id}>
            <div class="coach-question-text">{question.text}</div>
            <div class="coach-options" role="group" aria-label={question.text}>
              {question.options.map((choice) => (
                <button
                  type="button"
                  class="coach-option"
                  data-choice={choice.id}
                  title={choice.adds}
                  aria-pressed={isPicked(strip.picks, question.id, choice.id)}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => coach.pick(question, choice.id)}
                >
                  {choice.label}
                </button>
              ))}
            </div>
          </div>
        );
      })}
      {strip.mode === "ask" && (
        <div class="coach-actions">
          {strip.unanswered && !complete && (
            <p class="coach-message" role="alert">
              {t("coach.unanswered")}
            </p>
          )}
          <button type="button" class="button" name="anyway" onClick={() => coach.sendAnyway()}>
            {t("coach.anyway")}
          </button>
          <button
            type="button"
            class="button primary"
            name="send"
            disabled={!complete}
            onClick={() => void coach.send()}
          >
            {t("coach.send")}
          </button>
        </div>
      )}
    </section>
  );
}
