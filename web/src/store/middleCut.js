// Shortening a path inside a text that has too little room, as the toast does.

export const CUT_MARK = '…'

// `text` with only `kept` of its characters, around a mark in its middle. A path says the
// most by its end (the folder or file itself), so the end keeps two thirds; a character
// outside the basic plane (an emoji) is never split.
export function cutInMiddle(text, kept) {
  const chars = Array.from(String(text ?? ''))
  const keep = Math.max(0, Math.floor(kept))
  if (keep >= chars.length) return chars.join('')
  const head = Math.floor(keep / 3)
  return chars.slice(0, head).join('') + CUT_MARK + chars.slice(chars.length - (keep - head)).join('')
}

// The text as it fits: whole when `fits` says so; else with `path`, a part of it, cut in its
// middle no more than needed (down to the mark alone). `fits` (candidate → promise of a
// boolean) measures a candidate where it will be shown.
export async function fitPath(text, path, fits) {
  const at = path ? text.indexOf(path) : -1
  if (at < 0 || (await fits(text))) return text
  const withCut = (kept) => text.slice(0, at) + cutInMiddle(path, kept) + text.slice(at + path.length)
  let low = 0
  let high = Array.from(path).length - 1
  while (low < high) {
    const middle = Math.ceil((low + high) / 2)
    if (await fits(withCut(middle))) low = middle
    else high = middle - 1
  }
  return withCut(low)
}
