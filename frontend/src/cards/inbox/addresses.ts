// The checks of the addresses the send cards take, and the mailto address
// the e-mail card hands to the mail program when the server sends no mail.

// An address to send an app to: no spaces, one at sign and a dot after it,
// at most 200 characters once trimmed.
export function looksLikeAddress(text: string): boolean {
  const address = text.trim();
  if (address.length === 0 || address.length > 200 || /\s/.test(address)) return false;
  const at = address.indexOf("@");
  if (at <= 0 || at !== address.lastIndexOf("@")) return false;
  const dot = address.indexOf(".", at + 2);
  return dot > at + 1 && dot < address.length - 1;
}

// The "To" field's addresses: split at commas, semicolons and white space,
// empty pieces dropped.
export function splitAddresses(text: string): string[] {
  return text.split(/[,;\s]+/).filter((piece) => piece !== "");
}

const crlf = (text: string) => text.replace(/\r\n|\r|\n/g, "\r\n");

// "mailto:" with the recipients (each encoded, its at sign kept) joined by
// ",", then the encoded subject and body with line breaks as CR LF.
export function mailtoAddress(to: string, subject: string, body: string): string {
  const recipients = splitAddresses(to)
    .map((address) => encodeURIComponent(address).replace("%40", "@"))
    .join(",");
  return (
    `mailto:${recipients}?subject=${encodeURIComponent(crlf(subject))}` + `&body=${encodeURIComponent(crlf(body))}`
  );
}
