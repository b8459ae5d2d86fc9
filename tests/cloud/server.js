// A stand-in for the cloud service on 127.0.0.1: REST answers seeded by each test or given by
// the services (accounts in auth.js, the desktop socket's cloud side in desktop.js), the
// desktop and chat WebSockets, and a log of every request, connection and socket message.
import http from 'node:http'
import { EventEmitter } from 'node:events'
import { requireWebModule } from '../web_modules.js'
import { createAuthService } from './auth.js'
import { createDesktopService } from './desktop.js'
import { createRelayService } from './relay.js'
import { createNoticesService } from './notices.js'
import { createSupportService } from './support.js'
import { createReleasesService } from './releases.js'
import { createRemoteService } from './remote.js'
import { createVisitorsService } from './visitors.js'
import { createChatService } from './chat.js'
import { createFaultsService } from './faults.js'
import { listenOnLoopback } from './listen_on_loopback.js'
import { readRequestBytes } from './request_body.js'

const { WebSocketServer } = requireWebModule('ws')

export const SOCKET_PATHS = { desktop: '/ws/palomir/desktop', chat: '/ws/palomir/chat' }
const MAX_BODY_BYTES = 16 * 1024 * 1024 // far above any JSON the page sends; stops a runaway test
const DEFAULT_WAIT_MS = 5000

const CORS_HEADERS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Headers': '*',
  'Access-Control-Allow-Methods': 'GET, POST, PUT, DELETE, OPTIONS',
}

function parseJson(text) {
  try {
    return JSON.parse(text)
  } catch {
    return undefined
  }
}

// A reply is { status = 200, body, headers } where a body that is not a string goes out as
// JSON; or a function of the logged request that returns such a record.
function sendReply(response, reply) {
  const status = reply.status ?? 200
  const isText = typeof reply.body === 'string' || Buffer.isBuffer(reply.body)
  const body = reply.body === undefined ? '' : isText ? reply.body : JSON.stringify(reply.body)
  const headers = { ...CORS_HEADERS, ...reply.headers }
  if (!isText && reply.body !== undefined) headers['Content-Type'] ??= 'application/json'
  response.writeHead(status, headers)
  response.end(body)
}

