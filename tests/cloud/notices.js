// The test cloud's content endpoint: system messages and the pop-up notice that the page polls
// without sign-in. A test scripts the content, or makes the endpoint fail.

const BOOTSTRAP = 'GET /api/app/content/bootstrap'

export function createNoticesService() {
  let content = { systemMessages: [], popupNotice: null }
  let failure = null

  return {
    handle(entry) {
      if (`${entry.method} ${entry.path}` !== BOOTSTRAP) return undefined
      if (failure) return failure
      return { body: { ok: true, ...content } }
    },
    // What the next polls answer: { systemMessages, popupNotice }.
    setContent(next) {
      content = { systemMessages: [], popupNotice: null, ...next }
      failure = null
    },
    // Every poll fails: with the service's refusal (status 200, ok false) or a bare status.
    fail({ status = 500, message } = {}) {
      failure = message === undefined ? { status, body: '' } : { status, body: { ok: false, message } }
    },
    reset() {
      content = { systemMessages: [], popupNotice: null }
      failure = null
    },
  }
}
