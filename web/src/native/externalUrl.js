import { invoke } from './bridge.js'

const WEB_ADDRESS = /^https?:\/\//i

// Opens http and https addresses in the system browser; any other text does nothing. A
// browser that fails to start is not shown to the user either: the promise never rejects.
export async function openExternalUrl(url) {
  if (typeof url !== 'string' || !WEB_ADDRESS.test(url)) return
  await invoke('open_external_url', { url }).catch(() => {})
}
