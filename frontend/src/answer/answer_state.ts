// What the answer area shows of the running turn, as a pure function of the
// turn's events so their order alone decides what the person sees.

export type WindowZeroPage = { id: string; title: string; openui: boolean };

export type AnswerState = {
  text: string; // the answer so far, or the whole answer once done
  done: boolean;
  error: string;
  activity: string; // the status line of the running turn
  page: WindowZeroPage | null;
  code: string; // the OpenUI program streaming into the page, if any
};

export const emptyAnswer: AnswerState = { text: "", done: false, error: "", activity: "", page: null, code: "" };

export const ANSWER_EVENTS = [
  "agent://delta",
  "agent://done",
  "agent://error",
  "agent://activity",
  "agent://cancelled",
  "agent://render",
  "agent://openui",
  "agent://fresh",
] as const;

type Payload = Record<string, unknown>;
const text = (value: unknown) => (typeof value === "string" ? value : "");

export function answerStep(state: AnswerState, name: string, payload: Payload): AnswerState {
  switch (name) {
    case "agent://delta":
      // A new turn's first piece starts a new answer.
      return state.done || state.error
        ? { ...state, text: text(payload.text), done: false, error: "" }
        : { ...state, text: state.text + text(payload.text) };
    case "agent://done":
      return { ...state, text: text(payload.text), done: true, activity: "" };
    case "agent://error":
      return { ...state, error: text(payload.error) || text(payload.message), activity: "" };
    case "agent://activity":
      return { ...state, activity: text(payload.label) };
    case "agent://fresh":
      // The conversation starts again: nothing of the answer before stays.
      return emptyAnswer;
    case "agent://cancelled":
      return { ...state, activity: "" };
    case "agent://render":
      return { ...state, page: { id: text(payload.id), title: text(payload.title), openui: false }, code: "" };
    case "agent://openui": {
      const id = text(payload.id);
      const page = id ? { id, title: text(payload.title), openui: true } : state.page;
      return { ...state, page, code: text(payload.code) };
    }
    default:
      return state;
  }
}

// An error text cut into plain pieces and the command words it names
// ("/model-login", "/model"), so the words can be drawn as buttons. A word
// counts only when no letter, digit or dash follows it; the longest known
// word wins where one begins another.
export type ErrorPiece = { text: string; word: boolean };

export function errorPieces(text: string, words: readonly string[]): ErrorPiece[] {
  const known = [...words].sort((a, b) => b.length - a.length);
  const pieces: ErrorPiece[] = [];
  let plain = "";
  for (let i = 0; i < text.length; ) {
    const word = known.find((w) => text.startsWith(w, i) && !/[\w-]/.test(text[i + w.length] ?? ""));
    if (word && !/[\w/-]/.test(text[i - 1] ?? "")) {
      if (plain) pieces.push({ text: plain, word: false });
      plain = "";
      pieces.push({ text: word, word: true });
      i += word.length;
    } else {
      plain += text[i++];
    }
  }
  if (plain) pieces.push({ text: plain, word: false });
  return pieces;
}
