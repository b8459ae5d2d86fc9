// The answer to a download that may ask for the rest of a file from an offset ("bytes=N-", as
// the program's resumes do): the part of `bytes` to send, its status, and the length and range
// headers to send with it.
export function rangedAnswer(rangeHeader, bytes) {
  const ranged = /^bytes=(\d+)-$/.exec(rangeHeader ?? '')
  const start = ranged ? Math.min(Number(ranged[1]), bytes.length) : 0
  const body = bytes.subarray(start)
  const headers = { 'Content-Length': String(body.length) }
  if (ranged) headers['Content-Range'] = `bytes ${start}-${bytes.length - 1}/${bytes.length}`
  return { status: ranged ? 206 : 200, body, headers }
}
