// The requests the person sent in this window, oldest first, so a box that
// offers them back can step through them with the arrow keys.
const MAX_KEPT = 100;
let requests: string[] = [];

export function noteRequest(text: string): void {
  const trimmed = text.trim();
  if (!trimmed) return;
  requests = [...requests.filter((r) => r !== trimmed), trimmed].slice(-MAX_KEPT);
}

export function earlierRequests(): readonly string[] {
  return requests;
}

// The next position when stepping with the arrow keys: `at` is the shown
// request's index, `count` (one past the newest) when the box holds the
// person's own text. Up goes back, down forward; none when there is no step.
export function stepRequest(at: number, count: number, key: "ArrowUp" | "ArrowDown"): number | null {
  const next = key === "ArrowUp" ? at - 1 : at + 1;
  return next < 0 || next > count ? null : next;
}
