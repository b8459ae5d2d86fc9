// The cloud service's origin is fixed when the page is built (vite.config.js).

export function normalizeOrigin(origin) {
  return String(origin).replace(/\/+$/, '')
}

// Same host and port, http → ws and https → wss.
export function socketBaseOf(origin) {
  return origin.replace(/^http/, 'ws')
}

export const apiBaseUrl = normalizeOrigin(__PALOMIR_CLOUD_ORIGIN__)
export const socketBase = socketBaseOf(apiBaseUrl)
