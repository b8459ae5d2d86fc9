// What the composer makes of keys, pastes and chosen files before anything is sent.
import { DEFAULT_CONTENT_TYPE } from './chatRecords.js'

const IME_KEY_CODE = 229 // the key code browsers report while an input method composes
const PENDING_ID_RANDOM_CHARS = 7

// The composer's emoji grid, in its order.
export const chatEmojis = ['😀', '😄', '😅', '😂', '🙂', '😉', '😍', '🤔', '😎', '😭', '😡', '👍', '🙏', '👏', '🎉', '❤️', '🔥', '💯', '✅', '📎', '📷', '🎬', '📄', '💰']

const PASTED_IMAGE_EXTENSIONS = {
  'image/jpeg': 'jpg',
  'image/png': 'png',
  'image/gif': 'gif',
  'image/webp': 'webp',
  'image/bmp': 'bmp',
}

// Enter alone sends; Enter that confirms an input-method candidate only ends the composition.
export function isSendKey(event) {
  if (event.key !== 'Enter') return false
  if (event.isComposing || event.keyCode === IME_KEY_CODE) return false
  return !(event.shiftKey || event.ctrlKey || event.altKey || event.metaKey)
}

// Pasted text that names files rather than being text: every line a drive path ("C:\", "C:/"),
// a network path ("\\"), an absolute path ("/") or a file address ("file://").
export function looksLikeWindowsPaths(value) {
  const lines = String(value ?? '')
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter(Boolean)
  return lines.length > 0 && lines.every((line) => /^([A-Za-z]:[\\/]|\\\\|\/|file:\/\/)/i.test(line))
}

function pastedExtension(type) {
  if (PASTED_IMAGE_EXTENSIONS[type]) return PASTED_IMAGE_EXTENSIONS[type]
  return String(type ?? '').startsWith('image/') ? 'png' : 'bin'
}

// A pasted file without a name (a screenshot) gets "粘贴附件_<ms>_<position>.<ext>".
export function nameClipboardFile(file, position, now = Date.now(), FileImpl = globalThis.File) {
  if (String(file.name ?? '').trim()) return file
  const name = `粘贴附件_${now}_${position}.${pastedExtension(file.type)}`
  return new FileImpl([file], name, { type: file.type, lastModified: now })
}

export function pendingAttachmentId(now = Date.now(), random = Math.random) {
  const suffix = random().toString(36).slice(2, 2 + PENDING_ID_RANDOM_CHARS)
  return `clipboard-${now}-${suffix}`
}

export function browserAttachment(file, createObjectUrl) {
  const contentType = file.type || DEFAULT_CONTENT_TYPE
  return {
    id: pendingAttachmentId(),
    kind: 'browser',
    name: file.name,
    size: file.size,
    contentType,
    file,
    previewUrl: contentType.startsWith('image/') ? createObjectUrl(file) : '',
  }
}

export function localAttachment(path, info) {
  return {
    id: pendingAttachmentId(),
    kind: 'local',
    name: String(info?.name ?? ''),
    size: Number(info?.size) || 0,
    contentType: info?.contentType || DEFAULT_CONTENT_TYPE,
    path,
  }
}
