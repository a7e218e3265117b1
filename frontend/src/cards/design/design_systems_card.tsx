// The design-systems card (Tools > Design systems): the built-ins, the
// person's own and, with a library on a server, the public gallery; the
// person's own are edited here, built-ins copied, any of them chosen for new
// apps.
import { useEffect, useState } from "preact/hooks";
import type { Api, DesignChoice, DesignSystem } from "../../lib/api";
import { t } from "../../lib/i18n";
import { Card, ErrorLine } from "../../kit/card";
import { useCommand } from "../../kit/command";
import { ConfirmDialog } from "../../kit/dialog";
import { closeCard, showCard } from "../../kit/host";
import { currentStatus } from "../../lib/status";
import { colorLine, fontLine, readColors, readFonts } from "./design_lines";

type View = "builtin" | "own" | "public";
type Form = { name: string; about: string; source: string; colors: string; fonts: string; guide: string };
type Open = { entry: DesignSystem | null; edit: boolean };

const formOf = (entry: DesignSystem | null): Form => ({
  name: entry?.name ?? "",
  about: entry?.about ?? "",
  source: entry?.source ?? "",
  colors: (entry?.colors ?? []).map(colorLine).join("\n"),
  fonts: (entry?.fonts ?? []).map(fontLine).join("\n"),
  guide: entry?.guide ?? "",
});
const sameForm = (a: Form, b: Form) => (Object.keys(a) as (keyof Form)[]).every((key) => a[key] === b[key]);

export function Chips({ entry, count = 8 }: { entry: DesignSystem; count?: number }) {
  return (
    <span class="ds-chips" aria-hidden="true">
      {entry.colors.slice(0, count).map((color, i) => (
        <span key={i} class="ds-chip" style={{ background: color.value }} />
      ))}
    </span>
  );
}

function EntryRow(props: { entry: DesignSystem; selected: boolean; onOpen: () => void }) {
  const { entry } = props;
  const line = entry.about || entry.source;
  return (
    <li>
      <button type="button" class="ds-entry" data-id={entry.id} onClick={props.onOpen}>
        <span class="ds-entry-top">
          <span class="ds-name">{entry.name}</span>
          {props.selected && <span class="ds-mark">{t("design.in_use")}</span>}
          {entry.public && !entry.builtin && <span class="ds-mark ds-mark-shared">{t("design.shared")}</span>}
          <Chips entry={entry} />
        </span>
        {(entry.owner_name || line) && (
          <span class="ds-about">
            {entry.owner_name ? `${t("design.by", { owner: entry.owner_name })}${line ? " · " : ""}` : ""}
            {line}
          </span>
        )}
      </button>
    </li>
  );
}

function Field(props: {
  label: string;
  hint?: string;
  name: keyof Form;
  form: Form;
  rows?: number;
  readOnly: boolean;
  onInput: (form: Form) => void;
}) {
  const { form, name } = props;
  const input = (e: Event) => props.onInput({ ...form, [name]: (e.currentTarget as HTMLInputElement).value });
  return (
    <label class="field">
      <span class="field-label">
        {props.label}
        {props.hint && !props.readOnly && <span class="form-hint"> · {props.hint}</span>}
      </span>
      {props.rows ? (
        <textarea
          name={name}
          rows={props.rows}
          readOnly={props.readOnly}
          spellcheck={false}
          value={form[name]}
          onInput={input}
        />
      ) : (
        <input type="text" name={name} readOnly={props.readOnly} value={form[name]} onInput={input} />
      )}
    </label>
  );
}

