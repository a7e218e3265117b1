// The file explorer's toolbar: the search over every folder and the order.
import { t } from "../../lib/i18n";
import type { VFileSort } from "../../lib/vfiles_api";

const SORTS: VFileSort[] = ["name", "modified", "type", "size", "folder"];

type ToolbarProps = {
  query: string;
  setQuery: (query: string) => void;
  sort: VFileSort;
  setSort: (sort: VFileSort) => void;
  desc: boolean;
  setDesc: (desc: boolean) => void;
};

export function FilesToolbar({ query, setQuery, sort, setSort, desc, setDesc }: ToolbarProps) {
  return (
    <div class="files-toolbar">
      <input
        type="search"
        name="files_search"
        aria-label={t("files.search")}
        placeholder={t("files.search")}
        value={query}
        onInput={(e) => setQuery(e.currentTarget.value)}
      />
      <label class="files-sort">
        <span>{t("files.sort")}</span>
        <select name="files_sort" value={sort} onChange={(e) => setSort(e.currentTarget.value as VFileSort)}>
          {SORTS.map((s) => (
            <option key={s} value={s}>
              {t(`files.sort_${s}`)}
            </option>
          ))}
        </select>
      </label>
      <button type="button" class="button subtle" name="files_desc" aria-pressed={desc} onClick={() => setDesc(!desc)}>
        {desc ? t("files.descending") : t("files.ascending")}
      </button>
    </div>
  );
}
