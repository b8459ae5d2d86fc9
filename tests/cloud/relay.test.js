// Checks the relay stand-in itself, so that an end-to-end failure points at the program.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import http from 'node:http'
import { createRelayService } from './relay.js'

async function withRelay(run) {
  const relay = createRelayService()
  const server = http.createServer((request, response) => {
    if (!relay.handle(request, response)) {
      response.writeHead(418)
      response.end()
    }
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const origin = `http://127.0.0.1:${server.address().port}`
  try {
    await run(relay, origin)
  } finally {
    server.closeAllConnections()
    await new Promise((resolve) => server.close(resolve))
  }
}

test('a sink keeps uploaded bytes at the offset of their Content-Range', async () => {
  await withRelay(async (relay, origin) => {
    const path = relay.sinkPath('t1')
    const first = await fetch(origin + path, { method: 'POST', body: Buffer.from([0, 1, 2, 3]), headers: { 'Content-Range': 'bytes 0-3/6' } })
    assert.equal(first.status, 200)
    await fetch(origin + path, { method: 'POST', body: Buffer.from([0xfe, 0xff]), headers: { 'Content-Range': 'bytes 4-5/6' } })
    assert.deepEqual([...relay.sink('t1').bytes], [0, 1, 2, 3, 0xfe, 0xff])
    assert.deepEqual(relay.sink('t1').uploads.map((u) => u.start), [0, 4])
  })
})

test('a throttled sink takes the bytes no faster than asked, and keeps them all', async () => {
  await withRelay(async (relay, origin) => {
    const bytes = Buffer.from(Array.from({ length: 256 * 1024 }, (_, i) => (i * 7) % 256))
    relay.throttleUploads(512 * 1024)
    const started = performance.now()
    const answer = await fetch(origin + relay.sinkPath('slow'), { method: 'POST', body: bytes })
    assert.equal(answer.status, 200)
    // Half a second for the whole body at that rate; the margin is the first chunk's.
    assert.ok(performance.now() - started >= 350, `${performance.now() - started} ms`)
    assert.ok(relay.sink('slow').bytes.equals(bytes))
  })
})

test('a source answers Range with 206 and can cut its first answer short', async () => {
  await withRelay(async (relay, origin) => {
    const bytes = Buffer.from(Array.from({ length: 1000 }, (_, i) => i % 256))
    const path = relay.sourcePath('s1', bytes, { cutAfter: 300 })
    await assert.rejects(async () => {
      const cut = await fetch(origin + path)
      await cut.arrayBuffer()
    })
    const rest = await fetch(origin + path, { headers: { Range: 'bytes=300-' } })
    assert.equal(rest.status, 206)
    assert.equal(rest.headers.get('content-range'), 'bytes 300-999/1000')
    assert.deepEqual(Buffer.from(await rest.arrayBuffer()), bytes.subarray(300))
    const whole = await fetch(origin + path)
    assert.equal(whole.status, 200)
    assert.deepEqual(Buffer.from(await whole.arrayBuffer()), bytes)
  })
})

test('unknown relay addresses answer 404 and other paths are left alone', async () => {
  await withRelay(async (_relay, origin) => {
    assert.equal((await fetch(`${origin}/relay/source/nope`)).status, 404)
    assert.equal((await fetch(`${origin}/api/other`)).status, 418)
  })
})
