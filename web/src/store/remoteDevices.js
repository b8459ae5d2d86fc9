import { ref } from 'vue'
import { registerDesktopHandlers } from '../desktop/desktopHandlers.js'
import { createRootsChangedHandler } from '../desktop/remoteRootsChanged.js'

// Other computers of the account; listing and browsing them arrive with the remote screen.
export const activeRemoteDeviceId = ref('')
export async function refreshRemoteDevices() {}
export async function loadRemoteRoots() {}
export function clearRemoteState() {}

registerDesktopHandlers({
  'fs.roots.changed': createRootsChangedHandler({ activeRemoteDeviceId, refreshRemoteDevices, loadRemoteRoots }),
})
