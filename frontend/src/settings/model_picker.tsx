// The model picker ("/model", "Choose model…"): the provider's models under a
// filter, then the card that asks for the chosen model's context window.
import { useEffect, useRef, useState } from "preact/hooks";
import type { Api, ModelInfo } from "../lib/api";
import { formatNumber, t } from "../lib/i18n";
import { Card, ErrorLine, FormRow } from "../kit/card";
import { Actions, toastError, useCommand } from "../kit/command";
import { closeCard, showCard, toast } from "../kit/host";
import { applyStatus, refreshStatus } from "../lib/status";

const SMALLEST_WINDOW = 8192;
const LARGEST_WINDOW = 10_000_000;

// The models whose id or name holds every word of the filter.
export function filterModels(models: ModelInfo[], filter: string): ModelInfo[] {
  const words = filter.toLowerCase().split(/\s+/).filter(Boolean);
  return models.filter((m) => {
    const text = `${m.id} ${m.name}`.toLowerCase();
    return words.every((w) => text.includes(w));
  });
}

function ModelPicker({ commands, current, onClose }: { commands: Api; current: string | null; onClose: () => void }) {
  const [models, setModels] = useState<ModelInfo[] | null>(null);
  const { error, fail } = useCommand();
  const [filter, setFilter] = useState("");
  const [active, setActive] = useState(0);
  const list = useRef<HTMLUListElement>(null);
  useEffect(() => {
    commands.list_models().then(setModels, (e) => {
      // A failed list still takes a typed id.
      setModels([]);
      fail(e);
    });
  }, []);
  const shown = filterModels(models ?? [], filter);
  const typed = filter.trim();
  const exact = shown.some((m) => m.id === typed);
  const at = Math.min(active, Math.max(shown.length - 1, 0));
  useEffect(() => {
    list.current?.querySelector(`[data-index="${at}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [at, shown.length]);

  const choose = (model: string) => {
    onClose();
    askContextWindow(commands, model);
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const step = e.key === "ArrowDown" ? 1 : -1;
      setActive(Math.min(Math.max(at + step, 0), Math.max(shown.length - 1, 0)));
    }
  };
  return (
    <Card
      title={t("model.heading")}
      class="model-picker-card"
      onClose={onClose}
      onEnter={(e) => {
        if (e.target instanceof HTMLButtonElement) return;
        e.preventDefault();
        if (shown[at] && (!typed || !exact || shown[at].id === typed)) choose(shown[at].id);
        else if (typed) choose(typed);
      }}
      actions={
        <Actions
          start={
            <>
              {typed && !exact && (
                <button type="button" class="button" name="use_typed" onClick={() => choose(typed)}>
                  {t("model.use_typed", { model: typed })}
                </button>
              )}
            </>
          }
        >
          <button type="button" class="button" name="cancel" onClick={onClose}>
            {t("dialog.cancel")}
          </button>
        </Actions>
      }
    >
      <input
        class="model-filter"
        name="filter"
        type="search"
        data-autofocus
        autocomplete="off"
        spellcheck={false}
        aria-label={t("model.filter")}
        placeholder={t("model.filter_placeholder")}
        value={filter}
        onInput={(e) => {
          setFilter((e.currentTarget as HTMLInputElement).value);
          setActive(0);
        }}
        onKeyDown={onKey}
      />
      {models === null ? (
        <p class="model-note" role="status">
          {t("model.loading")}
        </p>
      ) : shown.length === 0 ? (
        <p class="model-note empty" role="status">
          {models.length === 0 && !error ? t("model.none_listed") : t("model.none_match")}
        </p>
      ) : (
        <ul ref={list} class="list model-list" role="listbox" aria-label={t("model.list_label")}>
          {shown.map((m, i) => (
            <li
              key={m.id}
              data-index={i}
              role="option"
              aria-selected={i === at}
              class={i === at ? "active" : undefined}
              onClick={() => choose(m.id)}
            >
              <span class="list-text">
                <span class="model-name">{m.name}</span>
                {m.name !== m.id && <span class="model-id">{m.id}</span>}
              </span>
              {m.id === current && <span class="model-current">{t("model.current")}</span>}
            </li>
          ))}
        </ul>
      )}
      <ErrorLine text={error} />
    </Card>
  );
}

export function openModelPicker(commands: Api): void {
  refreshStatus(commands).then(
    (status) =>
      showCard(
        <ModelPicker commands={commands} current={status.model_chosen ? status.model : null} onClose={closeCard} />,
      ),
    toastError,
  );
}

// What the window field asks for: 0 for the usual window ("auto" or empty),
// a number of tokens in range, or null when it is neither.
export function windowValue(text: string): number | null {
  const trimmed = text.trim().toLowerCase();
  if (trimmed === "" || trimmed === "auto") return 0;
  const digits = trimmed.replace(/[,_\s]/g, "");
  if (!/^\d+$/.test(digits)) return null;
  const tokens = Number(digits);
  return tokens >= SMALLEST_WINDOW && tokens <= LARGEST_WINDOW ? tokens : null;
}

async function setModel(commands: Api, model: string, contextWindow?: number | null): Promise<void> {
  applyStatus(await commands.set_model(contextWindow === undefined ? { model } : { model, contextWindow }));
  toast(t("model.chosen", { model }));
}

function WindowCard(props: { commands: Api; model: string; set: number; usual: number; onClose: () => void }) {
  const { commands, model } = props;
  const [text, setText] = useState(props.set ? String(props.set) : "");
  const { busy, error, setError, run } = useCommand();
  const finish = (contextWindow: number | null) =>
    run(async () => {
      await setModel(commands, model, contextWindow);
      props.onClose();
    });
  const save = () => {
    const tokens = windowValue(text);
    if (tokens === null) setError(t("window.range"));
    else void finish(tokens);
  };
  // Cancelling still takes the model; only the window stays as it was.
  const cancel = () => void finish(null);
  return (
    <Card
      title={t("window.heading")}
      class="window-card"
      onClose={cancel}
      busy={busy}
      onEnter={(e) => {
        if (e.target instanceof HTMLButtonElement) return;
        e.preventDefault();
        save();
      }}
      actions={
        <>
          <button type="button" class="button" name="cancel" onClick={cancel}>
            {t("dialog.cancel")}
          </button>
          <button type="button" class="button primary" name="save" onClick={save}>
            {t("login.save")}
          </button>
        </>
      }
    >
      <div class="rows">
        <FormRow
          label={t("window.label", { model })}
          hint={t("window.hint", { usual: formatNumber(props.usual) })}
          control={(id) => (
            <input
              id={id}
              name="context_window"
              type="text"
              inputMode="numeric"
              data-autofocus
              autocomplete="off"
              placeholder="auto"
              value={text}
              onInput={(e) => {
                setText((e.currentTarget as HTMLInputElement).value);
                setError("");
              }}
            />
          )}
        />
      </div>
      <ErrorLine text={error} />
    </Card>
  );
}

function askContextWindow(commands: Api, model: string): void {
  commands
    .model_context_window({ model })
    .then(
      ({ set, usual }) =>
        showCard(<WindowCard commands={commands} model={model} set={set} usual={usual} onClose={closeCard} />),
      toastError,
    );
}

// "/model <id>": the model at once, its window left as it is.
export function chooseModelNamed(commands: Api, model: string): void {
  setModel(commands, model).catch(toastError);
}
