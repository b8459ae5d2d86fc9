// Handlers of the cloud's messages on the desktop socket. The store registers each feature's
// handlers (visitors' file requests and LAN transfers today) in one table. Each is
// called as handler(message, socket) where socket offers sendDesktopMessage and the other
// operations of the desktop socket. `device.accepted` and replies to the page's own requests
// are the socket's own business and never reach a handler.

// Incoming types that are requests of the cloud: each is answered with its requestId, by its
// reply type or by `device.error`.
export const CLOUD_REQUEST_TYPES = new Set([
  'bind.request',
  'fs.roots.request',
  'fs.list.request',
  'fs.file.request',
  'fs.file.relay.request',
  'fs.upload.request',
  'fs.upload-temp.request',
  'fs.relay-upload.prepare.request',
  'fs.relay-upload.receive.request',
  'lan.transfer.request',
])

// Incoming notices of the cloud, which nothing answers.
const CLOUD_NOTICE_TYPES = ['fs.roots.changed', 'lan.transfer.finished']

export const HANDLED_TYPES = new Set([...CLOUD_REQUEST_TYPES, ...CLOUD_NOTICE_TYPES])

// A table of handlers that refuses unknown types and second registrations, so that a typo or
// two parts claiming one message fail loudly instead of one handler silently winning.
export function createHandlerTable() {
  const handlers = new Map()
  return {
    register(table) {
      for (const [type, handler] of Object.entries(table)) {
        if (!HANDLED_TYPES.has(type)) throw new Error(`unknown desktop message type: ${type}`)
        if (handlers.has(type)) throw new Error(`desktop message type already handled: ${type}`)
        handlers.set(type, handler)
      }
    },
    handlerFor: (type) => handlers.get(type),
  }
}
