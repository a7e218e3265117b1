// The number fields of the settings cards.

// A number from a field, rounded and held to its range.
export function held(value: number, low: number, high: number): number {
  if (!Number.isFinite(value)) return low;
  return Math.min(high, Math.max(low, Math.round(value)));
}

// The number typed into the field an event came from.
export const fieldNumber = (e: Event) => Number((e.target as HTMLInputElement).value);
