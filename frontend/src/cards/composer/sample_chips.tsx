// Two of the built-in samples, picked at random, offered as chips on the
// empty main screen. Choosing one types its request into the message box,
// pauses as if the assistant were at work, shows the sample and then says
// that it was made earlier.
import { useMemo, useState } from "preact/hooks";
import type { Api } from "../../lib/api";
import { t } from "../../lib/i18n";
import { frontTask } from "../../lib/front_task";
import { flash } from "../../kit/caption";
import { errorText } from "../../kit/command";

export const SAMPLE_IDS = ["fireworks", "cat-catch", "loan", "split"] as const;
const TYPE_MS = 18;
const PAUSE_MS = 700;

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export function pickTwo(random: () => number = Math.random): string[] {
  const pool: string[] = [...SAMPLE_IDS];
  const first = pool.splice(Math.floor(random() * pool.length), 1)[0]!;
  const second = pool[Math.floor(random() * pool.length)]!;
  return [first, second];
}

async function typeInto(box: HTMLTextAreaElement | null, text: string) {
  if (!box) return;
  for (let n = 1; n <= text.length; n++) {
    box.value = text.slice(0, n);
    box.dispatchEvent(new Event("input", { bubbles: true }));
    await wait(TYPE_MS);
  }
}

export function SampleChips({ commands }: { commands: Api }) {
  const samples = useMemo(() => pickTwo(), []);
  const [running, setRunning] = useState(false);
  async function run(id: string) {
    setRunning(true);
    const request = t(`samples.${id}`);
    const box = document.querySelector<HTMLTextAreaElement>("textarea[name=line]");
    try {
      await typeInto(box, request);
      await wait(PAUSE_MS);
      await commands.open_sample({ task: frontTask(), sample: id, prompt: request });
      if (box && box.value === request) box.value = "";
      flash(t("samples.made_earlier"), { ms: 10000 });
    } catch (failure) {
      flash(errorText(failure), { error: true });
    } finally {
      setRunning(false);
    }
  }
  return (
    <div class="sample-chips" role="group" aria-label={t("samples.try")}>
      <p class="sample-chips-label">{t("samples.try")}</p>
      {samples.map((id) => (
        <button
          key={id}
          type="button"
          class="sample-chip"
          data-sample={id}
          disabled={running}
          onClick={() => void run(id)}
        >
          {t(`samples.${id}`)}
        </button>
      ))}
    </div>
  );
}
