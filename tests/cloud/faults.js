// Switches that make one REST path of the test cloud behave as a broken cloud does: take the
// request and never answer, answer a byte at a time and never finish, or refuse it with a
// huge error page. A switch holds until reset.

const MiB = 1024 * 1024
export const HUGE_ERROR_BYTES = 10 * MiB
const PAGE_START = '<!doctype html><html><head><title>Server Error</title></head><body>'
const FILLER = '<p>upstream gateway error</p>\n'

// An HTML error page of exactly `bytes` bytes, as a gateway in front of the service may send.
export function hugeErrorPage(bytes = HUGE_ERROR_BYTES) {
  const filler = FILLER.repeat(Math.ceil(bytes / FILLER.length))
  return Buffer.from((PAGE_START + filler).slice(0, bytes), 'utf8')
}

// corsHeaders: what every answer of the test cloud carries, so the page may read it.
export function createFaultsService({ corsHeaders = {} } = {}) {
  const faults = new Map()
  const held = new Set()
  const hits = []

  return {
    // Every request a switch took, in order: { method, path, at } (at: its arrival, Date.now()).
    hits,
    // Requests of `method` `path` are read and then never answered.
    neverAnswer(method, path) {
      faults.set(`${method} ${path}`, { kind: 'silent' })
    },
    // Requests of `method` `path` get a 200 head at once and then one byte of JSON white space
    // every `everyMs`, never the end.
    trickle(method, path, { everyMs }) {
      faults.set(`${method} ${path}`, { kind: 'trickle', everyMs })
    },
    // Requests of `method` `path` get `status` with an HTML page of `bytes` bytes.
    hugeError(method, path, { status = 500, bytes = HUGE_ERROR_BYTES } = {}) {
      faults.set(`${method} ${path}`, { kind: 'huge', status, page: hugeErrorPage(bytes) })
    },
    // Answers the request when a switch covers it; true when it did (or holds it unanswered).
    handle(entry, response) {
      const fault = faults.get(`${entry.method} ${entry.path}`)
      if (!fault) return false
      hits.push({ method: entry.method, path: entry.path, at: Date.now() })
      // A client that stops reading part-way closes the connection: not a fault of the cloud.
      response.on('error', () => {})
      if (fault.kind === 'silent' || fault.kind === 'trickle') {
        held.add(response)
        let timer = null
        if (fault.kind === 'trickle') {
          response.writeHead(200, { ...corsHeaders, 'Content-Type': 'application/json; charset=utf-8' })
          response.flushHeaders()
          timer = setInterval(() => response.write(' '), fault.everyMs)
        }
        response.on('close', () => {
          clearInterval(timer)
          held.delete(response)
        })
        return true
      }
      response.writeHead(fault.status, {
        ...corsHeaders,
        'Content-Type': 'text/html; charset=utf-8',
        'Content-Length': fault.page.length,
      })
      response.end(fault.page)
      return true
    },
    // Requests held unanswered right now.
    heldCount: () => held.size,
    reset() {
      faults.clear()
      hits.length = 0
      for (const response of held) response.destroy()
      held.clear()
    },
  }
}
