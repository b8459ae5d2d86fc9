// Local paths of the chat's files. Names come from the service and from what the user types,
// so every join drops empty, "." and ".." parts: nothing lands outside the chosen folder.

export const FALLBACK_FILE_NAME = 'chat-file.bin'
export const FALLBACK_ATTACHMENT_FOLDER = 'attachment'
const MAX_FOLDER_NAME = 80 // well under any file system's name limit
// The longest name of one folder entry, in bytes of UTF-8 (NAME_MAX on Linux): 85 Chinese
// characters. The native side fits its partial files' longer names on its own.
const MAX_FILE_NAME_BYTES = 255

const two = (n) => String(n).padStart(2, '0')

export function pathParts(value) {
  return String(value ?? '').split(/[\\/]/).filter((part) => part !== '' && part !== '.' && part !== '..')
}

// folder + "/" + the safe parts of each name; the folder's trailing separators removed.
export function joinChatPath(folder, ...names) {
  const base = String(folder ?? '').replace(/[\\/]+$/, '')
  const parts = names.flatMap(pathParts)
  if (parts.length === 0) return base
  return base ? `${base}/${parts.join('/')}` : parts.join('/')
}

export function pathBaseName(path) {
  const parts = String(path ?? '').split(/[\\/]/).filter(Boolean)
  return parts.at(-1) ?? String(path ?? '')
}

const utf8Bytes = (text) => new TextEncoder().encode(text).length

// The longest start of `text` whose UTF-8 takes at most `budget` bytes, in whole characters.
function takeBytes(text, budget) {
  let out = ''
  let used = 0
  for (const char of text) {
    used += utf8Bytes(char)
    if (used > budget) break
    out += char
  }
  return out
}

// The name cut as the native side cuts received names, so that the path the page asks for is
// the path of the saved file: the stem loses characters from its end and the extension stays;
// a name whose extension leaves no room for a stem is cut at its end.
export function fitFileName(name, maxBytes = MAX_FILE_NAME_BYTES) {
  if (utf8Bytes(name) <= maxBytes) return name
  const dot = name.lastIndexOf('.')
  const extension = dot > 0 ? name.slice(dot) : ''
  const room = maxBytes - utf8Bytes(extension)
  const stem = room > 0 ? takeBytes(name.slice(0, dot > 0 ? dot : name.length), room) : ''
  return stem ? stem + extension : takeBytes(name, maxBytes)
}

// The last usable part of an attachment's name, fitted to one folder entry.
export function attachmentFileName(attachment) {
  return fitFileName(pathParts(attachment?.name).at(-1) ?? FALLBACK_FILE_NAME)
}

// Each attachment keeps its file in a folder of its own, named from its id, so two files of
// the same name never share a cache entry or a partial download.
export function attachmentFolderName(attachment) {
  const safe = String(attachment?.id ?? '').replace(/[^A-Za-z0-9_-]/g, '_').slice(0, MAX_FOLDER_NAME)
  return /[A-Za-z0-9]/.test(safe) ? safe : FALLBACK_ATTACHMENT_FOLDER
}

// "聊天文本-YYYYMMDD-HHMMSS.txt" from the message's time in local time (now when it has none).
export function chatTextFileName(message, now = Date.now()) {
  const parsed = Date.parse(String(message?.createdAt ?? ''))
  const date = new Date(message?.createdAt && !Number.isNaN(parsed) ? parsed : now)
  const day = `${date.getFullYear()}${two(date.getMonth() + 1)}${two(date.getDate())}`
  const time = `${two(date.getHours())}${two(date.getMinutes())}${two(date.getSeconds())}`
  return `聊天文本-${day}-${time}.txt`
}
