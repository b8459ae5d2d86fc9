// The test cloud's side of visitor devices: it pushes bind requests as a phone or another
// computer would, keeps the answers it receives and a visitor table, and answers the page's
// visitor requests from that table. Each request type can be made to fail from a test.

const REPLY_TYPES = {
  'device.visitors.request': 'device.visitors.response',
  'device.visitor.revoke.request': 'device.visitor.revoke.response',
  'device.visitor.roots.request': 'device.visitor.roots.response',
}

// send(message): to every open desktop connection (the desktop service's send).
export function createVisitorsService({ send }) {
  let nextRequest = 1
  let failures = new Map()

  const service = {
    // VisitorInfo records, as the service reports them.
    table: [],
    // Every bind.response received, in order.
    responses: [],
    // The page's visitor requests received, in order.
    requests: [],
    pushed: new Map(),

    // A bind request of a device, pushed to the page now; resolves nothing: the answer shows
    // in `responses`.
    pushBindRequest({ clientId, clientName, clientType = 'mobile', requestId = `bind-${nextRequest++}` }) {
      const request = { type: 'bind.request', requestId, clientId, clientName, clientType, requestedAt: new Date().toISOString() }
      service.pushed.set(requestId, request)
      send(request)
      return request
    },

    seedVisitors(list) {
      service.table = list.map((visitor) => ({ online: false, approvedAt: '', deviceType: 'mobile', rootIds: [], ...visitor }))
    },

    // The next requests of `type` fail: with `device.error` and `message`, or, with
    // { silent: true }, get no answer at all. `times` limits how many (all when missing).
    fail(type, { message = '请求失败', silent = false, times = Infinity } = {}) {
      failures.set(type, { message, silent, left: times })
    },

    // Takes the page's message when it is one of this service's; returns the reply to send,
    // or null. Messages of other subjects give undefined.
    handle(message) {
      if (message.type === 'bind.response') {
        receiveResponse(message)
        return null
      }
      if (!(message.type in REPLY_TYPES)) return undefined
      service.requests.push(message)
      const failure = failures.get(message.type)
      if (failure && failure.left > 0) {
        failure.left -= 1
        return failure.silent ? null : { type: 'device.error', requestId: message.requestId, message: failure.message }
      }
      return { type: REPLY_TYPES[message.type], requestId: message.requestId, ...answer(message) }
    },

    reset() {
      service.table = []
      service.responses = []
      service.requests = []
      service.pushed.clear()
      failures = new Map()
    },
  }

  function answer(message) {
    if (message.type === 'device.visitor.revoke.request') {
      service.table = service.table.filter((v) => v.deviceId !== message.visitorDeviceId)
      return {}
    }
    if (message.type === 'device.visitor.roots.request') {
      const visitor = service.table.find((v) => v.deviceId === message.visitorDeviceId)
      if (visitor) visitor.rootIds = [...message.rootIds]
    }
    return { visitors: structuredClone(service.table) }
  }

  // An allowed device becomes a visitor with the folders it was given.
  function receiveResponse(message) {
    service.responses.push(message)
    const request = service.pushed.get(message.requestId)
    if (!message.accepted || !request) return
    service.table = service.table.filter((v) => v.deviceId !== request.clientId)
    service.table.push({
      deviceId: request.clientId,
      deviceName: request.clientName,
      online: true,
      approvedAt: new Date().toISOString(),
      deviceType: request.clientType === 'desktop' ? 'desktop' : 'mobile',
      rootIds: [...message.rootIds],
    })
  }

  return service
}
