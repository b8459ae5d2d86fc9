// Paths as the page meets them, from this computer, other computers and the cloud: the
// Windows separator "\" and the POSIX one "/" both split.

// The named segments, empty ones dropped.
export function pathSegments(path) {
  return String(path ?? '').split(/[\\/]/).filter(Boolean)
}

// What follows the last separator: empty when the path ends with one.
export function baseName(path) {
  return String(path ?? '').split(/[\\/]/).at(-1)
}
