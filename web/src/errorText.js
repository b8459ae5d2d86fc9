// What a person can read in a toast or a log line; a longer text (a cloud's whole error page,
// a tool's output) is cut there with "…".
export const MAX_SHOWN_ERROR_CHARS = 200

// A failure's text as the page shows it: cut after MAX_SHOWN_ERROR_CHARS with "…". A text no
// longer than a cut one is shown whole, so a text cut where it was made passes unchanged.
export function shownErrorText(text) {
  const whole = String(text ?? '')
  if (whole.length <= MAX_SHOWN_ERROR_CHARS + 1) return whole
  // A pair of UTF-16 halves (an emoji) is not split at the cut.
  const end = /[\uD800-\uDBFF]/.test(whole[MAX_SHOWN_ERROR_CHARS - 1]) ? MAX_SHOWN_ERROR_CHARS - 1 : MAX_SHOWN_ERROR_CHARS
  return `${whole.slice(0, end)}…`
}

// Every failure is shown as the error object's message when it is one, else as its text
// (command failures arrive as the native side's bare text), cut to a readable length.
export function errorText(error) {
  return shownErrorText(error instanceof Error ? error.message : String(error ?? ''))
}
