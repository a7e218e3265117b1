// The commands of shared page data, declared once with their argument and
// answer types; lib/api.ts takes them into the one command table.
import { command } from "./api_records";
import type { DeclaredCollection, SharedPlace } from "../data/shared_answer";

type PageCall = { method: string; args: Record<string, unknown> };

// The account's key pair for shared page data, four texts (made by the
// front end, kept by the server and the keychain).
export type PeerKeyPair = { pub: string; priv: string; epub: string; epriv: string };
export type PeerIdentity = {
  account: string;
  relay: string | null;
  arbiter: string | null;
  pair: PeerKeyPair | null;
};
// The space of the app on a task's screen and what its page declares.
export type AppSpaceInfo = {
  uid: string;
  title: string;
  shared: { collections: Record<string, DeclaredCollection> } | { error: string } | null;
  space: string | null;
};

export const SHARING_COMMANDS = {
  // Where a page's shared data lives: the app on a task's screen, or an app by its id.
  shared_call: command<{ task: number } & PageCall, SharedPlace>(),
  shared_call_app: command<{ appId: number } & PageCall, SharedPlace>(),
  gun_identity: command<Record<string, never>, PeerIdentity>(),
  gun_identity_save: command<{ pair: PeerKeyPair }, null>(),
  // Another account's public keys by address (`pub`, `epub`, `name`), null for nobody.
  gun_lookup: command<{ email: string }, Record<string, unknown> | null>(),
  gun_keep: command<{ uid: string }, null>(),
  gun_current_app: command<{ task: number }, AppSpaceInfo>(),
};