// listenPort: 0 picks a free one; the real program's test page is built for a fixed one.
export async function startCloud({ listenPort = 0 } = {}) {
  const events = new EventEmitter()
  const log = []
  const replies = new Map()
  const sockets = { desktop: new Set(), chat: new Set() }
  const auth = createAuthService()
  const visitors = createVisitorsService({ send: (message) => desktop.send(message) })
  const desktop = createDesktopService({ handlePageMessage: visitors.handle })
  const relay = createRelayService()
  const notices = createNoticesService()
  const support = createSupportService()
  const releases = createReleasesService()
  const remote = createRemoteService(relay)
  const chat = createChatService()
  const faults = createFaultsService({ corsHeaders: CORS_HEADERS })

  // Every entry carries the time it was logged (`at`, milliseconds).
  function record(entry) {
    entry.at = Date.now()
    log.push(entry)
    events.emit('entry', entry)
  }

  const server = http.createServer(async (request, response) => {
    if (request.method === 'OPTIONS') {
      // A wildcard does not cover Authorization, so the asked-for headers are named back.
      const asked = request.headers['access-control-request-headers']
      response.writeHead(204, { ...CORS_HEADERS, ...(asked && { 'Access-Control-Allow-Headers': asked }) })
      response.end()
      return
    }
    // Relay bodies are file bytes: they are taken raw, before any reading as text.
    if (relay.handle(request, response) || remote.handleRaw(request, response) || chat.handleRaw(request, response)) return
    const url = new URL(request.url, 'http://cloud')
    const text = (await readRequestBytes(request, MAX_BODY_BYTES, 'request body')).toString('utf8')
    const entry = {
      kind: 'request',
      method: request.method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      rawQuery: url.search.slice(1),
      headers: request.headers,
      bodyText: text,
      body: parseJson(text),
    }
    record(entry)
    // A client that gives up on a request before its answer is logged as "abandoned".
    response.on('close', () => {
      if (!response.writableEnded) record({ kind: 'abandoned', method: request.method, path: url.pathname })
    })
    if (faults.handle(entry, response)) return
    const reply =
      replies.get(`${request.method} ${url.pathname}`) ?? auth.handle(entry) ?? remote.handle(entry) ?? chat.handle(entry)
      ?? notices.handle(entry) ?? support.handle(entry) ?? releases.handle(entry)
    if (!reply) {
      sendReply(response, { status: 404, body: { message: `no seeded reply for ${request.method} ${url.pathname}` } })
      return
    }
    sendReply(response, typeof reply === 'function' ? await reply(entry) : reply)
  })

  const socketServer = new WebSocketServer({ noServer: true })
  server.on('upgrade', (request, socket, head) => {
    const url = new URL(request.url, 'http://cloud')
    const kind = Object.keys(SOCKET_PATHS).find((key) => SOCKET_PATHS[key] === url.pathname)
    if (!kind || (kind === 'desktop' && desktop.refusesConnections)) {
      socket.destroy()
      return
    }
    socketServer.handleUpgrade(request, socket, head, (ws) => {
      sockets[kind].add(ws)
      const query = Object.fromEntries(url.searchParams)
      record({ kind: 'connect', socket: kind, query })
      if (kind === 'desktop') desktop.attach(ws, query, socket)
      if (kind === 'chat') chat.attach(ws, query)
      ws.on('message', (data) => {
        const textMessage = data.toString('utf8')
        record({ kind: 'message', socket: kind, text: textMessage, message: parseJson(textMessage) })
      })
      ws.on('close', (code, reason) => {
        sockets[kind].delete(ws)
        record({ kind: 'close', socket: kind, code, reason: reason.toString('utf8') })
      })
    })
  })

  const port = await listenOnLoopback(server, listenPort)

  return {
    origin: `http://127.0.0.1:${port}`,
    port,
    log,
    auth,
    desktop,
    // Bind requests pushed as a phone would, the visitor table and its failure switches.
    visitors,
    // Relay addresses for file bytes (relay.js): sinks for uploads, sources for downloads.
    relay,
    notices,
    support,
    releases,
    // Other computers of the account and those that granted it access (remote.js).
    remote,
    // The device chat (chat.js): peers played by the test, messages, attachments, pushes.
    chat,
    // Paths that never answer or answer a huge error page (faults.js).
    faults,
    // Forgets the seeded replies and the log and drops every socket: the next test seeds anew.
    reset() {
      auth.reset()
      desktop.reset()
      visitors.reset()
      relay.reset()
      notices.reset()
      support.reset()
      releases.reset()
      remote.reset()
      chat.reset()
      faults.reset()
      replies.clear()
      log.length = 0
      for (const set of Object.values(sockets)) for (const ws of set) ws.terminate()
    },
    // Seeds the answer of one method and path for this test.
    reply(method, path, answer) {
      replies.set(`${method} ${path}`, answer)
    },
    requests(method, path) {
      return log.filter((e) => e.kind === 'request' && e.method === method && e.path === path)
    },
    // Sends a JSON message to every open socket of that kind ("desktop" or "chat").
    send(kind, message) {
      for (const ws of sockets[kind]) ws.send(JSON.stringify(message))
    },
    disconnect(kind, code = 1000, reason = '') {
      for (const ws of sockets[kind]) ws.close(code, reason)
    },
    // Resolves with the first log entry (already logged or still to come) that matches.
    waitFor(matches, timeoutMs = DEFAULT_WAIT_MS) {
      const found = log.find(matches)
      if (found) return Promise.resolve(found)
      return new Promise((resolve, reject) => {
        const onEntry = (entry) => {
          if (!matches(entry)) return
          clearTimeout(timer)
          events.off('entry', onEntry)
          resolve(entry)
        }
        const timer = setTimeout(() => {
          events.off('entry', onEntry)
          reject(new Error(`cloud: no matching entry within ${timeoutMs} ms`))
        }, timeoutMs)
        events.on('entry', onEntry)
      })
    },
    async close() {
      for (const set of Object.values(sockets)) for (const ws of set) ws.terminate()
      socketServer.close()
      server.closeAllConnections()
      await new Promise((resolve) => server.close(resolve))
    },
  }
}
