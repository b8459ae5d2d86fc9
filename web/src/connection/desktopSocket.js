// The desktop control socket: one WebSocket to the cloud while a user is signed in. It
// announces this computer, keeps it online with heartbeats, reconnects after failures, matches
// replies to the page's own requests and hands the cloud's requests to their handlers.
//
// It owns the connection's state (address, status, time online) and reads this computer's
// identity through injected `{ value }` holders, so it runs the same under the page and under
// unit tests with a fake WebSocket and fake timers.
import { ref } from 'vue'
import { CLOUD_REQUEST_TYPES } from './desktopHandlers.js'
import { text } from '../valueText.js'
import { shownErrorText } from '../errorText.js'

export const DESKTOP_SOCKET_PATH = '/ws/palomir/desktop'

export const ONLINE = '在线'
export const CONNECTING = '连接中'
export const OFFLINE = '未连接'

export const HEARTBEAT_INTERVAL_MS = 15_000
export const RECONNECT_DELAY_MS = 3_000
export const DEFAULT_REQUEST_TIMEOUT_MS = 8_000
export const DEFAULT_ONLINE_WAIT_MS = 3_000
const ONLINE_POLL_MS = 50

// Close code with which the cloud turns this client away because another desktop client of
// this computer is online: reconnecting would only take turns with that one.
export const CLOSE_ANOTHER_CLIENT = 4001
const CLOSE_NORMAL = 1000
const CLOSE_REASON_EXPLICIT = 'account switched'
const SOCKET_OPEN = 1 // WebSocket.OPEN
const NO_LAN_HOST = '127.0.0.1'
const ANOTHER_CLIENT_TOAST_MS = 4000

export const TEXT_CLOSED_EXPLICITLY = '连接已关闭，请重新登录。'
export const TEXT_DISCONNECTED = '服务连接已断开。'
export const TEXT_CONNECTION_FAILED = '服务连接失败。'
export const TEXT_NOT_CONNECTED = '当前未连接到文件服务。'
export const TEXT_REQUEST_TIMEOUT = '电脑端控制请求超时，请稍后重试。'
export const TEXT_REQUEST_FAILED = '请求失败'
export const TEXT_ANOTHER_CLIENT = '本机已有另一个Palomir桌面端在线'
// The answer to a cloud request whose handler this build does not have.
export const TEXT_UNSUPPORTED_REQUEST = '电脑端暂不支持该请求。'

// The connection address: `serverUrl` with this connection's query. Throws when `serverUrl`
// is no URL.
export function desktopSocketUrl(serverUrl, { deviceId, installationId, name, platform, lanHost, userId }) {
  const url = new URL(serverUrl)
  const query = url.searchParams
  query.set('deviceId', deviceId)
  if (installationId) query.set('installationId', installationId)
  query.set('name', name)
  query.set('platform', platform)
  if (lanHost && lanHost !== NO_LAN_HOST) query.set('lanHost', lanHost)
  if (userId) query.set('userId', userId)
  return url.toString()
}

