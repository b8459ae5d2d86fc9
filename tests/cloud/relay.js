// The test cloud's relay: the URLs the cloud hands out for a file's bytes. A sink takes the
// bytes this computer uploads for a visitor (the POST of a client upload, possibly from an
// offset); a source serves the bytes a visitor uploads into this computer (GET, honouring a
// "bytes=N-" Range), and can cut its first answer short to exercise a resume. Bodies are
// handled as raw bytes, never as text.

import { readRequestBytes } from './request_body.js'
import { rangedAnswer } from './byte_range.js'

export const RELAY_PREFIX = '/relay/'
const MAX_SINK_BYTES = 64 * 1024 * 1024 // far above any test file; stops a runaway upload

function contentRangeStart(header) {
  const match = /^bytes (\d+)-\d+\/\d+$/.exec(header ?? '')
  return match ? Number(match[1]) : 0
}

export function createRelayService() {
  const sinks = new Map()
  const sources = new Map()
  let uploadBytesPerSecond = 0

  async function receive(request, response, sink) {
    const body = await readRequestBytes(request, MAX_SINK_BYTES, 'relay upload', { bytesPerSecond: uploadBytesPerSecond })
    const start = contentRangeStart(request.headers['content-range'])
    sink.uploads.push({
      headers: request.headers,
      start,
      length: body.length,
    })
    const before = sink.bytes.subarray(0, Math.min(start, sink.bytes.length))
    sink.bytes = Buffer.concat([before, Buffer.alloc(Math.max(start - before.length, 0)), body])
    response.writeHead(200, { 'Content-Type': 'application/json', Connection: 'close' })
    response.end(JSON.stringify({ ok: true }))
  }

  function serve(request, response, source) {
    source.requests.push({ range: request.headers.range ?? null, authorization: request.headers.authorization ?? null })
    const { status, body, headers } = rangedAnswer(request.headers.range, source.bytes)
    response.writeHead(status, { 'Content-Type': 'application/octet-stream', ...headers, Connection: 'close' })
    if (source.cutAfter !== undefined && body.length > source.cutAfter) {
      // Promise the whole body, send a part, then drop the connection as a lost network does.
      const part = body.subarray(0, source.cutAfter)
      source.cutAfter = undefined
      response.write(part, () => setTimeout(() => request.socket.destroy(), 50))
      return
    }
    response.end(body)
  }

  return {
    // An address on this cloud whose POSTs collect the uploaded bytes under `id`.
    sinkPath(id) {
      sinks.set(id, { bytes: Buffer.alloc(0), uploads: [] })
      return `${RELAY_PREFIX}sink/${encodeURIComponent(id)}`
    },
    sink: (id) => sinks.get(id),
    // Sinks take the bytes no faster than this (0: as fast as they come).
    throttleUploads(bytesPerSecond) {
      uploadBytesPerSecond = bytesPerSecond
    },

    // An address that serves `bytes`; with `cutAfter`, the first answer stops after that
    // many bytes and the connection drops.
    sourcePath(id, bytes, { cutAfter } = {}) {
      sources.set(id, { bytes: Buffer.from(bytes), cutAfter, requests: [] })
      return `${RELAY_PREFIX}source/${encodeURIComponent(id)}`
    },
    source: (id) => sources.get(id),

    // Takes the request when it is one of the relay's; answers whether it did.
    handle(request, response) {
      const url = new URL(request.url, 'http://cloud')
      if (!url.pathname.startsWith(RELAY_PREFIX)) return false
      const [kind, rawId] = url.pathname.slice(RELAY_PREFIX.length).split('/')
      const id = decodeURIComponent(rawId ?? '')
      if (kind === 'sink' && request.method === 'POST' && sinks.has(id)) {
        receive(request, response, sinks.get(id)).catch(() => response.destroy())
      } else if (kind === 'source' && request.method === 'GET' && sources.has(id)) {
        serve(request, response, sources.get(id))
      } else {
        response.writeHead(404, { 'Content-Type': 'application/json', Connection: 'close' })
        response.end(JSON.stringify({ message: `no relay ${kind} ${id}` }))
      }
      return true
    },

    reset() {
      sinks.clear()
      sources.clear()
      uploadBytesPerSecond = 0
    },
  }
}
