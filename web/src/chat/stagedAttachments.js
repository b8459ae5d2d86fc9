// The files staged in the composer, per conversation, until they are sent or removed. Image
// files of the page carry an object URL as preview, released whenever they leave the list.
import { ref } from 'vue'
import { browserAttachment, localAttachment, looksLikeWindowsPaths, nameClipboardFile } from './composerInput.js'
import { distinctPaths } from '../paths.js'

// deps: createObjectUrl(file), revokeObjectUrl(url), describeLocalPath(path) → LocalFileInfo
export function createStagedAttachments(deps) {
  const staged = ref(new Map())

  const listFor = (peer) => staged.value.get(peer) ?? []
  const release = (items) => items.forEach((item) => item.previewUrl && deps.revokeObjectUrl(item.previewUrl))

  function append(peer, items) {
    if (items.length > 0) staged.value.set(peer, [...listFor(peer), ...items])
  }

  function stageBrowserFiles(peer, files, now = Date.now()) {
    const named = [...files].map((file, index) => nameClipboardFile(file, index + 1, now))
    append(peer, named.map((file) => browserAttachment(file, deps.createObjectUrl)))
  }

  // Paths that cannot be described (gone, or a folder) are left out without a word.
  async function stageLocalPaths(peer, paths) {
    const list = distinctPaths(paths)
    const described = await Promise.allSettled(list.map((path) => deps.describeLocalPath(path)))
    append(peer, list.flatMap((path, i) => (described[i].status === 'fulfilled' ? [localAttachment(path, described[i].value)] : [])))
  }

  function remove(peer, ids) {
    const gone = new Set(ids)
    const list = listFor(peer)
    release(list.filter((item) => gone.has(item.id)))
    const kept = list.filter((item) => !gone.has(item.id))
    if (kept.length > 0) staged.value.set(peer, kept)
    else staged.value.delete(peer)
  }

  function clearAll() {
    for (const list of staged.value.values()) release(list)
    staged.value = new Map()
  }

  return { staged, listFor, stageBrowserFiles, stageLocalPaths, remove, clearAll }
}

// The file objects of a paste: its file list, else its items of kind file.
export function pastedFiles(clipboardData) {
  const files = [...(clipboardData?.files ?? [])]
  if (files.length > 0) return files
  return [...(clipboardData?.items ?? [])]
    .filter((item) => item.kind === 'file')
    .map((item) => item.getAsFile())
    .filter(Boolean)
}

// Whether a paste without file objects may still mean files copied in the file manager.
export function pasteMayCarryPaths(clipboardData, pastedText) {
  const types = [...(clipboardData?.types ?? [])]
  return types.includes('Files') || pastedText === '' || looksLikeWindowsPaths(pastedText)
}
