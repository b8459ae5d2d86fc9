import { invoke } from './bridge.js'

const WEB_ADDRESS = /^https?:\/\//i

// Opens http and https addresses in the system browser; any other text does nothing.
export function openExternalUrl(url) {
  if (typeof url !== 'string' || !WEB_ADDRESS.test(url)) return Promise.resolve()
  return invoke('open_external_url', { url })
}
