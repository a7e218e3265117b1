// The line under the message box: the mode and the model in use.
import { useEffect, useState } from "preact/hooks";
import { t } from "../../lib/i18n";
import { currentStatus, onStatus } from "../../lib/status";

export function StatusLine() {
  const [status, setStatus] = useState(currentStatus());
  useEffect(() => {
    const stop = onStatus(() => setStatus(currentStatus()));
    // A status that came before this line listened.
    setStatus(currentStatus());
    return stop;
  }, []);
  // A model nobody chose is the provider's built-in default, which the
  // provider may not even list: only the provider is named until one is.
  const chosen = status?.model_chosen ? status.model : null;
  const model = status?.provider_label ? [status.provider_label, chosen].filter(Boolean).join(" · ") : "";
  return (
    <footer class="status-line">
      <span class="status-item">{status ? t(status.multitask ? "mode.multi" : "mode.single") : ""}</span>
      <span class="status-item status-model">{model}</span>
    </footer>
  );
}
