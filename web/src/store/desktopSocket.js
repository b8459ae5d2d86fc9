import { ref } from 'vue'
import { socketBase } from '../cloud/origin.js'
import { OFFLINE } from '../desktop/desktopSocket.js'

// The desktop control socket's state as the rest of the page reads it. Connecting and closing
// are wired to the socket (desktop/desktopSocket.js) together with its message handlers.

export const DESKTOP_SOCKET_PATH = '/ws/palomir/desktop'

export const serverUrl = ref(socketBase + DESKTOP_SOCKET_PATH)
export const onlineStatus = ref(OFFLINE)
// Time of the last acceptance by the service; until then, when the page's state was created.
export const onlineSince = ref(Date.now())

export async function connectDesktopSocket() {}

export function closeDesktopSocket() {
  onlineStatus.value = OFFLINE
}
