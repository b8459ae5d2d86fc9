// A value from outside (the cloud, the native side, a stored state) as text: null and
// undefined are the empty text, anything else its String form.
export function text(value) {
  return value == null ? '' : String(value)
}
