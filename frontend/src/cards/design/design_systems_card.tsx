// The design-systems card (Tools > Design systems): the built-ins, the
// person's own and, with a library on a server, the public gallery; the
// person's own are edited here, built-ins copied, any of them chosen for new
// apps. Its lists, its form and its buttons are drawn by files of their own
// beside this one.
import { useEffect, useState } from "preact/hooks";
import type { Api, DesignChoice, DesignSystem } from "../../lib/api";
import { t } from "../../lib/i18n";
import { Card, ErrorLine } from "../../kit/card";
import { useCommand } from "../../kit/command";
import { ConfirmDialog } from "../../kit/dialog";
import { closeCard, showCard } from "../../kit/host";
import { currentStatus } from "../../lib/status";
import { readColors, readFonts } from "./design_lines";
import { DesignActions } from "./design_actions";
import { DesignForm, formOf, sameForm, type Form, type Open } from "./design_form";
import { DesignList, type View } from "./design_list";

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
    <DesignActions
      open={open}
      current={current}
      dirty={dirty}
      selected={selected}
      server={server}
      back={() => setOpen(null)}
      askDelete={() => setConfirmDelete(true)}
      share={share}
      startCopy={setCopyName}
      choose={choose}
      save={save}
    />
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
        <DesignList
          view={view}
          server={server}
          shown={shown}
          choice={choice}
          showView={showView}
          openEntry={openEntry}
        />
      )}
      {open && (
        <DesignForm
          entry={entry}
          edit={open.edit}
          form={form}
          setForm={setForm}
          copyName={copyName}
          setCopyName={setCopyName}
          copy={copy}
        />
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
