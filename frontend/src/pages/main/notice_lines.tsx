// The back end's one-line notes about what it did on its own (settings it
// could not read, a window page it loaded again), each shown above the
// status line until the person closes it.
import { useEffect, useState } from "preact/hooks";
import { t } from "../../lib/i18n";

export type PersonNotice = { key: string; args: Record<string, string | number> };

let shown: PersonNotice[] = [];
const watchers = new Set<() => void>();

export function showNotices(notices: PersonNotice[]): void {
  if (!Array.isArray(notices) || notices.length === 0) return;
  shown = [...shown, ...notices];
  for (const watch of watchers) watch();
}

export function NoticeLines() {
  const [list, setList] = useState(shown);
  useEffect(() => {
    const watch = () => setList(shown);
    watchers.add(watch);
    watch();
    return () => void watchers.delete(watch);
  }, []);
  if (list.length === 0) return null;
  return (
    <div class="notice-lines">
      {list.map((notice, index) => (
        <p class="notice-line" role="status" key={`${index}-${notice.key}`}>
          <span>{t(notice.key, notice.args ?? {})}</span>
          <button
            type="button"
            class="notice-close"
            aria-label={t("card.close")}
            onClick={() => {
              shown = shown.filter((entry) => entry !== notice);
              for (const watch of watchers) watch();
            }}
          >
            ×
          </button>
        </p>
      ))}
    </div>
  );
}
