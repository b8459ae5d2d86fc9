// Paths as the page meets them, from this computer, other computers and the cloud: the
// Windows separator "\" and the POSIX one "/" both split.
import { text } from './valueText.js'

// The named segments, empty ones dropped.
export function pathSegments(path) {
  return String(path ?? '').split(/[\\/]/).filter(Boolean)
}

// A list of paths as trimmed texts, blanks and repeats removed, first occurrence kept;
// anything but a list gives none.
export function distinctPaths(paths) {
  const seen = new Set()
  for (const path of Array.isArray(paths) ? paths : []) {
    const trimmed = text(path).trim()
    if (trimmed) seen.add(trimmed)
  }
  return [...seen]
}

// What follows the last separator: empty when the path ends with one.
export function baseName(path) {
  return String(path ?? '').split(/[\\/]/).at(-1)
}

// Windows names folders with the extended-length prefix; it is never shown.
const EXTENDED_PATH_PREFIX = '\\\\?\\'
export function stripExtendedPrefix(path) {
  const value = String(path ?? '')
  return value.startsWith(EXTENDED_PATH_PREFIX) ? value.slice(EXTENDED_PATH_PREFIX.length) : value
}
