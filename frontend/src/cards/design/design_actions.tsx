// The design-systems card's buttons while one design system is open: back,
// delete, share, copy, use and save, each where it applies.
import type { DesignSystem } from "../../lib/api";
import { t } from "../../lib/i18n";
import type { Open } from "./design_form";

type ActionsProps = {
  open: Open;
  current: DesignSystem | null;
  dirty: boolean;
  selected: boolean;
  server: boolean;
  back: () => void;
  askDelete: () => void;
  share: (on: boolean) => void;
  startCopy: (name: string) => void;
  choose: (id: string | null) => void;
  save: () => void;
};

export function DesignActions(props: ActionsProps) {
  const { open, current, dirty, selected, server, share, choose, save } = props;
  const entry = open.entry;
  return (
    <>
      <button type="button" class="button subtle" name="back" onClick={props.back}>
        {t("design.back")}
      </button>
      <span class="spacer" />
      {open.edit && entry && (
        <button type="button" class="button danger-outline" name="delete" onClick={props.askDelete}>
          {t("design.delete")}
        </button>
      )}
      {open.edit && entry && server && (
        <button type="button" class="button" name="share" onClick={() => share(!current?.public)}>
          {current?.public ? t("design.stop_sharing") : t("design.share")}
        </button>
      )}
      {entry?.builtin && (
        <button
          type="button"
          class="button"
          name="copy"
          onClick={() => props.startCopy(t("design.copy_suffix", { name: entry.name }))}
        >
          {t("design.copy")}
        </button>
      )}
      {entry && !dirty && (
        <button
          type="button"
          class={open.edit ? "button" : "button primary"}
          name="use"
          onClick={() => choose(selected ? null : entry.id)}
        >
          {selected ? t("design.stop_using") : t("design.use")}
        </button>
      )}
      {open.edit && (
        <button type="button" class="button primary" name="save" disabled={!dirty && entry !== null} onClick={save}>
          {t("design.save")}
        </button>
      )}
    </>
  );
}
