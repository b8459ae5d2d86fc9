// The test cloud's side of the desktop control socket: it accepts the computers that announce
// themselves, keeps their online state and heartbeats, answers the page's own requests, and
// lets a test put the cloud's requests to the page and await their replies by requestId.

const DEFAULT_REPLY_WAIT_MS = 5000
const SOCKET_OPEN = 1

// handlePageMessage(message): another service's answer to a message of the page: the reply
// to send, null for none, undefined when the message is not that service's.
export function createDesktopService({ handlePageMessage = () => undefined } = {}) {
  const connections = new Set()
  const devices = new Map()
  const pending = new Map()
  let nextRequest = 1
  // How device.online is answered: 'accept' (with the announced id, or `confirmedDeviceId`
  // when set) or 'hold' (no answer: the page stays "连接中").
  let acceptance = { mode: 'accept', confirmedDeviceId: undefined }

  const service = {
    received: [],
    // When each reply to request() arrived, by requestId: the performance.now() at which the
    // last bytes of its frame were read from the connection, before the socket library
    // unmasked, checked and decoded them and the text was parsed. A benchmark times the page's
    // answer without the test cloud's own work on it.
    replyArrivedAt: new Map(),
    // One record per connection in order: { query, openedAt, cutAt, closedAt, code, reason }.
    // cutAt is when the cloud began to close or drop it, the earliest moment the page could
    // learn of it; closedAt is when the cloud's own close event ran, which a loaded machine
    // delays. Both stay undefined while it is open; cutAt stays so when the page closed it.
    history: [],

    // Takes over one new desktop connection; `query` is its address's query record, `socket`
    // the connection under the WebSocket.
    attach(ws, query, socket) {
      const record = { query, openedAt: Date.now(), cutAt: undefined, closedAt: undefined, code: undefined, reason: undefined }
      const connection = { ws, query, deviceId: query.deviceId, record, bytesReadAt: 0 }
      connections.add(connection)
      service.history.push(record)
      // Ahead of the socket library's reader, which handles what it was given before a
      // message event: the last read before an event is the one that completed its frame.
      socket.prependListener('data', () => {
        connection.bytesReadAt = performance.now()
      })
      ws.on('message', (data) => receive(connection, data.toString('utf8')))
      ws.on('close', (code, reason) => {
        Object.assign(record, { closedAt: Date.now(), code, reason: reason.toString('utf8') })
        connections.delete(connection)
        const device = devices.get(connection.deviceId)
        if (device && ![...connections].some((other) => other.deviceId === connection.deviceId)) device.online = false
      })
    },

    seedDevice({ deviceId, userId = '', name = '' }) {
      devices.set(deviceId, { deviceId, userId, name, online: false, heartbeats: 0, announced: 0 })
    },
    device: (deviceId) => devices.get(deviceId),
    isOnline: (deviceId) => devices.get(deviceId)?.online === true,
    openConnections: () => [...connections].filter((c) => c.ws.readyState === SOCKET_OPEN).length,

    holdAcceptance() {
      acceptance = { mode: 'hold' }
    },
    acceptWithDeviceId(confirmedDeviceId) {
      acceptance = { mode: 'accept', confirmedDeviceId }
    },

    // Sends a message to every open desktop connection.
    send(message) {
      for (const { ws } of connections) if (ws.readyState === SOCKET_OPEN) ws.send(JSON.stringify(message))
    },

    // Puts one of the cloud's requests to the page (a requestId is added when missing) and
    // resolves with the page's reply to it, whatever its type.
    request(message, timeoutMs = DEFAULT_REPLY_WAIT_MS) {
      const requestId = message.requestId ?? `cloud-request-${nextRequest++}`
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          pending.delete(requestId)
          reject(new Error(`desktop socket: no reply to ${message.type} ${requestId} within ${timeoutMs} ms`))
        }, timeoutMs)
        pending.set(requestId, { resolve, timer })
        service.send({ ...message, requestId })
      })
    },

    close(code = 1000, reason = '') {
      for (const { ws, record } of connections) {
        record.cutAt ??= Date.now()
        ws.close(code, reason)
      }
    },

    // Cuts every connection without a closing handshake, as a lost network does.
    drop() {
      for (const { ws, record } of connections) {
        record.cutAt ??= Date.now()
        ws.terminate()
      }
    },

    // While refused, a new desktop connection is turned away before it opens, as an
    // unreachable service does: the page stays offline until the test accepts again.
    refusesConnections: false,
    refuseConnections(refused = true) {
      service.refusesConnections = refused
    },

    reset() {
      for (const { ws } of connections) ws.terminate()
      connections.clear()
      devices.clear()
      for (const { timer } of pending.values()) clearTimeout(timer)
      pending.clear()
      service.received = []
      service.replyArrivedAt.clear()
      service.history = []
      service.refusesConnections = false
      acceptance = { mode: 'accept', confirmedDeviceId: undefined }
    },
  }

  function reply(connection, message) {
    if (connection.ws.readyState === SOCKET_OPEN) connection.ws.send(JSON.stringify(message))
  }

  function deviceRecord(deviceId) {
    if (!devices.has(deviceId)) service.seedDevice({ deviceId })
    return devices.get(deviceId)
  }

  // The device goes by the id that the cloud confirms; later heartbeats carry that id.
  function announce(connection, message) {
    const deviceId = acceptance.confirmedDeviceId ?? message.deviceId
    const device = deviceRecord(deviceId)
    Object.assign(device, { userId: message.userId, name: message.name, platform: message.platform, online: true })
    device.announced += 1
    connection.deviceId = deviceId
    if (acceptance.mode === 'accept') reply(connection, { type: 'device.accepted', deviceId })
  }

  function receive(connection, text) {
    const arrivedAt = connection.bytesReadAt
    let message
    try {
      message = JSON.parse(text)
    } catch {
      return
    }
    service.received.push(message)
    const waiting = message.requestId !== undefined && pending.get(message.requestId)
    if (waiting) {
      service.replyArrivedAt.set(message.requestId, arrivedAt)
      pending.delete(message.requestId)
      clearTimeout(waiting.timer)
      waiting.resolve(message)
      return
    }
    if (message.type === 'device.online') announce(connection, message)
    else if (message.type === 'device.heartbeat') {
      deviceRecord(message.deviceId).heartbeats += 1
    } else {
      const answer = handlePageMessage(message)
      if (answer) reply(connection, answer)
    }
  }

  return service
}
