// How the page's JSON calls to the cloud wait and read: a call that hears nothing for
// CLOUD_REQUEST_TIMEOUT_MS, or whose whole answer has not come in CLOUD_ANSWER_LIMIT_MS, fails
// with its own text instead of hanging for ever, and the body of a failed answer is read only
// up to MAX_ERROR_BODY_BYTES (a gateway may answer a whole HTML page), while a successful body
// is read at its real size.

// The longest the page waits for the head of an answer, or between two pieces of its body:
// far above a healthy answer, short enough that a user still sees why nothing happened.
export const CLOUD_REQUEST_TIMEOUT_MS = 15_000
// The longest a whole answer may take, from the call to its last byte, however steadily it
// trickles. The largest answers are listings of another computer's folder: 100,000 entries
// are about 20 MB, some 80 s at 2 Mbit/s. Two minutes leave them room on a slow network and
// still end a call whose answer never ends. Transfers of files do not come through here.
export const CLOUD_ANSWER_LIMIT_MS = 120_000
// Far above any message a service writes for people; the rest of the body is not fetched.
export const MAX_ERROR_BODY_BYTES = 64 * 1024

export const TEXT_CLOUD_TIMEOUT = `服务端 ${CLOUD_REQUEST_TIMEOUT_MS / 1000} 秒内没有响应，请检查网络后重试。`
export const TEXT_CLOUD_ANSWER_TOO_SLOW = `服务端 ${CLOUD_ANSWER_LIMIT_MS / 1000} 秒内没有返回完整响应，请检查网络后重试。`

export const isSuccessStatus = (status) => status >= 200 && status <= 299

// A limit on a wait: `restart` starts it again; `expired` rejects with `text` when a wait
// runs out, and `onExpire` then runs.
function waitLimit(timeoutMs, text, onExpire) {
  let timer = null
  let expire
  const expired = new Promise((_, reject) => {
    expire = reject
  })
  // Rejections that come after the call has settled are nobody's business.
  expired.catch(() => {})
  return {
    expired,
    restart() {
      clearTimeout(timer)
      // The time-out text settles the call before the abort's own error can.
      timer = setTimeout(() => {
        expire(new Error(text))
        onExpire()
      }, timeoutMs)
    },
    stop: () => clearTimeout(timer),
  }
}

// The body as text, read piece by piece; past `limitBytes` the rest is cancelled, not read.
async function readBodyText(body, limitBytes, waitFor, onPiece) {
  if (!body) return ''
  const reader = body.getReader()
  const decoder = new TextDecoder()
  let text = ''
  let bytes = 0
  try {
    for (;;) {
      const { done, value } = await waitFor(reader.read())
      if (done) return text + decoder.decode()
      onPiece()
      const room = limitBytes - bytes
      if (value.byteLength >= room) {
        // A character cut in two at the bound is left out rather than shown as U+FFFD.
        text += decoder.decode(value.subarray(0, room), { stream: true })
        reader.cancel().catch(() => {})
        return text
      }
      bytes += value.byteLength
      text += decoder.decode(value, { stream: true })
    }
  } catch (failure) {
    reader.cancel().catch(() => {})
    throw failure
  }
}

// One call: resolves { status, ok, text } with the whole text of a successful answer and at
// most MAX_ERROR_BODY_BYTES of a failed one, or fails with the fetch's own error,
// TEXT_CLOUD_TIMEOUT or TEXT_CLOUD_ANSWER_TOO_SLOW. `fetchImpl` is the page's fetch (injected in tests).
export async function fetchCloudAnswer(fetchImpl, url, init = {}) {
  const controller = new AbortController()
  const abort = () => controller.abort()
  // Silence starts again with every piece that comes; the whole answer's limit never does.
  const silence = waitLimit(CLOUD_REQUEST_TIMEOUT_MS, TEXT_CLOUD_TIMEOUT, abort)
  const whole = waitLimit(CLOUD_ANSWER_LIMIT_MS, TEXT_CLOUD_ANSWER_TOO_SLOW, abort)
  const waitFor = (work) => Promise.race([work, silence.expired, whole.expired])
  silence.restart()
  whole.restart()
  try {
    const response = await waitFor(fetchImpl(url, { ...init, signal: controller.signal }))
    silence.restart()
    const ok = isSuccessStatus(response.status)
    const text = await readBodyText(response.body, ok ? Infinity : MAX_ERROR_BODY_BYTES, waitFor, silence.restart)
    return { status: response.status, ok, text }
  } finally {
    silence.stop()
    whole.stop()
  }
}
