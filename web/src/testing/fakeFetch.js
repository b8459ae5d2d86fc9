// A stand-in for fetch in unit tests: every call is answered with one status and body text,
// and kept with its address and options in `fetch.requests`.
export function fakeFetch(status, text) {
  const requests = []
  async function fetch(url, options = {}) {
    requests.push({ url, ...options })
    return { ok: status >= 200 && status < 300, status, text: async () => text }
  }
  fetch.requests = requests
  return fetch
}
