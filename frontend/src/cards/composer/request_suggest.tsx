// The message box's earlier requests: the up arrow in an empty box brings
// back the last request and steps further back, the down arrow forward
// again; while typing, earlier requests and saved apps that match are
// offered in a list under the arrows, Tab and Enter. The requests come from
// get_suggest_data, the saved apps from suggest_apps as the text changes;
// what could not be read is not offered.
import { useEffect, useRef, useState } from "preact/hooks";
import type { RefObject } from "preact";
import type { Api } from "../../lib/api";
import type { AppSummary } from "../../lib/api";
import { t } from "../../lib/i18n";
import { earlierRequests, stepRequest } from "../../lib/request_history";
import { APPS_ASKED, historyList, suggestNeedle, suggestionsFor } from "../../lib/request_suggestions";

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
  const [prompts, setPrompts] = useState<string[]>([]);
  // The saved apps last answered; until the answer for a changed text
  // comes, the previous ones still matching it are shown.
  const [apps, setApps] = useState<AppSummary[]>([]);
  const [highlight, setHighlight] = useState(-1);
  const [closedFor, setClosedFor] = useState<string | null>(null);
  // Where the arrows are in the history, and the text they put in the box.
  const browsing = useRef<{ at: number; shown: string } | null>(null);

  const load = () =>
    commands
      .get_suggest_data()
      .then((data) => setPrompts(data.prompts))
      .catch(() => setPrompts([]));
  useEffect(() => {
    void load();
  }, []);
  // A request sent from here joins the history at once; the library's list
  // is read again for the next suggestions.
  const sentCount = earlierRequests().length;
  useEffect(() => {
    if (sentCount > 0) void load();
  }, [sentCount]);
  const needle = otherList ? null : suggestNeedle(line);
  useEffect(() => {
    if (needle === null) return;
    let current = true;
    commands
      .suggest_apps({ typed: needle, limit: APPS_ASKED })
      .then((found) => current && setApps(found))
      .catch(() => current && setApps([]));
    return () => {
      current = false;
    };
  }, [needle, sentCount]);
  const data = { prompts, apps };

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
