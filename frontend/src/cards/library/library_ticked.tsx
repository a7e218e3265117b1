// The library window's buttons while tiles are ticked: how many, untick
// all, and export them.
import { t } from "../../lib/i18n";

type TickedProps = { count: number; untick: () => void; exportTicked: () => void };

export function TickedActions({ count, untick, exportTicked }: TickedProps) {
  return (
    <>
      <span class="library-ticked" aria-live="polite">
        {t("library.ticked", { n: count })}
      </span>
      <span class="spacer" />
      <button type="button" class="button" name="library_untick" onClick={untick}>
        {t("library.untick")}
      </button>
      <button type="button" class="button primary" name="library_export" onClick={exportTicked}>
        {t(count === 1 ? "library.export" : "library.export_many")}
      </button>
    </>
  );
}
