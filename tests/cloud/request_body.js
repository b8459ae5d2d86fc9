// Reads a request's whole body as bytes. A body past `maxBytes` destroys the request, so a
// runaway upload stops instead of filling memory, and the read fails with "<what> too large".
// With `bytesPerSecond` the body is read no faster than that, as over a slow link.
export function readRequestBytes(request, maxBytes, what, { bytesPerSecond = 0 } = {}) {
  return new Promise((resolve, reject) => {
    const chunks = []
    let size = 0
    request.on('data', (chunk) => {
      size += chunk.length
      if (size > maxBytes) request.destroy(new Error(`${what} too large`))
      else chunks.push(chunk)
      if (bytesPerSecond) {
        request.pause()
        setTimeout(() => request.resume(), (chunk.length * 1000) / bytesPerSecond)
      }
    })
    request.on('end', () => resolve(Buffer.concat(chunks)))
    request.on('error', reject)
  })
}
