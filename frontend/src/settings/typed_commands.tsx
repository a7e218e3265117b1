// The typed commands that change settings: "/settings", "/mode", "/auto-fix"
// and "/coach". Answers whether the line was one of them.
import { closeCard, showCard, showNotice } from "../cards/card_host";
import { t } from "../lib/i18n";
import { openSettingsCard } from "./settings_card";
import { applyStatus, type Call, currentStatus, refreshStatus } from "./views";

async function setMultitask(call: Call, on: boolean): Promise<void> {
  const status = currentStatus() ?? (await refreshStatus(call));
  if (status.multitask === on) {
    showNotice(t(on ? "mode.already_multi" : "mode.already_single"));
    return;
  }
  applyStatus(await call("set_multitask", { enabled: on }));
}

function ModePicker({ call }: { call: Call }) {
  const pick = (on: boolean) => {
    closeCard();
    setMultitask(call, on).catch((e) => showNotice(String(e)));
  };
  return (
    <div class="card" role="dialog" aria-label={t("mode.heading")}>
      <h2>{t("mode.heading")}</h2>
      <button onClick={() => pick(true)}>{t("mode.multi")}</button>
      <button onClick={() => pick(false)}>{t("mode.single")}</button>
    </div>
  );
}

async function toggle(call: Call, command: "set_auto_fix" | "set_coach", key: "auto_fix" | "coach", arg: string) {
  let on: boolean;
  if (arg === "on" || arg === "off") on = arg === "on";
  else {
    const status = currentStatus() ?? (await refreshStatus(call));
    on = !status[key];
  }
  applyStatus(await call(command, { enabled: on }));
}

export function runTypedCommand(line: string, call: Call): boolean {
  const [word, ...rest] = line.trim().split(/\s+/);
  const arg = rest.join(" ").toLowerCase();
  const fail = (e: unknown) => showNotice(String(e));
  switch (word) {
    case "/settings":
      openSettingsCard(call);
      return true;
    case "/mode":
      if (arg === "") showCard(<ModePicker call={call} />);
      else if (arg.startsWith("multi") || arg === "on") setMultitask(call, true).catch(fail);
      else if (arg.startsWith("single") || arg === "off") setMultitask(call, false).catch(fail);
      else showNotice(t("mode.usage"));
      return true;
    case "/auto-fix":
      if (arg === "" || arg === "on" || arg === "off") toggle(call, "set_auto_fix", "auto_fix", arg).catch(fail);
      else showNotice(t("auto_fix.usage"));
      return true;
    case "/coach":
      if (arg === "" || arg === "on" || arg === "off") toggle(call, "set_coach", "coach", arg).catch(fail);
      else showNotice(t("coach.usage"));
      return true;
    default:
      return false;
  }
}
