// The design-systems card's form: one design system's name, about line,
// source, colours, fonts and guide, editable for the person's own, and the
// name of a copy being made of a built-in.
import type { DesignSystem } from "../../lib/api";
import { t } from "../../lib/i18n";
import { colorLine, fontLine } from "./design_lines";
import { Chips } from "./design_list";

export type Form = { name: string; about: string; source: string; colors: string; fonts: string; guide: string };
// The entry the card shows, null for a new one, and whether it is edited.
export type Open = { entry: DesignSystem | null; edit: boolean };

export const formOf = (entry: DesignSystem | null): Form => ({
  name: entry?.name ?? "",
  about: entry?.about ?? "",
  source: entry?.source ?? "",
  colors: (entry?.colors ?? []).map(colorLine).join("\n"),
  fonts: (entry?.fonts ?? []).map(fontLine).join("\n"),
  guide: entry?.guide ?? "",
});
export const sameForm = (a: Form, b: Form) => (Object.keys(a) as (keyof Form)[]).every((key) => a[key] === b[key]);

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

type FormProps = {
  entry: DesignSystem | null;
  edit: boolean;
  form: Form;
  setForm: (form: Form) => void;
  copyName: string | null;
  setCopyName: (name: string) => void;
  copy: () => void;
};

export function DesignForm({ entry, edit, form, setForm, copyName, setCopyName, copy }: FormProps) {
  return (
    <div class="ds-form">
      {entry && !edit && <Chips entry={entry} count={48} />}
      <Field label={t("design.name")} name="name" form={form} readOnly={!edit} onInput={setForm} />
      <Field label={t("design.about")} name="about" form={form} readOnly={!edit} onInput={setForm} />
      {(edit || form.source) && (
        <Field label={t("design.source")} name="source" form={form} readOnly={!edit} onInput={setForm} />
      )}
      <Field
        label={t("design.colors")}
        hint={t("design.colors_hint")}
        name="colors"
        rows={5}
        form={form}
        readOnly={!edit}
        onInput={setForm}
      />
      <Field
        label={t("design.fonts")}
        hint={t("design.fonts_hint")}
        name="fonts"
        rows={3}
        form={form}
        readOnly={!edit}
        onInput={setForm}
      />
      <Field label={t("design.guide")} name="guide" rows={8} form={form} readOnly={!edit} onInput={setForm} />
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
  );
}
