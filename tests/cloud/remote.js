// The test cloud's other computers: the devices it lists to this one, their shared folders
// and listings, access requests by device and by code, LAN plans and upload tickets (made by
// each computer's `lan` hooks, which the end-to-end tests back with a second LAN server),
// transfer reservations, and the relay's side of remote saves (bytes served with Range) and
// uploads (bytes taken into relay sinks, resumable by transferId). Every REST path can be
// made to fail, to answer late, or to wait until the test releases it; a relay save can stall.
import { RELAY_PREFIX } from './relay.js'
import { rangedAnswer } from './byte_range.js'

const DEVICE_PATH = /^\/api\/palomir\/devices\/([^/]+)\/([a-z-]+)$/
const RELAY_CHUNK_BYTES = 64 * 1024
const CUT_DELAY_MS = 50 // lets the part sent reach the peer before the drop

// The names of the paths a test can make fail or hold.
export const REMOTE_PATHS = {
  devices: 'GET /api/palomir/devices',
  bind: 'POST bind-requests',
  deviceCode: 'POST /api/palomir/device-code/bind-requests',
  roots: 'GET roots',
  files: 'GET files',
  plan: 'POST lan-transfer-plan',
  lanUploadTicket: 'GET lan-upload-ticket',
  uploadStreamTicket: 'POST upload-stream-ticket',
  complete: 'POST /api/palomir/transfer-reservations/complete',
  release: 'POST /api/palomir/transfer-reservations/release',
}

const notFound = (message) => ({ status: 404, body: { message } })
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// A computer's LAN side when the test gives none: loopback addresses that nothing serves,
// enough for the page to show and ask, and never a real network's.
function placeholderLan() {
  let next = 0
  const endpoint = () => `http://127.0.0.1:9/lan-transfer/placeholder-${++next}`
  return { plan: async () => endpoint(), uploadTicket: async () => ({ directUrl: endpoint(), offset: 0 }) }
}

