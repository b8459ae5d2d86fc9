// A native dialog can open on another screen or be swallowed by the system; after this
// long the caller stops waiting and tells the user. The dialog itself stays open.
export const DIALOG_TIMEOUT_SECONDS = 60
const DIALOG_TIMEOUT_MS = DIALOG_TIMEOUT_SECONDS * 1000

export function withDialogTimeout(pending, name) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      reject(new Error(`${name}超过 ${DIALOG_TIMEOUT_SECONDS} 秒没有返回，可能弹在了其它屏幕、或被系统拦截`))
    }, DIALOG_TIMEOUT_MS)
    Promise.resolve(pending).then(
      (answer) => {
        clearTimeout(timer)
        resolve(answer)
      },
      (error) => {
        clearTimeout(timer)
        reject(error)
      },
    )
  })
}

function nonBlankText(value) {
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : ''
}

const PATH_MEMBERS = ['path', 'url', 'filePath', '0']

// The chosen path of a dialog's answer, whichever shape the answer has; '' when none.
export function pickDialogPath(answer) {
  if (typeof answer === 'string') return answer.trim()
  const candidates = Array.isArray(answer)
    ? answer
    : answer && typeof answer === 'object'
      ? PATH_MEMBERS.map((key) => answer[key])
      : []
  for (const candidate of candidates) {
    const text = nonBlankText(candidate)
    if (text) return text
  }
  return ''
}
