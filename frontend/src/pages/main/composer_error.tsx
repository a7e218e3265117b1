// What went wrong with the line in the message box, under it; after an
// unknown command, the closest known ones, each putting itself in the box.
import { t } from "../../lib/i18n";

type ErrorProps = { error: string; closest: string[]; put: (text: string) => void };

export function ComposerError({ error, closest, put }: ErrorProps) {
  return (
    <div id="composer-error" class="composer-error" role="alert">
      <span>{error}</span>
      {closest.length > 0 && (
        <span class="closest-commands">
          {t("command.closest")}{" "}
          {closest.map((name) => (
            <button key={name} type="button" class="command-word" onClick={() => put(name)}>
              {name}
            </button>
          ))}
        </span>
      )}
    </div>
  );
}
