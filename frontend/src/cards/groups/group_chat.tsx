// A group's chat: the records of the shared-data space that the group's
// `chat` link names, kept in step by the window's data host. Each message
// is a record of the space's first collection, {text}.
import { useEffect, useState } from "preact/hooks";
import { t } from "../../lib/i18n";
import { errorText } from "../../kit/command";
import { ErrorLine } from "../../kit/card";
import { groupChat } from "../../data/module";

type Entry = { key: string; author: string; mine: boolean; at: number; value?: unknown };
type Listing = { seq: number; collections?: Record<string, { records: Entry[] }> };

const CHAT_CHARS = 1000;
const textOf = (value: unknown) =>
  value && typeof value === "object" && typeof (value as { text?: unknown }).text === "string"
    ? (value as { text: string }).text
    : typeof value === "string"
      ? value
      : "";

export function GroupChat({ chat, ownerName }: { chat: string; ownerName: string }) {
  const [entries, setEntries] = useState<Entry[]>([]);
  const [collection, setCollection] = useState<string | null>(null);
  const [text, setText] = useState("");
  const [error, setError] = useState("");
  const [sending, setSending] = useState(false);

  useEffect(() => {
    let live = true;
    (async () => {
      const { space } = await groupChat(chat);
      for (let since: number | undefined; live;) {
        const changed = space.nextChange();
        const listing = (await space.list(since === undefined ? {} : { since })) as Listing;
        if (listing.collections) {
          const first = Object.keys(listing.collections)[0] ?? null;
          setCollection(first);
          setEntries(first ? listing.collections[first].records : []);
        }
        since = listing.seq;
        if (!(await changed)) return;
      }
    })().catch((failure: unknown) => live && setError(errorText(failure)));
    return () => {
      live = false;
    };
  }, [chat]);

  const send = async () => {
    const words = text.trim();
    if (!words || !collection || sending) return;
    setSending(true);
    setError("");
    try {
      const { space } = await groupChat(chat);
      await space.op({ collection, op: "add", value: { text: words } });
      setText("");
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setSending(false);
    }
  };

  return (
    <section class="card-section group-chat">
      <h3>{t("groups.chat")}</h3>
      {entries.length === 0 && !error && <p class="group-detail">{t("groups.chat_empty")}</p>}
      <ul class="group-chat-list">
        {entries.map((e) => (
          <li key={e.key} class={e.mine ? "mine" : undefined}>
            <span class="group-name">
              {e.mine ? t("groups.chat_you") : e.author === "owner" && ownerName ? ownerName : t("groups.chat_someone")}
            </span>
            <span class="group-chat-text">{textOf(e.value)}</span>
          </li>
        ))}
      </ul>
      <span class="inline-field">
        <input
          type="text"
          name="group_chat"
          aria-label={t("groups.chat_say")}
          placeholder={t("groups.chat_say")}
          maxLength={CHAT_CHARS}
          value={text}
          disabled={!collection}
          onInput={(e) => setText(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              void send();
            }
          }}
        />
        <button
          type="button"
          class="button"
          name="group_chat_send"
          disabled={!collection || !text.trim() || sending}
          onClick={() => void send()}
        >
          {t("groups.chat_send")}
        </button>
      </span>
      <ErrorLine text={error} />
    </section>
  );
}
