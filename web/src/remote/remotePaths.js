// Path and text routines of remote browsing and saves. Remote paths travel in the wire form:
// segments joined with "\". Paths on this computer are joined with "/".
import { baseName, pathSegments } from '../paths.js'

export const RELAY_SIZE_LIMIT = 10 * 1024 * 1024 * 1024 // the largest file the relay carries
export const DIALOG_ANSWER_SHOWN_CHARS = 120 // an odd dialog answer is shown cut to this
const REMOTE_SEPARATOR = '\\'
const LOCAL_SEPARATOR = '/'
const CANCEL_MARKS = ['操作已取消', '传输已取消', '取消保存']
const NO_DIALOG_ANSWER = ['', 'null', 'undefined', '[]']

// The path that `goRemoteParent` lists: the last segment dropped.
export function remoteParentPath(path) {
  return pathSegments(path).slice(0, -1).join(REMOTE_SEPARATOR)
}

// The path a breadcrumb lists: crumb 0 is the folder's top level.
export function remoteCrumbPath(path, index) {
  return pathSegments(path).slice(0, index).join(REMOTE_SEPARATOR)
}

export function fileExtension(path) {
  const name = baseName(path)
  const dot = name.lastIndexOf('.')
  return dot > 0 ? name.slice(dot).toLowerCase() : ''
}

// The chosen save path keeps the remote file's extension unless the user typed another one.
export function ensureExtension(path, remoteName) {
  const name = baseName(path)
  const extension = fileExtension(remoteName)
  if (!name || !extension || name.toLowerCase().endsWith(extension)) return path
  if (name.endsWith('.')) return path.slice(0, -1) + extension
  if (name.includes('.')) return path
  return path + extension
}

// A remote name becomes one local file name only when it cannot name anything else: no
// separator, no drive mark, not a step up or the folder itself.
export const BAD_REMOTE_NAME_TEXT = '远程文件名不能作为本地文件名：'
export function isPlainFileName(name) {
  const text = String(name ?? '')
  return text !== '' && text !== '.' && text !== '..' && !/[\\/:]/.test(text)
}

// Folder and name joined with "/". A folder made only of separators is the file system's root.
export function joinLocalPath(folder, name) {
  const trimmedFolder = String(folder ?? '').replace(/[\\/]+$/, '')
  const trimmedName = String(name ?? '').replace(/^[\\/]+/, '')
  const atRoot = trimmedFolder === '' && /^[\\/]+$/.test(String(folder ?? ''))
  if (atRoot) return LOCAL_SEPARATOR + trimmedName
  if (trimmedFolder && trimmedName) return trimmedFolder + LOCAL_SEPARATOR + trimmedName
  return trimmedFolder || trimmedName
}

// Two IPv4 addresses on one /24, compared as text.
export function isSameLan(a, b) {
  const left = String(a ?? '').split('.')
  const right = String(b ?? '').split('.')
  if (left.length !== 4 || right.length !== 4) return false
  return left.slice(0, 3).every((part, i) => part === right[i])
}

export function describeDialogResult(answer) {
  if (answer === undefined) return 'undefined'
  try {
    return JSON.stringify(answer) ?? String(answer)
  } catch {
    return String(answer)
  }
}

// A dialog answer that names no path: '' when it means "cancelled", else the text to show.
export function unusableDialogAnswer(raw) {
  if (NO_DIALOG_ANSWER.includes(raw)) return ''
  return raw.length > DIALOG_ANSWER_SHOWN_CHARS ? `${raw.slice(0, DIALOG_ANSWER_SHOWN_CHARS)}…` : raw
}

export function isCancellationError(message) {
  const text = String(message ?? '')
  return CANCEL_MARKS.some((mark) => text.includes(mark))
}

// An upload address fit for the console: a "token=" query value and the token of a LAN
// endpoint are written as "***".
export function hideUploadToken(url) {
  return String(url ?? '')
    .replace(/([?&]token=)[^&#]*/gi, '$1***')
    .replace(/(\/lan-transfer\/)[^/?#]+/, '$1***')
}

// Addresses handed out by the cloud or a peer reach the native transfers only as http(s).
export const BAD_TRANSFER_URL_TEXT = '服务端返回的传输地址无效：'
export function isHttpUrl(url) {
  return /^https?:\/\/[^/?#]/i.test(String(url ?? ''))
}
