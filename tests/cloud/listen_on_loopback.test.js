// The fixed port of the program's test build may be held for a moment by another process's
// socket: the test cloud waits for it, and names it when it stays taken.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import http from 'node:http'
import { listenOnLoopback } from './listen_on_loopback.js'

const closeServer = (server) => new Promise((resolve) => server.close(resolve))

async function holdAFreePort() {
  const holder = http.createServer()
  const port = await listenOnLoopback(holder, 0)
  return { holder, port }
}

test('a fixed port is taken once its holder lets it go, and refused with its number while held', async (t) => {
  const cases = [
    { name: 'released after 400 ms', releaseAfterMs: 400, busyWaitMs: 5000, listens: true },
    { name: 'held throughout', releaseAfterMs: null, busyWaitMs: 600, listens: false },
  ]
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { holder, port } = await holdAFreePort()
      const release = c.releaseAfterMs === null ? null : setTimeout(() => holder.close(), c.releaseAfterMs)
      const server = http.createServer((request, response) => response.end('here'))
      try {
        if (c.listens) {
          assert.equal(await listenOnLoopback(server, port, { busyWaitMs: c.busyWaitMs }), port)
          assert.equal(await (await fetch(`http://127.0.0.1:${port}/`)).text(), 'here')
        } else {
          await assert.rejects(listenOnLoopback(server, port, { busyWaitMs: c.busyWaitMs }),
            new RegExp(`cannot listen on 127\\.0\\.0\\.1:${port}: .*EADDRINUSE`))
          assert.equal(server.listening, false)
        }
      } finally {
        clearTimeout(release)
        if (server.listening) await closeServer(server)
        if (holder.listening) await closeServer(holder)
      }
    })
  }
})
