// What the cards about the app on screen reach: the commands, the events,
// the task in front, what its window 0 shows and the person's language.
import type { Api, ScreenRecord } from "../../lib/api";

import type { Listen } from "../../lib/events";
export type { Listen };

export type AppCardContext = {
  commands: Api;
  listen: Listen;
  task: () => number;
  screen: () => ScreenRecord | null;
  language: () => string | null;
  // The app on screen got a new name.
  renamed: (task: number, title: string) => void;
};