// deps:
//   serverUrl: the socket's address (text)
//   state: { deviceId, deviceName, installationId, lanHost, authSession, loggedIn } — `{ value }`
//          holders (the session's refs in the page)
//   adoptDeviceId(id): takes the device id that the cloud confirmed
//   clientPlatform: text; WebSocket: constructor
//   appendLog(type, action, detail), showToast(text, isError, durationMs)
//   handlerFor(type): the registered handler of an incoming type, or undefined
//   onAccepted(): runs after each `device.accepted` (the visitor list is read again)
export function createDesktopSocket(deps) {
  const { state, appendLog, showToast } = deps
  const serverUrl = ref(deps.serverUrl)
  const onlineStatus = ref(OFFLINE)
  // Time of the last acceptance by the service; until then, when the socket was created.
  const onlineSince = ref(Date.now())
  let desktopSocket = null
  let heartbeatTimer = null
  let reconnectTimer = null
  const pendingDesktopRequests = new Map()

  const userId = () => text(state.authSession.value?.userId)
  const isOpen = () => desktopSocket !== null && desktopSocket.readyState === SOCKET_OPEN

  function setStatus(status) {
    onlineStatus.value = status
  }

  function stopHeartbeat() {
    clearInterval(heartbeatTimer)
    heartbeatTimer = null
  }

  function clearReconnect() {
    clearTimeout(reconnectTimer)
    reconnectTimer = null
  }

  function rejectPendingRequests(reason) {
    for (const { reject, timer } of pendingDesktopRequests.values()) {
      clearTimeout(timer)
      reject(new Error(reason))
    }
    pendingDesktopRequests.clear()
  }

  // True when the message went out; a closed socket drops it.
  function sendDesktopMessage(message) {
    if (!isOpen()) return false
    desktopSocket.send(JSON.stringify(message))
    return true
  }

  function desktopRequest(message, timeoutMs = DEFAULT_REQUEST_TIMEOUT_MS) {
    if (!isOpen()) return Promise.reject(new Error(TEXT_NOT_CONNECTED))
    return new Promise((resolve, reject) => {
      const { requestId } = message
      const timer = setTimeout(() => {
        pendingDesktopRequests.delete(requestId)
        reject(new Error(TEXT_REQUEST_TIMEOUT))
      }, timeoutMs)
      pendingDesktopRequests.set(requestId, { resolve, reject, timer })
      sendDesktopMessage(message)
    })
  }

  function waitForOnline(timeoutMs = DEFAULT_ONLINE_WAIT_MS) {
    const deadline = Date.now() + timeoutMs
    return new Promise((resolve) => {
      const check = () => {
        if ((isOpen() && onlineStatus.value === ONLINE) || Date.now() >= deadline) resolve()
        else setTimeout(check, ONLINE_POLL_MS)
      }
      check()
    })
  }

  function notifyRootsChanged() {
    sendDesktopMessage({ type: 'fs.roots.changed' })
  }

  function scheduleReconnect(reason) {
    if (!state.loggedIn.value || reconnectTimer !== null) return
    setStatus(CONNECTING)
    appendLog('connection', '准备重连', `${reason} · 3 秒后重试`)
    reconnectTimer = setTimeout(() => {
      reconnectTimer = null
      connectDesktopSocket()
    }, RECONNECT_DELAY_MS)
  }

  function closeDesktopSocket() {
    // Taken first, so that the socket's own close event no longer counts.
    const taken = desktopSocket
    desktopSocket = null
    stopHeartbeat()
    clearReconnect()
    rejectPendingRequests(TEXT_CLOSED_EXPLICITLY)
    setStatus(OFFLINE)
    taken?.close(CLOSE_NORMAL, CLOSE_REASON_EXPLICIT)
  }

  function handleAccepted(message) {
    setStatus(ONLINE)
    onlineSince.value = Date.now()
    if (text(message.deviceId)) deps.adoptDeviceId(text(message.deviceId))
    appendLog('connection', '连接服务', `设备 ID：${state.deviceId.value}`)
    deps.onAccepted()
  }

  function dispatch(message) {
    if (message.type === 'device.accepted') {
      handleAccepted(message)
      return
    }
    const handler = deps.handlerFor(message.type)
    if (handler) handler(message, api)
    else if (CLOUD_REQUEST_TYPES.has(message.type)) {
      sendDesktopMessage({ type: 'device.error', requestId: message.requestId, message: TEXT_UNSUPPORTED_REQUEST })
    }
  }

  function handleDesktopMessage(frame) {
    let message
    try {
      message = JSON.parse(frame)
    } catch {
      return
    }
    if (message === null || typeof message !== 'object') return
    const pending = message.requestId != null && pendingDesktopRequests.get(message.requestId)
    if (pending) {
      pendingDesktopRequests.delete(message.requestId)
      clearTimeout(pending.timer)
      if (message.type === 'device.error') pending.reject(new Error(shownErrorText(text(message.message) || TEXT_REQUEST_FAILED)))
      else pending.resolve(message)
      return
    }
    dispatch(message)
  }

  function connectDesktopSocket() {
    closeDesktopSocket()
    if (!state.loggedIn.value) return
    setStatus(CONNECTING)
    // Until the cloud confirms an id, this connection goes by the one in its address.
    const connectionDeviceId = state.deviceId.value || `desktop:${Date.now()}`
    let socket
    try {
      socket = new deps.WebSocket(
        desktopSocketUrl(serverUrl.value, {
          deviceId: connectionDeviceId,
          installationId: state.installationId.value,
          name: state.deviceName.value,
          platform: deps.clientPlatform,
          lanHost: state.lanHost.value,
          userId: userId(),
        }),
      )
    } catch {
      setStatus(OFFLINE)
      appendLog('error', '连接失败', '服务地址格式不正确')
      return
    }
    desktopSocket = socket
    const current = () => desktopSocket === socket
    const announcedDeviceId = () => state.deviceId.value || connectionDeviceId

    socket.onopen = () => {
      if (!current()) return
      clearReconnect()
      sendDesktopMessage({
        type: 'device.online',
        deviceId: announcedDeviceId(),
        name: state.deviceName.value,
        platform: deps.clientPlatform,
        userId: userId(),
      })
      stopHeartbeat()
      heartbeatTimer = setInterval(() => {
        sendDesktopMessage({ type: 'device.heartbeat', deviceId: announcedDeviceId(), userId: userId() })
      }, HEARTBEAT_INTERVAL_MS)
    }
    socket.onmessage = (event) => {
      if (current()) handleDesktopMessage(event.data)
    }
    socket.onclose = (event) => {
      if (!current()) return
      stopHeartbeat()
      rejectPendingRequests(TEXT_DISCONNECTED)
      setStatus(OFFLINE)
      if (event.code === CLOSE_ANOTHER_CLIENT) {
        appendLog('connection', '连接已停止', '检测到本机已有另一个桌面客户端在线')
        showToast(TEXT_ANOTHER_CLIENT, true, ANOTHER_CLIENT_TOAST_MS)
        return
      }
      appendLog('connection', '连接断开', serverUrl.value)
      scheduleReconnect('连接断开')
    }
    socket.onerror = () => {
      if (!current()) return
      stopHeartbeat()
      rejectPendingRequests(TEXT_CONNECTION_FAILED)
      setStatus(OFFLINE)
      appendLog('error', '连接失败', serverUrl.value)
      scheduleReconnect('连接失败')
    }
  }

  const api = {
    serverUrl,
    onlineStatus,
    onlineSince,
    connectDesktopSocket,
    closeDesktopSocket,
    sendDesktopMessage,
    desktopRequest,
    waitForOnline,
    notifyRootsChanged,
    handleDesktopMessage,
    rejectPendingRequests,
    scheduleReconnect,
  }
  return api
}
