// The library window's filters: the search text, the category, the kind and
// the sort order.
import type { AppsQuery } from "../../lib/api";
import { t } from "../../lib/i18n";

type Kind = NonNullable<AppsQuery["kind"]>;
type Sort = NonNullable<AppsQuery["sort"]>;
const KINDS: Kind[] = ["all", "mine", "downloaded"];
const SORTS: Sort[] = ["recent", "used", "newest", "name"];

export type Filter = { q: string; category: string; kind: Kind; sort: Sort };

type FiltersProps = {
  typed: string;
  setTyped: (typed: string) => void;
  filter: Filter;
  set: (change: Partial<Filter>) => void;
  categories: string[];
};

export function LibraryFilters({ typed, setTyped, filter, set, categories }: FiltersProps) {
  return (
    <div class="library-filters">
      <input
        type="search"
        name="library_search"
        data-autofocus
        placeholder={t("library.search")}
        aria-label={t("library.search")}
        value={typed}
        onInput={(e) => setTyped((e.target as HTMLInputElement).value)}
      />
      <select
        name="library_category"
        aria-label={t("library.category")}
        value={filter.category}
        onChange={(e) => set({ category: (e.target as HTMLSelectElement).value })}
      >
        <option value="">{t("library.all_categories")}</option>
        {categories.map((id) => (
          <option key={id} value={id}>
            {id}
          </option>
        ))}
      </select>
      <select
        name="library_kind"
        aria-label={t("library.kind")}
        value={filter.kind}
        onChange={(e) => set({ kind: (e.target as HTMLSelectElement).value as Kind })}
      >
        {KINDS.map((kind) => (
          <option key={kind} value={kind}>
            {t(`library.kind.${kind}`)}
          </option>
        ))}
      </select>
      <select
        name="library_sort"
        aria-label={t("library.sort")}
        value={filter.sort}
        onChange={(e) => set({ sort: (e.target as HTMLSelectElement).value as Sort })}
      >
        {SORTS.map((sort) => (
          <option key={sort} value={sort}>
            {t(`library.sort.${sort}`)}
          </option>
        ))}
      </select>
    </div>
  );
}
