// The design-system question above the message box: while the person has
// apps but has neither chosen a design system nor declined, it offers the
// first eight once a request was asked in this run (not at start, before the
// person did anything) and stays away for the rest of the run once answered.
import { useEffect, useState } from "preact/hooks";
import type { Api, DesignSystem } from "../../lib/api";
import { t } from "../../lib/i18n";
import { currentStatus, refreshStatus } from "../../lib/status";
import { openDesignSystemsCard } from "./design_systems_card";
import { conversation, onConversation } from "../../answer/conversation_store";
import { toastError } from "../../kit/command";

let answered = false;

async function offer(commands: Api): Promise<DesignSystem[]> {
  const status = currentStatus() ?? (await refreshStatus(commands));
  if (status.role === "guest") return [];
  if (status.storage === "api" && !status.auth.signed_in) return [];
  const [settings, choice] = await Promise.all([commands.get_settings(), commands.get_design_system_choice()]);
  if (settings.saved_apps < 1 || choice.selected !== null || choice.skipped) return [];
  return (await commands.get_design_systems()).slice(0, 8);
}

export function DesignQuestion({ commands }: { commands: Api }) {
  const [entries, setEntries] = useState<DesignSystem[]>([]);
  const [asked, setAsked] = useState(conversation().turns.length > 0);
  useEffect(() => {
    if (asked) return;
    return onConversation(() => {
      if (conversation().turns.length > 0) setAsked(true);
    });
  }, [asked]);
  useEffect(() => {
    if (asked && !answered) offer(commands).then(setEntries, () => setEntries([]));
  }, [asked]);
  if (answered || entries.length === 0) return null;

  const answer = (args: { selected: string } | { skipped: true }) => {
    answered = true;
    setEntries([]);
    commands.set_design_system_choice(args).catch(toastError);
  };
  return (
    <div class="ds-question" role="group" aria-label={t("design.question")}>
      <span class="ds-question-text">{t("design.question")}</span>
      <div class="ds-question-chips">
        {entries.map((entry) => (
          <button
            type="button"
            key={entry.id}
            class="ds-pick"
            data-id={entry.id}
            title={entry.about}
            onClick={() => answer({ selected: entry.id })}
          >
            <span class="ds-dot" style={{ background: entry.colors[0]?.value }} aria-hidden="true" />
            {entry.name}
          </button>
        ))}
        <button type="button" class="ds-pick ds-more" name="more" onClick={() => openDesignSystemsCard(commands)}>
          {t("design.more")}
        </button>
        <button type="button" class="ds-pick ds-skip" name="skip" onClick={() => answer({ skipped: true })}>
          {t("design.skip")}
        </button>
      </div>
    </div>
  );
}
