// The chat WebSocket: typed JSON messages from the cloud, and "chat.offline" when this side
// closes it. The session token travels in the address's query (the service reads it there),
// so that address is never logged nor put into an error text.
import { text } from '../valueText.js'
import { shownErrorText } from '../errorText.js'
import { isRecord } from './chatRecords.js'

export const CHAT_SOCKET_PATH = '/ws/palomir/chat'
// The service turns a second desktop client of the same device away with this close code.
export const CLOSE_ANOTHER_DESKTOP = 4001
export const TEXT_SOCKET_FAILED = '消息服务连接失败'
export const TEXT_SERVICE_ERROR = '消息服务异常'
const SOCKET_OPEN = 1 // WebSocket.OPEN

export function chatSocketUrl(connection, platform) {
  const query = new URLSearchParams()
  query.append('deviceId', text(connection.deviceId))
  if (connection.installationId) query.append('installationId', connection.installationId)
  query.append('deviceType', 'desktop')
  query.append('name', text(connection.deviceName))
  query.append('platform', text(platform))
  query.append('userId', text(connection.userId))
  query.append('accessToken', text(connection.token))
  return `${connection.socketBase}${CHAT_SOCKET_PATH}?${query}`
}

function parseFrame(data) {
  if (typeof data !== 'string') return null
  try {
    const value = JSON.parse(data)
    return isRecord(value) ? value : null
  } catch {
    return null
  }
}

const FRAME_HANDLERS = {
  'chat.ready': (frame, handlers) => handlers.onReady?.(),
  'chat.message': (frame, handlers) => {
    if (frame.message) handlers.onMessage?.(frame.message)
  },
  'chat.read': (frame, handlers) =>
    handlers.onRead?.({ peerDeviceId: text(frame.peerDeviceId), readerDeviceId: text(frame.readerDeviceId), readAt: text(frame.readAt) }),
  'chat.presence': (frame, handlers) =>
    handlers.onPresence?.({ peerDeviceId: text(frame.peerDeviceId), peerOnline: Boolean(frame.peerOnline) }),
  'chat.error': (frame, handlers) => handlers.onError?.(shownErrorText(text(frame.message) || TEXT_SERVICE_ERROR)),
}

// Opens the socket; handlers: onOpen, onClose(code), onError(text), onReady, onMessage(message),
// onRead({ peerDeviceId, readerDeviceId, readAt }), onPresence({ peerDeviceId, peerOnline }).
// Returns { close }.
export function connectChatSocket(WebSocketImpl, connection, platform, handlers = {}) {
  const socket = new WebSocketImpl(chatSocketUrl(connection, platform))
  socket.onopen = () => handlers.onOpen?.()
  socket.onclose = (event) => handlers.onClose?.(event?.code)
  socket.onerror = () => handlers.onError?.(TEXT_SOCKET_FAILED)
  socket.onmessage = (event) => {
    const frame = parseFrame(event?.data)
    if (frame && Object.hasOwn(FRAME_HANDLERS, frame.type)) FRAME_HANDLERS[frame.type](frame, handlers)
  }
  return {
    close() {
      if (socket.readyState === SOCKET_OPEN) socket.send(JSON.stringify({ type: 'chat.offline' }))
      socket.close()
    },
  }
}
