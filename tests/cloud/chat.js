// The test cloud's device chat: conversations and messages under /api/palomir/chat/ with
// sequence numbers and read marks, attachments (multipart upload, download with Range), and
// the chat socket with its pushes. The peers (phones, other computers) are played by the
// test through the actions below. Every path can be made to fail from a test.

import { readRequestBytes } from './request_body.js'
import { rangedAnswer } from './byte_range.js'

export const CHAT_PREFIX = '/api/palomir/chat'
export const ATTACHMENT_FILES_PREFIX = '/chat-files/'
const CLOSE_ANOTHER_DESKTOP = 4001
const SOCKET_OPEN = 1
const MAX_ATTACHMENT_BYTES = 64 * 1024 * 1024 // far above any test file; stops a runaway upload
const DEFAULT_MESSAGE_LIMIT = 60

// The one file part of a multipart/form-data body: { field, fileName, contentType, bytes }.
export function parseFilePart(contentTypeHeader, body) {
  const boundary = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentTypeHeader ?? '')
  if (!boundary) return null
  const delimiter = Buffer.from(`--${boundary[1] ?? boundary[2].trim()}`)
  let at = body.indexOf(delimiter)
  while (at >= 0) {
    const headStart = at + delimiter.length + 2
    const headEnd = body.indexOf('\r\n\r\n', headStart)
    if (headEnd < 0) return null
    const next = body.indexOf(delimiter, headEnd)
    if (next < 0) return null
    const head = body.subarray(headStart, headEnd).toString('utf8')
    const field = /name="([^"]*)"/i.exec(head)?.[1]
    if (field === 'file') {
      const fileName = /filename\*=UTF-8''([^;\r\n]+)/i.exec(head)?.[1]
      return {
        field,
        fileName: fileName ? decodeURIComponent(fileName) : /filename="([^"]*)"/i.exec(head)?.[1] ?? '',
        contentType: /content-type:\s*([^\r\n]+)/i.exec(head)?.[1]?.trim() ?? '',
        bytes: body.subarray(headEnd + 4, next - 2),
      }
    }
    at = next
  }
  return null
}

function json(status, body) {
  return { status, body }
}

