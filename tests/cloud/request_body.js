// Reads a request's whole body as bytes. A body past `maxBytes` destroys the request, so a
// runaway upload stops instead of filling memory, and the read fails with "<what> too large".
export function readRequestBytes(request, maxBytes, what) {
  return new Promise((resolve, reject) => {
    const chunks = []
    let size = 0
    request.on('data', (chunk) => {
      size += chunk.length
      if (size > maxBytes) request.destroy(new Error(`${what} too large`))
      else chunks.push(chunk)
    })
    request.on('end', () => resolve(Buffer.concat(chunks)))
    request.on('error', reject)
  })
}
