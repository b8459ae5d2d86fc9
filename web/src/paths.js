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

// What comes before the last separator: the folder of a file's path; empty for a bare name.
export function folderOf(path) {
  const value = String(path ?? '')
  const end = Math.max(value.lastIndexOf('/'), value.lastIndexOf('\\'))
  return end < 0 ? '' : value.slice(0, end) || value.slice(0, 1)
}
