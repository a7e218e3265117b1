// The message box's earlier requests: the up arrow in an empty box brings
// back the last request and steps further back, the down arrow forward
// again; while typing, earlier requests and saved apps that match are
// offered in a list under the arrows, Tab and Enter. Everything comes from
// get_suggest_data; when that fails nothing is offered.
import { useEffect, useRef, useState } from "preact/hooks";
import type { RefObject } from "preact";
import type { Api } from "../../lib/api";
import type { SuggestData } from "../../lib/history_api";
import { t } from "../../lib/i18n";
import { earlierRequests, stepRequest } from "../../lib/request_history";
import { historyList, suggestionsFor } from "../../lib/request_suggestions";

const NONE: SuggestData = { prompts: [], apps: [] };

// Puts a text into the message box as if typed, the caret at its end.
export function putInMessageBox(text: string): void {
  const element = document.querySelector<HTMLTextAreaElement>("textarea[name=line]");
  if (!element) return;
  element.value = text;
  element.dispatchEvent(new Event("input", { bubbles: true }));
  element.focus();
  element.setSelectionRange(text.length, text.length);
}

export type RequestHistory = {
  // Handles the key when it is the history's or the list's; true when it did.
  onKey(e: KeyboardEvent): boolean;
  list: preact.ComponentChildren;
};

export function useRequestHistory(
  commands: Api,
  box: RefObject<HTMLTextAreaElement>,
  line: string,
  put: (text: string) => void,
  otherList: boolean,
): RequestHistory {
  const [data, setData] = useState<SuggestData>(NONE);
  const [highlight, setHighlight] = useState(-1);
  const [closedFor, setClosedFor] = useState<string | null>(null);
  // Where the arrows are in the history, and the text they put in the box.
  const browsing = useRef<{ at: number; shown: string } | null>(null);

  const load = () =>
    commands
      .get_suggest_data()
      .then(setData)
      .catch(() => setData(NONE));
  useEffect(() => {
    void load();
  }, []);
  // A request sent from here joins the history at once; the library's list
  // is read again for the next suggestions.
  const sentCount = earlierRequests().length;
  useEffect(() => {
    if (sentCount > 0) void load();
  }, [sentCount]);

  if (browsing.current && browsing.current.shown !== line) browsing.current = null;
  const shownList = otherList || browsing.current || closedFor === line ? [] : suggestionsFor(line, data);
  const picked = highlight < shownList.length ? highlight : -1;
  useEffect(() => setHighlight(-1), [line]);

  const take = (text: string) => {
    browsing.current = null;
    put(text);
    setClosedFor(text);
  };

  function onKey(e: KeyboardEvent): boolean {
    if (e.shiftKey || e.altKey || e.ctrlKey || e.metaKey || e.isComposing) return false;
    const value = box.current?.value ?? "";
    if (shownList.length > 0) {
      if (e.key === "ArrowDown" || (e.key === "ArrowUp" && picked >= 0)) {
        e.preventDefault();
        setHighlight(e.key === "ArrowDown" ? Math.min(picked + 1, shownList.length - 1) : picked - 1);
        return true;
      }
      if (e.key === "Tab" || (e.key === "Enter" && picked >= 0)) {
        e.preventDefault();
        take(shownList[Math.max(picked, 0)].text);
        return true;
      }
      if (e.key === "Escape") {
        e.preventDefault();
        setClosedFor(value);
        return true;
      }
      return false;
    }
    if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return false;
    if (value !== "" && browsing.current?.shown !== value) return false;
    const history = historyList(data.prompts, earlierRequests());
    const at = browsing.current?.at ?? history.length;
    const next = stepRequest(at, history.length, e.key);
    if (next === null) return false;
    e.preventDefault();
    const text = next === history.length ? "" : history[next];
    put(text);
    browsing.current = text === "" ? null : { at: next, shown: text };
    return true;
  }

  const list =
    shownList.length > 0 ? (
      <ul
        id="request-suggestions"
        class="command-list request-suggestions"
        role="listbox"
        aria-label={t("suggest.list")}
      >
        {shownList.map((s, i) => (
          <li
            key={`${s.app}:${s.text}`}
            id={`request-suggestion-${i}`}
            role="option"
            aria-selected={i === picked}
            class={i === picked ? "command-option selected" : "command-option"}
            onMouseDown={(e) => {
              e.preventDefault();
              take(s.text);
            }}
          >
            <span class="command-name">{s.label}</span>
            {s.app && <span class="command-usage">{t("suggest.saved_app")}</span>}
          </li>
        ))}
      </ul>
    ) : null;
  return { onKey, list };
}
