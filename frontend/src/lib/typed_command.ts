// A command typed in the message box ("/settings", "/layout save Work"). The
// area that owns a command adds its row (the word and what it does) to a
// table of its own; the message box runs the tables joined.
import type { Api } from "./api";
import type { Listen } from "./events";

export type TypedLine = {
  // The words after the command, as typed (a model id keeps its case).
  words: string[];
  // The same words in lower case, joined by single spaces: the keywords.
  arg: string;
  // The rest of the line after the command, trimmed, as typed.
  argument: string;
  commands: Api;
  listen: Listen;
};

// What a command does with its line; `false` when the line turns out not to
// be one this window runs (the message box then treats it as text).
export type TypedAction = (line: TypedLine) => boolean | void;

export type TypedActions = Readonly<Record<string, TypedAction>>;
