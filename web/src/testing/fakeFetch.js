// A stand-in for fetch in unit tests: every call is answered with one status and body text,
// and kept with its address and options in `fetch.requests`. The answer is a real Response,
// so its body streams as a network answer's does.
const NULL_BODY_STATUSES = new Set([204, 205, 304])

export function fakeFetch(status, text) {
  const requests = []
  async function fetch(url, options = {}) {
    requests.push({ url, ...options })
    return new Response(NULL_BODY_STATUSES.has(status) ? null : text, { status })
  }
  fetch.requests = requests
  return fetch
}
