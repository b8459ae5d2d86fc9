import { ref } from 'vue'
import { registerDesktopHandlers } from '../connection/desktopHandlers.js'
import { createRootsChangedHandler } from '../remote/remoteRootsChanged.js'

// Other computers of the account; listing and browsing them arrive with the remote screen.
export const activeRemoteDeviceId = ref('')
export async function refreshRemoteDevices() {}
export async function loadRemoteRoots() {}
export function clearRemoteState() {}

registerDesktopHandlers({
  'fs.roots.changed': createRootsChangedHandler({ activeRemoteDeviceId, refreshRemoteDevices, loadRemoteRoots }),
})
