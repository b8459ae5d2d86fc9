// Opens a test server on 127.0.0.1. Port 0 takes a free one. A fixed port (the one the
// program's test build talks to) may still be held for a moment by a socket closing in
// another process: it is tried again for a while, and then refused with the port named,
// instead of the listen error surfacing later as an uncaught exception.
const BUSY_PORT_WAIT_MS = 30000
const BUSY_PORT_RETRY_MS = 250

function listenOnce(server, port) {
  return new Promise((resolve, reject) => {
    const failed = (error) => {
      server.off('listening', listening)
      reject(error)
    }
    const listening = () => {
      server.off('error', failed)
      resolve()
    }
    server.once('error', failed)
    server.once('listening', listening)
    server.listen(port, '127.0.0.1')
  })
}

export async function listenOnLoopback(server, port, { busyWaitMs = BUSY_PORT_WAIT_MS } = {}) {
  const giveUpAt = Date.now() + busyWaitMs
  for (;;) {
    try {
      await listenOnce(server, port)
      return server.address().port
    } catch (error) {
      if (error.code !== 'EADDRINUSE' || port === 0 || Date.now() >= giveUpAt) {
        throw new Error(`the test server cannot listen on 127.0.0.1:${port}: ${error.message}`, { cause: error })
      }
      await new Promise((resolve) => setTimeout(resolve, BUSY_PORT_RETRY_MS))
    }
  }
}
