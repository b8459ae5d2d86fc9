import { ref } from 'vue'
import { socketBase } from '../cloud/origin.js'

// The desktop control socket's state as the rest of the page reads it. The connection itself
// (announce, heartbeat, reconnect, message handlers) arrives with the socket's own screen work.

export const DESKTOP_SOCKET_PATH = '/ws/palomir/desktop'
export const ONLINE = '在线'
export const CONNECTING = '连接中'
export const OFFLINE = '未连接'

export const serverUrl = ref(socketBase + DESKTOP_SOCKET_PATH)
export const onlineStatus = ref(OFFLINE)
// Time of the last acceptance by the service; until then, when the page's state was created.
let onlineSince = Date.now()

export function onlineSinceMs() {
  return onlineSince
}

export async function connectDesktopSocket() {}

export function closeDesktopSocket() {
  onlineStatus.value = OFFLINE
}
