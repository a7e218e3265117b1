// What the settings card's sections share: the views the card draws from,
// and the way a section changes one of them.
import type { Api, PromptList, SettingsView, StatusView } from "../lib/api";

export type Loaded = { status: StatusView; settings: SettingsView; prompts: PromptList; startup: boolean };

// What a control shows at once, before its command answers.
export type Shown = { status?: Partial<StatusView>; settings?: Partial<SettingsView> };

export type SettingsEdits = {
  commands: Api;
  loaded: Loaded;
  // One change: `shown` at once, then the views `work` answers; a failure
  // puts the last views back.
  change: (shown: Shown, work: () => Promise<Partial<Loaded>>) => Promise<boolean>;
  // A change the status view answers.
  withStatus: (shown: Partial<StatusView>, send: () => Promise<StatusView>) => Promise<boolean>;
};