export function DesignSystemsCard({ commands, onClose }: { commands: Api; onClose: () => void }) {
  const [list, setList] = useState<DesignSystem[] | null>(null);
  const [choice, setChoice] = useState<DesignChoice>({ selected: null, skipped: false });
  const [view, setView] = useState<View>("builtin");
  const [gallery, setGallery] = useState<DesignSystem[] | null>(null);
  const [open, setOpen] = useState<Open | null>(null);
  const [form, setForm] = useState<Form>(formOf(null));
  const [copyName, setCopyName] = useState<string | null>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const { busy, error, setError, fail, run } = useCommand();
  const server = currentStatus()?.storage === "api";

  const reload = async () => {
    const [kept, chosen] = await Promise.all([commands.get_design_systems(), commands.get_design_system_choice()]);
    setList(kept);
    setChoice(chosen);
    return { kept, chosen };
  };

  useEffect(() => {
    void run(async () => {
      const { kept, chosen } = await reload();
      const own = kept.find((entry) => entry.id === chosen.selected && !entry.builtin);
      setView(own ? "own" : "builtin");
    });
  }, []);

  // One command's work; the list and the choice are read again whatever it
  // answered, since a save whose choice update failed did change the list.
  const act = (work: () => Promise<void>) =>
    run(async () => {
      setError("");
      try {
        await work();
      } catch (e) {
        fail(e);
      }
      await reload().catch(fail);
    });

  const showView = (next: View) => {
    setView(next);
    setOpen(null);
    setError("");
    if (next === "public")
      void run(async () => {
        setGallery(null);
        try {
          setGallery(await commands.public_design_systems());
        } catch (e) {
          fail(e);
          setGallery([]);
        }
      });
  };

  const openEntry = (entry: DesignSystem | null, edit: boolean) => {
    setOpen({ entry, edit });
    setForm(formOf(entry));
    setCopyName(null);
    setError("");
    if (entry && view === "public" && entry.guide === undefined)
      void run(async () => {
        const full = await commands.public_design_system({ id: entry.id });
        if (full) {
          setOpen({ entry: full, edit: false });
          setForm(formOf(full));
        }
      });
  };

  const entry = open?.entry ?? null;
  const current = entry && list ? (list.find((e) => e.id === entry.id) ?? entry) : entry;
  const dirty = open?.edit === true && !sameForm(form, formOf(current));

  const save = () =>
    act(async () => {
      const colors = readColors(form.colors);
      if ("bad" in colors) throw t("design.bad_color", { line: colors.bad });
      const fonts = readFonts(form.fonts);
      if ("bad" in fonts) throw t("design.bad_font", { line: fonts.bad });
      await commands.save_design_system({
        id: entry?.id ?? null,
        spec: {
          name: form.name.trim(),
          about: form.about.trim(),
          source: form.source.trim(),
          colors,
          fonts,
          guide: form.guide,
        },
      });
      setOpen(null);
    });

  const choose = (id: string | null) =>
    act(async () => {
      if (id && view === "public") await commands.use_public_design_system({ id });
      else await commands.set_design_system_choice({ selected: id });
    });

  const share = (on: boolean) =>
    act(async () => {
      if (dirty) throw t("design.unsaved");
      await commands.set_design_system_public({ id: entry!.id, public: on });
      setOpen({ entry: { ...entry!, public: on || undefined }, edit: true });
    });

  const copy = () =>
    act(async () => {
      const kept = await commands.copy_design_system({ id: entry!.id, name: copyName ?? "" });
      const made = kept.list.find((e) => e.id === kept.id) ?? null;
      setView("own");
      setCopyName(null);
      setOpen(made ? { entry: made, edit: true } : null);
      setForm(formOf(made));
    });

  const remove = () =>
    act(async () => {
      setConfirmDelete(false);
      await commands.delete_design_system({ id: entry!.id });
      setOpen(null);
    });

  const shown =
    view === "public" ? gallery : (list?.filter((e) => (view === "builtin" ? e.builtin : !e.builtin)) ?? null);
  const selected = entry !== null && choice.selected === entry.id;

  const actions = open ? (
    <>
      <button type="button" class="button subtle" name="back" onClick={() => setOpen(null)}>
        {t("design.back")}
      </button>
      <span class="spacer" />
      {open.edit && entry && (
        <button type="button" class="button danger-outline" name="delete" onClick={() => setConfirmDelete(true)}>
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
          onClick={() => setCopyName(t("design.copy_suffix", { name: entry.name }))}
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
  ) : view === "own" ? (
    <button type="button" class="button primary" name="new" onClick={() => openEntry(null, true)}>
      {t("design.new")}
    </button>
  ) : undefined;

  return (
    <Card
      title={open ? form.name || t("design.new") : t("design.heading")}
      class="design-card"
      onClose={onClose}
      onEscape={open ? () => setOpen(null) : onClose}
      busy={busy}
      actions={actions}
    >
      {!open && (
        <div class="ds-views" role="group" aria-label={t("design.views")}>
          {(["builtin", "own", ...(server ? ["public"] : [])] as View[]).map((name) => (
            <button
              type="button"
              key={name}
              class="ds-view"
              name={name}
              aria-pressed={view === name}
              data-autofocus={view === name || undefined}
              onClick={() => showView(name)}
            >
              {t(`design.${name}`)}
            </button>
          ))}
        </div>
      )}
      {!open && shown === null && <p class="empty">{t("design.loading")}</p>}
      {!open && shown?.length === 0 && (
        <p class="empty">{t(view === "public" ? "design.none_public" : "design.none_own")}</p>
      )}
      {!open && shown && shown.length > 0 && (
        <ul class="list ds-list">
          {shown.map((e) => (
            <EntryRow
              key={e.id}
              entry={e}
              selected={choice.selected === e.id}
              onOpen={() => openEntry(e, view === "own")}
            />
          ))}
        </ul>
      )}
      {open && (
        <div class="ds-form">
          {entry && !open.edit && <Chips entry={entry} count={48} />}
          <Field label={t("design.name")} name="name" form={form} readOnly={!open.edit} onInput={setForm} />
          <Field label={t("design.about")} name="about" form={form} readOnly={!open.edit} onInput={setForm} />
          {(open.edit || form.source) && (
            <Field label={t("design.source")} name="source" form={form} readOnly={!open.edit} onInput={setForm} />
          )}
          <Field
            label={t("design.colors")}
            hint={t("design.colors_hint")}
            name="colors"
            rows={5}
            form={form}
            readOnly={!open.edit}
            onInput={setForm}
          />
          <Field
            label={t("design.fonts")}
            hint={t("design.fonts_hint")}
            name="fonts"
            rows={3}
            form={form}
            readOnly={!open.edit}
            onInput={setForm}
          />
          <Field label={t("design.guide")} name="guide" rows={8} form={form} readOnly={!open.edit} onInput={setForm} />
          {copyName !== null && (
            <div class="ds-copy">
              <label class="field">
                <span class="field-label">{t("design.copy_name")}</span>
                <input
                  type="text"
                  name="copy_name"
                  data-autofocus
                  value={copyName}
                  onInput={(e) => setCopyName((e.currentTarget as HTMLInputElement).value)}
                />
              </label>
              <button type="button" class="button primary" name="make_copy" onClick={copy}>
                {t("design.make_copy")}
              </button>
            </div>
          )}
        </div>
      )}
      <ErrorLine text={error} />
      {confirmDelete && entry && (
        <ConfirmDialog
          heading={t("design.delete_heading", { name: entry.name })}
          text={t("design.delete_text")}
          confirm={t("design.delete")}
          onConfirm={remove}
          onCancel={() => setConfirmDelete(false)}
        />
      )}
    </Card>
  );
}

export function openDesignSystemsCard(commands: Api): void {
  showCard(<DesignSystemsCard commands={commands} onClose={closeCard} />);
}
