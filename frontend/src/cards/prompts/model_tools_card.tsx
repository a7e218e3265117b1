// The tool screen, opened by "/model-tools": one switch per built-in tool
// the model may be offered, render_ui shown on and fixed, and the review
// of the tools before each request. Every switch redraws from the answered
// view; a failure shows its text and the switches go back to the last view.
import { useEffect, useState } from "preact/hooks";
import type { Api, ModelToolsView } from "../../lib/api";
import { t } from "../../lib/i18n";
import { Card, ErrorLine, FormRow, Section, Switch } from "../../kit/card";
import { useCommand } from "../../kit/command";
import { closeCard, showCard } from "../../kit/host";
import { toolLists } from "../../lib/tool_lists";
import { toolWords } from "../../lib/tool_words";

export function ModelToolsCard({ commands, onClose }: { commands: Api; onClose: () => void }) {
  const [view, setView] = useState<ModelToolsView | null>(null);
  // The built-in tools in the order they are offered.
  const [builtin, setBuiltin] = useState<readonly string[] | null>(null);
  const { busy, error, setError, fail, run } = useCommand();
  const [drawn, setDrawn] = useState(0);

  useEffect(() => {
    commands.get_model_tools().then(setView, fail);
    toolLists(commands).then((lists) => setBuiltin(lists.model_tools), fail);
  }, []);

  const frame = { title: t("tools.heading"), class: "model-tools-card", onClose, busy };
  if (!view || !builtin) {
    return (
      <Card {...frame}>
        <ErrorLine text={error} />
      </Card>
    );
  }

  const change = (shown: Partial<ModelToolsView>, work: () => Promise<ModelToolsView>) =>
    run(async () => {
      const before = view;
      setView({ ...view, ...shown });
      try {
        setView(await work());
        setError("");
      } catch (e) {
        setView(before);
        fail(e);
        setDrawn((n) => n + 1);
      }
    });
  const setTool = (name: string, on: boolean) => {
    const off = on ? view.off.filter((n) => n !== name) : [...view.off, name];
    return change({ off }, () => commands.set_model_tools({ off }));
  };
  const tools = builtin.filter((name) => !view.unavailable.includes(name));

  return (
    <Card {...frame}>
      <div class="card-sections" key={drawn}>
        <Section title={t("tools.review_section")}>
          <FormRow
            label={t("tools.review")}
            control={(id) => (
              <Switch
                id={id}
                name="review"
                checked={view.review}
                onChange={(review) => change({ review }, () => commands.set_model_tools_review({ review }))}
              />
            )}
          />
        </Section>
        <Section title={t("tools.tools")}>
          {tools.map((name) => {
            const fixed = name === view.always_on;
            return (
              <FormRow
                key={name}
                label={toolWords(name)}
                hint={
                  <>
                    <code class="tool-id">{name}</code>
                    {fixed ? ` \u00b7 ${t("tools.always_on")}` : ""}
                  </>
                }
                control={(id) => (
                  <Switch
                    id={id}
                    name={name}
                    checked={fixed || !view.off.includes(name)}
                    disabled={fixed}
                    onChange={(on) => setTool(name, on)}
                  />
                )}
              />
            );
          })}
        </Section>
      </div>
      <ErrorLine text={error} />
    </Card>
  );
}

export function openModelToolsCard(commands: Api): void {
  showCard(<ModelToolsCard commands={commands} onClose={closeCard} />);
}
