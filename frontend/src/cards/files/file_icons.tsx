// Line icons of the explorer and the composer's files, drawn like the
// composer's own buttons: no emoji font is needed to see them.
const line = {
  fill: "none",
  stroke: "currentColor",
  "stroke-width": 1.5,
  "stroke-linejoin": "round" as const,
  "stroke-linecap": "round" as const,
};

export function FolderIcon() {
  return (
    <svg class="file-icon" viewBox="0 0 20 20" width="16" height="16" aria-hidden="true">
      <path
        d="M2.5 5.5A1.5 1.5 0 0 1 4 4h3.5l1.5 2h7A1.5 1.5 0 0 1 17.5 7.5v7A1.5 1.5 0 0 1 16 16H4a1.5 1.5 0 0 1-1.5-1.5z"
        {...line}
      />
    </svg>
  );
}

export function FileIcon() {
  return (
    <svg class="file-icon" viewBox="0 0 20 20" width="16" height="16" aria-hidden="true">
      <path d="M5 2.5h6.5L15.5 6.5v10a1 1 0 0 1-1 1h-9.5a1 1 0 0 1-1-1v-13a1 1 0 0 1 1-1z M11.5 2.5v4h4" {...line} />
    </svg>
  );
}

export function ClipIcon() {
  return (
    <svg viewBox="0 0 20 20" width="18" height="18" aria-hidden="true">
      <path
        d="M14.5 9.5l-5.3 5.3a3.2 3.2 0 0 1-4.5-4.5l6-6a2.1 2.1 0 0 1 3 3l-6 6a1 1 0 0 1-1.5-1.5l5.3-5.3"
        {...line}
      />
    </svg>
  );
}
