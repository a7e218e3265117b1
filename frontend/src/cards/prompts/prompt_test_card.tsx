// "Test the system prompt": the Model menu's "Test…" and "/prompt-test". One
// request goes to the model twice, with the chosen prompt whole and as the
// clarifier composes it; the report then shows in window 0 like any page.
import { useEffect, useRef, useState } from "preact/hooks";
import type { Api, PromptList } from "../../lib/api";
import { t } from "../../lib/i18n";
import { frontTask } from "../../lib/front_task";
import { earlierRequests, noteRequest, stepRequest } from "../../lib/request_history";
import { Card, ErrorLine, FormRow, Switch } from "../../kit/card";
import { useCommand } from "../../kit/command";
import { closeCard, showCard } from "../../kit/host";
import { clearStage } from "../../stage/screens";
import { interfaceLanguage, refreshStatus } from "../../lib/status";

export const PARALLEL_KEY = "ptest.parallel";

type Commands = Api;

// On unless the person turned it off.
export function readParallel(storage: Pick<Storage, "getItem">): boolean {
  return storage.getItem(PARALLEL_KEY) !== "0";
}

export function PromptTestCard({ commands, onClose }: { commands: Commands; onClose: () => void }) {
  const [list, setList] = useState<PromptList | null>(null);
  const [prompt, setPrompt] = useState("");
  const [text, setText] = useState("");
  const [parallel, setParallel] = useState(() => readParallel(window.localStorage));
  const { busy: running, error, setError, fail, run } = useCommand();
  const history = useRef({ at: earlierRequests().length, own: "" });

  useEffect(() => {
    commands.list_system_prompts({}).then((answer) => {
      setList(answer);
      const chosen = answer.prompts.find((p) => p.default) ?? answer.prompts[0];
      setPrompt(chosen?.id ?? "");
    }, fail);
  }, []);

  const keepParallel = (on: boolean) => {
    setParallel(on);
    window.localStorage.setItem(PARALLEL_KEY, on ? "1" : "0");
  };

  const start = () =>
    run(async () => {
      setError("");
      const request = text.trim();
      if (!request) {
        setError(t("ptest.empty"));
        return;
      }
      const args = { task: frontTask(), prompt, parallel, text, language: interfaceLanguage() };
      try {
        const status = await refreshStatus(commands);
        if (status.busy) {
          setError(t("ptest.busy"));
          return;
        }
        // Without a model the command answers why, before it starts anything.
        if (status.ready) {
          await commands.browser_close({}).catch(() => undefined);
          await commands.new_conversation({ task: frontTask() });
          clearStage();
        }
        await commands.test_prompts(args);
        noteRequest(request);
        onClose();
      } catch (e) {
        fail(e);
      }
    });

  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      void start();
      return;
    }
    if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
    const box = e.currentTarget as HTMLTextAreaElement;
    // Only from the first line up and from the last line down, as a caret would leave the box.
    if (e.key === "ArrowUp" && box.value.slice(0, box.selectionStart).includes("\n")) return;
    if (e.key === "ArrowDown" && box.value.slice(box.selectionEnd).includes("\n")) return;
    const earlier = earlierRequests();
    const next = stepRequest(history.current.at, earlier.length, e.key);
    if (next === null) return;
    e.preventDefault();
    if (history.current.at === earlier.length) history.current.own = box.value;
    history.current.at = next;
    setText(next === earlier.length ? history.current.own : earlier[next]);
  };

  return (
    <Card
      title={t("ptest.heading")}
      class="prompt-test-card"
      onClose={onClose}
      busy={running}
      actions={
        <>
          <button type="button" class="button" onClick={onClose}>
            {t("dialog.cancel")}
          </button>
          <button type="button" class="button primary" disabled={!list || !prompt} onClick={() => void start()}>
            {t("ptest.run")}
          </button>
        </>
      }
    >
      <div class="rows">
        <FormRow
          label={t("ptest.prompt")}
          control={(id) => (
            <select
              id={id}
              name="prompt"
              value={prompt}
              disabled={!list}
              onChange={(e) => setPrompt((e.currentTarget as HTMLSelectElement).value)}
            >
              {(list?.prompts ?? []).map((p) => (
                <option key={p.id} value={p.id}>
                  {p.name}
                </option>
              ))}
            </select>
          )}
        />
      </div>
      <label class="field prompt-test-request">
        <span class="field-label">{t("ptest.request")}</span>
        <textarea
          name="request"
          data-autofocus
          rows={3}
          placeholder={t("ptest.placeholder")}
          value={text}
          onInput={(e) => {
            setText((e.currentTarget as HTMLTextAreaElement).value);
            history.current.at = earlierRequests().length;
          }}
          onKeyDown={onKey}
        />
      </label>
      <div class="rows">
        <FormRow
          label={t("ptest.parallel")}
          control={(id) => <Switch id={id} name="parallel" checked={parallel} onChange={keepParallel} />}
        />
      </div>
      <ErrorLine text={error} />
    </Card>
  );
}

export function openPromptTestCard(commands: Commands): void {
  showCard(<PromptTestCard commands={commands} onClose={closeCard} />);
}
