// Checks the fault switches of the test cloud itself, so that a browser failure points at the page.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { setTimeout as sleep } from 'node:timers/promises'
import { startCloud } from './server.js'
import { HUGE_ERROR_BYTES } from './faults.js'

async function withCloud(run) {
  const cloud = await startCloud()
  try {
    await run(cloud)
  } finally {
    await cloud.close()
  }
}

test('a path switched to silence takes the request, never answers, and lets go at reset', async () => {
  await withCloud(async (cloud) => {
    cloud.faults.neverAnswer('GET', '/api/palomir/devices')
    let settled = false
    const request = fetch(`${cloud.origin}/api/palomir/devices?clientId=c`).then(
      () => (settled = 'answered'),
      () => (settled = 'dropped'),
    )
    await cloud.waitFor((e) => e.kind === 'request' && e.path === '/api/palomir/devices')
    await sleep(300)
    assert.equal(settled, false)
    assert.equal(cloud.faults.heldCount(), 1)
    assert.deepEqual(cloud.faults.hits.map((hit) => `${hit.method} ${hit.path}`), ['GET /api/palomir/devices'])
    cloud.reset()
    await request
    assert.equal(settled, 'dropped')
    assert.equal(cloud.faults.heldCount(), 0)
  })
})

test('a path switched to a huge error answers its status with an HTML page of that size; others answer as before', async () => {
  await withCloud(async (cloud) => {
    cloud.faults.hugeError('POST', '/api/palomir/device-code/bind-requests', { status: 502 })
    const huge = await fetch(`${cloud.origin}/api/palomir/device-code/bind-requests`, { method: 'POST', body: '{}' })
    assert.equal(huge.status, 502)
    assert.match(huge.headers.get('content-type'), /^text\/html/)
    assert.equal(huge.headers.get('access-control-allow-origin'), '*')
    const page = Buffer.from(await huge.arrayBuffer())
    assert.equal(page.length, HUGE_ERROR_BYTES)
    assert.match(page.subarray(0, 15).toString(), /^<!doctype html>/)

    cloud.reply('GET', '/api/other', { body: { ok: true } })
    assert.deepEqual(await (await fetch(`${cloud.origin}/api/other`)).json(), { ok: true })
    // A reader that stops early closes the connection; the cloud goes on serving.
    const cut = await fetch(`${cloud.origin}/api/palomir/device-code/bind-requests`, { method: 'POST', body: '{}' })
    await cut.body.cancel()
    assert.deepEqual(await (await fetch(`${cloud.origin}/api/other`)).json(), { ok: true })
  })
})

test('a path switched to a trickle answers its head at once, then a byte at a time, and lets go at reset', async () => {
  await withCloud(async (cloud) => {
    cloud.faults.trickle('GET', '/api/palomir/devices', { everyMs: 50 })
    const answer = await fetch(`${cloud.origin}/api/palomir/devices`)
    assert.equal(answer.status, 200)
    assert.equal(answer.headers.get('access-control-allow-origin'), '*')
    const reader = answer.body.getReader()
    let bytes = 0
    while (bytes < 3) bytes += (await reader.read()).value.length
    assert.equal(cloud.faults.heldCount(), 1)
    cloud.reset()
    await assert.rejects(async () => {
      for (;;) if ((await reader.read()).done) return
    })
    assert.equal(cloud.faults.heldCount(), 0)
  })
})
