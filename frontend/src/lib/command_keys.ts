// The front end's command and event types held against the back end's, as
// the generated file says them (lib/generated/commands.ts, written from the
// command table, its handlers' declared arguments and the event payload
// functions). A name or a key that differs fails `npm run typecheck`.
import type { CommandArgKeys, EventPayloadKeys } from "./generated/commands";

export type TableCommand = keyof CommandArgKeys;
export type SentEvent = keyof EventPayloadKeys;

type Declared = { required: string; optional: string };

// The top-level keys of an object type; none for `Record<string, never>`.
type KeysOf<T> = string extends keyof T ? never : Extract<keyof T, string>;
// The keys a value of the type must carry.
type NeededKeys<T> = { [K in KeysOf<T>]-?: object extends Pick<T, K> ? never : K }[KeysOf<T>];
type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
type Within<A, B> = [A] extends [B] ? true : false;

// An argument type takes the keys the handler declares, and requires each
// one the handler needs; a command whose keys are not declared passes.
type ArgsAgree<A, D> = D extends Declared
  ? Same<KeysOf<A>, D["required"] | D["optional"]> extends true
    ? Within<D["required"], NeededKeys<A>>
    : false
  : true;

// A payload type names the keys the back end sends, and requires only
// those it always sends.
type PayloadAgrees<P, D extends Declared> =
  Same<KeysOf<P>, D["required"] | D["optional"]> extends true ? Within<NeededKeys<P>, D["required"]> : false;

// The names of a command list that are no command of the table, or whose
// argument keys differ from the handler's.
export type CommandFaults<L> = {
  [N in keyof L]: N extends TableCommand
    ? L[N] extends { readonly args: infer A }
      ? ArgsAgree<A, CommandArgKeys[N]> extends true
        ? never
        : N
      : N
    : N;
}[keyof L];

// The events the back end sends that an event map leaves out, or whose
// payload keys differ from those sent.
export type EventFaults<M> = {
  [N in SentEvent]: N extends keyof M ? (PayloadAgrees<M[N], EventPayloadKeys[N]> extends true ? never : N) : N;
}[SentEvent];

// `true` when there is no fault; otherwise the faults by name, which
// `Holds` then refuses, naming them.
export type NoFaults<F> = [F] extends [never] ? true : { [N in F & string]: "differs from the back end" };
export type Holds<T extends true> = T;

// The argument object of a call made past the typed command list: the keys
// the handler declares, the needed ones required.
export type InvokeArgs<N extends TableCommand> = CommandArgKeys[N] extends Declared
  ? [CommandArgKeys[N]["required"] | CommandArgKeys[N]["optional"]] extends [never]
    ? Record<string, never>
    : { [K in CommandArgKeys[N]["required"]]: unknown } & { [K in CommandArgKeys[N]["optional"]]?: unknown }
  : Record<string, unknown>;

export type Invoke = <N extends TableCommand>(name: N, args: InvokeArgs<N>) => Promise<unknown>;