export function createChatService() {
  const peers = new Map()
  const messages = []
  const attachments = new Map()
  const sockets = new Set()
  // The device ids that reached the service so far (see `onFirstContact`).
  const met = new Set()
  // Route key ("GET /api/palomir/chat/conversations", "POST …/attachments", "GET /chat-files/",
  // "SOCKET") → { reply, times }: the next `times` requests get `reply` instead.
  const failures = new Map()
  let nextSequence = 1
  let nextId = 1
  let clock = null

  const now = () => (clock === null ? new Date() : new Date(clock)).toISOString()
  const key = (a, b) => [a, b].sort().join('|')

  function takeFailure(route) {
    const failure = failures.get(route)
    if (!failure) return null
    failure.times -= 1
    if (failure.times <= 0) failures.delete(route)
    return failure.reply
  }

  function deviceOf(id) {
    return peers.get(id) ?? { deviceId: id, name: service.desktopName, type: 'desktop', online: false }
  }

  function store({ from, to, type, text = '', attachment = null, createdAt }) {
    const sender = deviceOf(from)
    const receiver = deviceOf(to)
    const message = {
      id: `msg-${nextId++}`,
      conversationKey: key(from, to),
      sequence: nextSequence++,
      senderDeviceId: from,
      senderDeviceName: sender.name,
      senderDeviceType: sender.type,
      receiverDeviceId: to,
      receiverDeviceName: receiver.name,
      receiverDeviceType: receiver.type,
      type,
      text,
      attachment,
      createdAt: createdAt ?? now(),
      readAt: '',
    }
    messages.push(message)
    return message
  }

  function between(a, b) {
    const conversationKey = key(a, b)
    return messages.filter((m) => m.conversationKey === conversationKey)
  }

  function meet(deviceId) {
    if (!deviceId || met.has(deviceId)) return
    met.add(deviceId)
    service.onFirstContact?.(deviceId)
  }

  function push(deviceId, message) {
    for (const socket of sockets) {
      if (socket.deviceId === deviceId && socket.ws.readyState === SOCKET_OPEN) socket.ws.send(JSON.stringify(message))
    }
  }

  function conversationFor(self, peer) {
    const list = between(self, peer.deviceId)
    const last = list.at(-1) ?? null
    return {
      peerDeviceId: peer.deviceId,
      peerDeviceName: peer.name,
      peerDeviceType: peer.type,
      peerOnline: peer.online,
      peerLastSeenAt: peer.lastSeenAt ?? '',
      lastMessage: last,
      lastMessageAt: last?.createdAt ?? '',
      unreadCount: list.filter((m) => m.receiverDeviceId === self && !m.readAt).length,
    }
  }

  const routes = {
    [`GET ${CHAT_PREFIX}/conversations`]: (self) => json(200, [...peers.values()].map((peer) => conversationFor(self, peer))),
    [`POST ${CHAT_PREFIX}/conversations/delete`]: (self, body) => {
      service.deletions.push({ deviceId: self, peerDeviceId: body.peerDeviceId })
      return json(200, { ok: true })
    },
    [`GET ${CHAT_PREFIX}/messages`]: (self, body, query) => {
      const limit = Number(query.limit) || DEFAULT_MESSAGE_LIMIT
      return json(200, between(self, query.peerDeviceId).slice(-limit))
    },
    [`POST ${CHAT_PREFIX}/messages`]: (self, body) => {
      if (!peers.has(body.peerDeviceId)) return json(404, { message: '该设备暂不可聊天' })
      let attachment = null
      if (body.type !== 'text') {
        attachment = attachments.get(body.attachmentId)?.record ?? null
        if (!attachment) return json(400, { message: '附件不存在' })
      }
      const message = store({ from: self, to: body.peerDeviceId, type: body.type, text: body.text ?? '', attachment })
      if (service.echoOwnMessages) push(self, { type: 'chat.message', message })
      return json(200, message)
    },
    [`POST ${CHAT_PREFIX}/messages/read`]: (self, body) => {
      const readAt = now()
      for (const m of between(self, body.peerDeviceId)) if (m.receiverDeviceId === self && !m.readAt) m.readAt = readAt
      service.readMarks.push({ deviceId: self, peerDeviceId: body.peerDeviceId })
      return json(200, { ok: true })
    },
  }

  function addAttachment({ name, contentType, bytes, uploader, peerDeviceId, headers = {}, query = {} }) {
    const id = `att-${nextId++}`
    const record = { id, name, size: bytes.length, contentType: contentType || 'application/octet-stream', url: `${ATTACHMENT_FILES_PREFIX}${id}` }
    attachments.set(id, { record, bytes, uploader, peerDeviceId, headers, query })
    return record
  }

  async function receiveAttachment(request, response, url) {
    const body = await readRequestBytes(request, MAX_ATTACHMENT_BYTES, 'attachment')
    const query = Object.fromEntries(url.searchParams)
    const failure = takeFailure(`POST ${CHAT_PREFIX}/attachments`)
    const reply = (status, value) => {
      response.writeHead(status, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' })
      response.end(JSON.stringify(value))
    }
    if (failure) return reply(failure.status ?? 500, failure.body ?? { message: '附件保存失败' })
    if (!/^Bearer \S/.test(request.headers.authorization ?? '')) return reply(401, { message: '请先登录' })
    const part = parseFilePart(request.headers['content-type'], body)
    if (!part) return reply(400, { message: '缺少文件' })
    const record = addAttachment({
      name: query.fileName || part.fileName,
      contentType: query.contentType || part.contentType,
      bytes: Buffer.from(part.bytes),
      uploader: request.headers['x-palomir-client-id'] ?? '',
      peerDeviceId: query.peerDeviceId ?? '',
      headers: request.headers,
      query,
    })
    service.uploads.push({ id: record.id, part: { fileName: part.fileName, contentType: part.contentType }, headers: request.headers, query })
    return reply(200, record)
  }

  function serveAttachment(request, response, id) {
    const found = attachments.get(id)
    const failure = takeFailure(`GET ${ATTACHMENT_FILES_PREFIX}`)
    service.downloads.push({ id, range: request.headers.range ?? null })
    if (failure || !found) {
      response.writeHead(failure?.status ?? 404, { 'Content-Type': 'application/json', Connection: 'close' })
      response.end(JSON.stringify(failure?.body ?? { message: '附件不存在' }))
      return
    }
    const { status, body, headers } = rangedAnswer(request.headers.range, found.bytes)
    response.writeHead(status, {
      'Content-Type': found.record.contentType,
      ...headers,
      'Accept-Ranges': 'bytes',
      'Access-Control-Allow-Origin': '*',
      Connection: 'close',
    })
    response.end(body)
  }

  const service = {
    desktopName: '书房电脑',
    // Whether the service sends a device its own messages back over the socket.
    echoOwnMessages: false,
    // Called with a device id the first time that device reaches the service (a request or
    // its socket), before it is answered: conversations can wait for a desktop whose id is
    // known only once it signs in.
    onFirstContact: null,
    // The desktops that reached the service so far.
    contacts: () => [...met],
    uploads: [],
    downloads: [],
    deletions: [],
    readMarks: [],
    received: [],

    seedPeer({ deviceId, name, type = 'mobile', online = true, lastSeenAt = '' }) {
      peers.set(deviceId, { deviceId, name, type, online, lastSeenAt })
    },
    // Every answer and message time after this call is `time` (text or ms), until reset.
    setClock(time) {
      clock = time === null ? null : new Date(time).getTime()
    },
    // The next `times` requests of a route answer `reply` ({ status, body }); the socket route
    // "SOCKET" closes new connections with `reply.code`.
    fail(route, reply, times = Infinity) {
      failures.set(route, { reply, times })
    },
    messagesBetween: between,
    attachment: (id) => attachments.get(id),

    // A peer sends to the desktop: the message is stored and pushed to its sockets.
    peerSends(from, to, { type = 'text', text = '', file, createdAt } = {}) {
      const attachment = file ? addAttachment({ ...file, bytes: Buffer.from(file.bytes), uploader: from, peerDeviceId: to }) : null
      const message = store({ from, to, type, text, attachment, createdAt })
      push(to, { type: 'chat.message', message })
      return message
    },
    // The peer reads what the desktop sent: read marks and a chat.read push.
    peerReads(peer, desktop) {
      const readAt = now()
      for (const m of between(peer, desktop)) if (m.receiverDeviceId === peer && !m.readAt) m.readAt = readAt
      push(desktop, { type: 'chat.read', peerDeviceId: peer, readerDeviceId: peer, readAt })
      return readAt
    },
    setPresence(peer, online) {
      peers.get(peer).online = online
      for (const socket of sockets) push(socket.deviceId, { type: 'chat.presence', peerDeviceId: peer, peerOnline: online })
    },
    // Sends any frame to the desktop's open chat sockets.
    pushTo(deviceId, frame) {
      for (const socket of sockets) {
        if (socket.deviceId === deviceId && socket.ws.readyState === SOCKET_OPEN) socket.ws.send(typeof frame === 'string' ? frame : JSON.stringify(frame))
      }
    },
    openSockets: (deviceId) => [...sockets].filter((s) => s.deviceId === deviceId && s.ws.readyState === SOCKET_OPEN).length,

    // Takes one chat socket: refused with 4001 while another desktop of that id is online.
    attach(ws, query) {
      const refusal = takeFailure('SOCKET')
      if (refusal) {
        ws.close(refusal.code ?? 1011, 'refused')
        return
      }
      if (!query.accessToken) {
        ws.close(4003, 'no token')
        return
      }
      meet(query.deviceId)
      const socket = { ws, deviceId: query.deviceId }
      if (service.openSockets(query.deviceId) > 0) {
        ws.close(CLOSE_ANOTHER_DESKTOP, 'another desktop online')
        return
      }
      sockets.add(socket)
      ws.on('message', (data) => {
        try {
          service.received.push({ deviceId: socket.deviceId, message: JSON.parse(data.toString('utf8')) })
        } catch {
          // not JSON: only logged by the server
        }
      })
      ws.on('close', () => sockets.delete(socket))
      ws.send(JSON.stringify({ type: 'chat.ready' }))
    },

    // The REST reply of a logged request under the chat path, or undefined for another path.
    handle(entry) {
      const route = routes[`${entry.method} ${entry.path}`]
      if (!route) return undefined
      const failure = takeFailure(`${entry.method} ${entry.path}`)
      if (failure) return failure
      if (!/^Bearer \S/.test(entry.headers.authorization ?? '')) return json(401, { message: '请先登录' })
      const self = entry.headers['x-palomir-client-id'] ?? ''
      meet(self)
      return route(self, entry.body ?? {}, entry.query)
    },

    // Attachment bytes are taken raw, before the server reads bodies as text. Answers whether
    // the request was one of them.
    handleRaw(request, response) {
      const url = new URL(request.url, 'http://cloud')
      if (request.method === 'POST' && url.pathname === `${CHAT_PREFIX}/attachments`) {
        receiveAttachment(request, response, url).catch(() => response.destroy())
        return true
      }
      if (request.method === 'GET' && url.pathname.startsWith(ATTACHMENT_FILES_PREFIX)) {
        serveAttachment(request, response, decodeURIComponent(url.pathname.slice(ATTACHMENT_FILES_PREFIX.length)))
        return true
      }
      return false
    },

    reset() {
      for (const { ws } of sockets) ws.terminate()
      sockets.clear()
      peers.clear()
      messages.length = 0
      attachments.clear()
      failures.clear()
      clock = null
      met.clear()
      service.onFirstContact = null
      service.echoOwnMessages = false
      service.desktopName = '书房电脑'
      for (const list of [service.uploads, service.downloads, service.deletions, service.readMarks, service.received]) list.length = 0
    },
  }
  return service
}