export function createRemoteService(relay) {
  const computers = new Map()
  const failures = new Map()
  // Path key → how long its requests wait before they answer.
  const slowdowns = new Map()
  // Path key → the releases of the requests that wait on it.
  const holds = new Map()
  const deviceCodes = new Map()
  let counter = 0
  let relayCut = undefined
  let relayStall = undefined
  let relayRedirect = undefined
  let relayBytesPerSecond = 0

  const service = {
    bindRequests: [],
    deviceCodeRequests: [],
    plans: [],
    uploadTickets: [],
    relayTickets: [],
    // reservationId → { kind: "download" | "upload", transferId, state: "open" | "completed" | "released", eventId }
    reservations: new Map(),
    // Every GET of a relay save: { computerId, query, host, range, authorization }.
    relayDownloads: [],
    // Every stall of a relay save as it began: { after (bytes sent), at (Date.now()) }.
    relayStalls: [],

    // device: a RemoteDevice; owner "mine" or "authorized"; roots: [RemoteRoot];
    // listings: { "<rootId>|<path>": [RemoteEntry] } or (rootId, path) → [RemoteEntry]; readFile(rootId, path) → bytes for the
    // relay; lan: { plan({ rootId, path, preview, fileSize }) → url,
    // uploadTicket({ rootId, path, fileName, fileSize, transferId }) → { directUrl, offset } }.
    addComputer({ device, owner = 'mine', roots = [], listings = {}, readFile, lan, deviceCode }) {
      const computer = { device: { ...device }, owner, roots, listings, readFile, lan: lan ?? placeholderLan() }
      computers.set(device.id, computer)
      if (deviceCode) deviceCodes.set(deviceCode, device.id)
      return computer
    },
    computer: (id) => computers.get(id),
    setStatus(id, changes) {
      Object.assign(computers.get(id).device, changes)
    },

    // Makes one of REMOTE_PATHS answer with `reply` ({ status, body }) until reset.
    fail(name, reply = { status: 500, body: { message: `${name} 失败` } }) {
      failures.set(REMOTE_PATHS[name], reply)
    },
    // Requests of one of REMOTE_PATHS answer `ms` late (0: at once again), as a slow computer
    // or cloud does.
    slowDown(name, ms) {
      slowdowns.set(REMOTE_PATHS[name], ms)
    },
    // Requests of one of REMOTE_PATHS wait, until the test releases them, before they answer:
    // the test decides when the page hears back, from what it has seen on the page.
    hold(name) {
      holds.set(REMOTE_PATHS[name], [])
    },
    // Lets the requests held so far answer (later ones wait for the next release); answers
    // how many there were.
    release(name) {
      const waiting = holds.get(REMOTE_PATHS[name]) ?? []
      holds.set(REMOTE_PATHS[name], [])
      for (const go of waiting) go()
      return waiting.length
    },
    // The next relay save answer stops after `bytes` bytes and the connection drops.
    cutNextRelayDownload(bytes) {
      relayCut = bytes
    },
    // Relay saves answer with a redirect to the same path on `origin`.
    redirectRelayDownloads(origin) {
      relayRedirect = origin
    },
    throttleRelayDownloads(bytesPerSecond) {
      relayBytesPerSecond = bytesPerSecond
    },
    // The next relay save sends `afterBytes` bytes, then nothing for `ms`, then the rest, as a
    // source that stalls does.
    stallNextRelayDownload(afterBytes, ms) {
      relayStall = { after: afterBytes, ms }
    },

    // The REST side; undefined when the entry is none of the remote computers' paths.
    handle(entry) {
      const key = routeKey(entry)
      if (!key) return undefined
      return async () => {
        if (slowdowns.get(key)) await wait(slowdowns.get(key))
        if (holds.has(key)) await new Promise((go) => holds.get(key).push(go))
        if (failures.has(key)) return failures.get(key)
        try {
          return await answer(key, entry)
        } catch (failure) {
          // A computer's LAN hook that failed: the page sees it as the service's error.
          return { status: 502, body: { message: String(failure?.message ?? failure) } }
        }
      }
    },

    // Relay saves: file bytes, so taken before any reading as text. Answers whether it took it.
    handleRaw(request, response) {
      const url = new URL(request.url, 'http://cloud')
      const match = DEVICE_PATH.exec(url.pathname)
      if (request.method !== 'GET' || !match || match[2] !== 'download') return false
      serveRelayDownload(request, response, decodeURIComponent(match[1]), url).catch(() => response.destroy())
      return true
    },

    reset() {
      computers.clear()
      failures.clear()
      slowdowns.clear()
      for (const waiting of holds.values()) for (const go of waiting) go()
      holds.clear()
      deviceCodes.clear()
      relayCut = undefined
      relayStall = undefined
      relayRedirect = undefined
      relayBytesPerSecond = 0
      for (const list of ['bindRequests', 'deviceCodeRequests', 'plans', 'uploadTickets', 'relayTickets', 'relayDownloads', 'relayStalls']) service[list] = []
      service.reservations = new Map()
    },
  }

  function routeKey(entry) {
    if (entry.path === '/api/palomir/devices' && entry.method === 'GET') return REMOTE_PATHS.devices
    const direct = Object.values(REMOTE_PATHS).find((key) => key === `${entry.method} ${entry.path}`)
    if (direct) return direct
    const match = DEVICE_PATH.exec(entry.path)
    if (!match) return undefined
    return Object.values(REMOTE_PATHS).find((key) => key === `${entry.method} ${match[2]}`)
  }

  function reserve(kind, transferId) {
    const reservationId = `reservation-${++counter}`
    service.reservations.set(reservationId, { kind, transferId, state: 'open', eventId: undefined })
    return reservationId
  }

  function settleReservation(body, state) {
    const reservation = service.reservations.get(body?.reservationId)
    if (!reservation) return notFound('预约不存在')
    Object.assign(reservation, { state, eventId: body.eventId })
    return { body: { ok: true } }
  }

  function listDevices() {
    const of = (owner) => [...computers.values()].filter((c) => c.owner === owner).map((c) => c.device)
    return { body: { mine: of('mine'), authorized: of('authorized') } }
  }

  async function answer(key, entry) {
    if (key === REMOTE_PATHS.devices) return listDevices()
    if (key === REMOTE_PATHS.complete) return settleReservation(entry.body, 'completed')
    if (key === REMOTE_PATHS.release) return settleReservation(entry.body, 'released')
    if (key === REMOTE_PATHS.deviceCode) {
      service.deviceCodeRequests.push(entry.body)
      const deviceId = deviceCodes.get(entry.body?.deviceCode)
      if (!deviceId) return notFound('设备码不存在')
      Object.assign(computers.get(deviceId).device, { authorizationStatus: 'pending' })
      return { body: { deviceId } }
    }
    const id = decodeURIComponent(DEVICE_PATH.exec(entry.path)[1])
    const computer = computers.get(id)
    if (!computer) return notFound('设备不存在')
    const body = entry.body ?? {}
    switch (key) {
      case REMOTE_PATHS.bind:
        service.bindRequests.push({ deviceId: id, ...body })
        computer.device.authorizationStatus = 'pending'
        return { body: { ok: true } }
      case REMOTE_PATHS.roots:
        return { body: computer.roots }
      case REMOTE_PATHS.files: {
        const { rootId, path = '' } = entry.query
        const listing = typeof computer.listings === 'function' ? computer.listings(rootId, path) : computer.listings[`${rootId}|${path}`]
        return listing ? { body: listing } : notFound('目录不存在')
      }
      case REMOTE_PATHS.plan: {
        const preview = body.fileSize === undefined
        service.plans.push({ deviceId: id, ...body })
        const url = await computer.lan.plan({ rootId: body.rootId, path: body.path, preview, fileSize: body.fileSize })
        if (preview) return { body: { url } }
        const transferId = `lan-download-${++counter}`
        return { body: { url, transferId, reservationId: reserve('download', transferId) } }
      }
      case REMOTE_PATHS.lanUploadTicket: {
        const query = entry.query
        const transferId = `lan-upload-${++counter}`
        service.uploadTickets.push({ deviceId: id, transferId, ...query })
        const ticket = await computer.lan.uploadTicket({
          rootId: query.rootId, path: query.path ?? '', fileName: query.fileName, fileSize: Number(query.fileSize), transferId,
        })
        if (!ticket) return notFound('没有局域网直连')
        return { body: { ...ticket, transferId, reservationId: reserve('upload', transferId) } }
      }
      case REMOTE_PATHS.uploadStreamTicket: {
        const transferId = body.transferId || `relay-upload-${++counter}`
        service.relayTickets.push({ deviceId: id, ...body })
        const kept = relay.sink(transferId)
        const path = kept ? `${RELAY_PREFIX}sink/${encodeURIComponent(transferId)}` : relay.sinkPath(transferId)
        return { body: { uploadUrl: `http://${entry.headers.host}${path}`, offset: kept?.bytes.length ?? 0, transferId } }
      }
      default:
        return undefined
    }
  }

  async function serveRelayDownload(request, response, computerId, url) {
    const query = Object.fromEntries(url.searchParams)
    const range = request.headers.range ?? null
    service.relayDownloads.push({ computerId, query, host: request.headers.host, range, authorization: request.headers.authorization ?? null })
    const computer = computers.get(computerId)
    const reply = (status, message) => {
      response.writeHead(status, { 'Content-Type': 'application/json', Connection: 'close' })
      response.end(JSON.stringify({ message }))
    }
    // A redirected request arrives on the other host's name; it is served without a login.
    const redirected = Boolean(relayRedirect) && request.headers.host === new URL(relayRedirect).host
    if (relayRedirect && !redirected) {
      response.writeHead(302, { Location: relayRedirect + url.pathname + url.search, Connection: 'close' })
      response.end()
      return
    }
    if (!redirected && !String(request.headers.authorization ?? '').startsWith('Bearer ')) {
      reply(401, '请先登录')
      return
    }
    let bytes
    try {
      bytes = await computer.readFile(query.rootId, query.path)
    } catch {
      reply(404, '文件不存在')
      return
    }
    const { status, body, headers } = rangedAnswer(range, bytes)
    response.writeHead(status, { 'Content-Type': 'application/octet-stream', ...headers, Connection: 'close' })
    const cut = relayCut
    relayCut = undefined
    const stall = relayStall
    relayStall = undefined
    const limit = cut === undefined ? body.length : Math.min(cut, body.length)
    let sent = 0
    // Where the stall comes: Infinity when there is none, or once it is over.
    let beforeStall = stall ? stall.after : Infinity
    while (sent < limit && !response.destroyed) {
      if (sent === beforeStall) {
        service.relayStalls.push({ after: sent, at: Date.now() })
        await wait(stall.ms)
        beforeStall = Infinity
        continue
      }
      const end = Math.min(beforeStall, limit)
      const piece = body.subarray(sent, Math.min(sent + RELAY_CHUNK_BYTES, end))
      sent += piece.length
      if (!response.write(piece)) await new Promise((resolve) => response.once('drain', resolve))
      if (relayBytesPerSecond) await wait((piece.length * 1000) / relayBytesPerSecond)
    }
    if (cut !== undefined && limit < body.length) {
      // Promised the whole body, sent a part: drop the connection as a lost network does.
      await wait(CUT_DELAY_MS)
      request.socket.destroy()
      return
    }
    response.end()
  }

  return service
}
