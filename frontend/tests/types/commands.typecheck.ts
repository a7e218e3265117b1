// Compiled by `npm run typecheck` and never run. Each call below an
// "expect error" directive is a mistake that the typed command API must
// refuse; if the compiler stopped refusing one, the unused directive would
// fail the type check.
import type { Api } from "../../src/lib/api";

export function mistakes(commands: Api) {
  // The right calls compile.
  void commands.set_language({ language: "de" });
  void commands.set_language({ language: null });
  void commands.get_status();
  void commands.set_window_columns({ columns: 3 });

  // @ts-expect-error a command name that is not declared
  void commands.set_langauge({ language: "de" });
  // @ts-expect-error a wrong argument type
  void commands.set_language({ language: 5 });
  // @ts-expect-error a wrong argument name
  void commands.set_coach({ on: true });
  // @ts-expect-error a missing argument
  void commands.revoke_host();
  // @ts-expect-error an argument for a command that takes none
  void commands.clear_library({ everything: true });
}

export async function answers(commands: Api) {
  const status = await commands.get_status();
  const settings = await commands.get_settings();
  // @ts-expect-error the status view has no field saved_apps
  void status.saved_apps;
  // The settings view has.
  const apps: number = settings.saved_apps;
  return apps;
}
