// Local paths of the chat's files. Names come from the service and from what the user types,
// so every join drops empty, "." and ".." parts: nothing lands outside the chosen folder.

export const FALLBACK_FILE_NAME = 'chat-file.bin'
export const FALLBACK_ATTACHMENT_FOLDER = 'attachment'
const MAX_FOLDER_NAME = 80 // well under any file system's name limit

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

// The last usable part of an attachment's name.
export function attachmentFileName(attachment) {
  return pathParts(attachment?.name).at(-1) ?? FALLBACK_FILE_NAME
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
