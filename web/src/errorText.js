// Every failure is shown as the error object's message when it is one, else as its text
// (command failures arrive as the native side's bare text).
export function errorText(error) {
  if (error instanceof Error) return error.message
  return String(error ?? '')
}
