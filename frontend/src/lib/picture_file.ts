// An account picture the person picks: the types the account server keeps,
// and the file read as the data URL that `set_avatar` takes.
import { t } from "./i18n";

export const PICTURE_TYPES = "image/png,image/jpeg,image/webp";

export function readDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(new Error(t("account.picture_unreadable")));
    reader.readAsDataURL(file);
  });
}
