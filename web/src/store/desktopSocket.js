import { ref } from 'vue'
import { socketBase } from '../cloud/origin.js'
import { OFFLINE, createDesktopSocket } from '../connection/desktopSocket.js'
import { desktopHandlerFor } from '../connection/desktopHandlers.js'
import { clientPlatform } from '../clientPlatform.js'
import { showToast } from './toast.js'
import { appendLog, authSession, deviceId, deviceName, installationId, lanHost, loggedIn } from './session.js'
import { refreshVisitors } from './visitors.js'

// The desktop control socket as the store holds it: its reactive state and its operations.

export const DESKTOP_SOCKET_PATH = '/ws/palomir/desktop'

export const serverUrl = ref(socketBase + DESKTOP_SOCKET_PATH)
export const onlineStatus = ref(OFFLINE)
// Time of the last acceptance by the service; until then, when the page's state was created.
export const onlineSince = ref(Date.now())

let socket = null

// Made on first use: this module and session.js import each other, so the session's members
// can only be handed over once both have loaded.
function desktopSocket() {
  socket ??= createDesktopSocket({
    state: { serverUrl, onlineStatus, onlineSince, deviceId, deviceName, installationId, lanHost, authSession, loggedIn },
    clientPlatform,
    WebSocket: globalThis.WebSocket,
    appendLog,
    showToast,
    refreshVisitors,
    handlerFor: desktopHandlerFor,
  })
  return socket
}

export const connectDesktopSocket = () => desktopSocket().connectDesktopSocket()
export const closeDesktopSocket = () => desktopSocket().closeDesktopSocket()
export const sendDesktopMessage = (message) => desktopSocket().sendDesktopMessage(message)
export const desktopRequest = (message, timeoutMs) => desktopSocket().desktopRequest(message, timeoutMs)
export const waitForOnline = (timeoutMs) => desktopSocket().waitForOnline(timeoutMs)
export const notifyRootsChanged = () => desktopSocket().notifyRootsChanged()
