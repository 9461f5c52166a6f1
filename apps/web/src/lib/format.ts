// Texts of figures shared by the views.

// "$" and the value with two decimals; a loss reads $-12.30.
export const dollars = (value: number): string => `$${value.toFixed(2)}`;

// The locale's grouping, at most three decimals.
export const localeNumber = (value: number): string => value.toLocaleString();

// A local time of day, 24-hour, two-digit hours and minutes.
export function localTime(time: Date, locale?: string, timeZoneName?: "short"): string {
  return time.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit", hourCycle: "h23", timeZoneName });
}

export const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

export const num = (value: unknown): number => (isNumber(value) ? value : 0);
