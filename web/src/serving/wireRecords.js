// The shapes in which this computer's folders and files travel to and from the cloud.

// A number a cloud message gives, such as a size or an offset: 0 when missing or no number.
export function numberOrZero(value) {
  const n = Number(value)
  return Number.isFinite(n) ? n : 0
}

// An authorised folder as a visitor sees it.
export function remoteRoot(root) {
  return { id: root?.id, name: root?.name, pathHint: root?.path }
}

// A listing entry as a visitor sees it: its relative path doubles as its id.
export function remoteEntry(entry) {
  return {
    id: entry?.relative_path,
    relativePath: entry?.relative_path,
    name: entry?.name,
    kind: entry?.kind,
    size: entry?.size,
    modifiedAt: entry?.modified_at ?? null,
  }
}

// A described file as a visitor sees it: an entry that also tells its content type.
export function remoteFileEntry(record) {
  return { ...remoteEntry(record), contentType: record?.content_type }
}
