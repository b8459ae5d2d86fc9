// Checks the other computers' stand-in itself, through the test cloud's server.
import { after, before, beforeEach, test } from 'node:test'
import assert from 'node:assert/strict'
import { startCloud } from './server.js'

let cloud
before(async () => {
  cloud = await startCloud()
})
beforeEach(() => cloud.reset())
after(() => cloud.close())

const PEER = { id: 'desktop:peer/1', name: '家里电脑', status: 'online', authorizationStatus: 'authorized', canHostFiles: true, lanHost: '192.168.1.30' }
const BYTES = Buffer.from(Array.from({ length: 300_000 }, (_, i) => (i * 7) % 256))
const peerPath = (tail) => `/api/palomir/devices/${encodeURIComponent(PEER.id)}/${tail}`

function addPeer(more = {}) {
  return cloud.remote.addComputer({
    device: PEER,
    roots: [{ id: 'D:\\Share', name: 'Share', pathHint: 'D:\\Share' }],
    listings: { 'D:\\Share|': [{ id: 'a.bin', name: 'a.bin', kind: 'other', size: BYTES.length, relativePath: 'a.bin' }] },
    readFile: async (rootId, path) => {
      if (path !== 'a.bin') throw new Error('missing')
      return BYTES
    },
    deviceCode: 'AB12CD34',
    ...more,
  })
}

const call = (path, init = {}) =>
  fetch(cloud.origin + path, { ...init, headers: { 'Content-Type': 'application/json', ...init.headers } })
    .then(async (response) => ({ status: response.status, body: await response.json().catch(() => null) }))

test('devices, folders and listings, with failures on demand', async () => {
  addPeer()
  cloud.remote.addComputer({ device: { ...PEER, id: 'desktop:other' }, owner: 'authorized' })
  const listed = await call('/api/palomir/devices?clientId=me')
  assert.deepEqual([listed.body.mine.map((d) => d.id), listed.body.authorized.map((d) => d.id)], [[PEER.id], ['desktop:other']])
  assert.equal((await call(peerPath('roots'))).body[0].name, 'Share')
  const files = await call(`${peerPath('files')}?rootId=D%3A%5CShare`)
  assert.deepEqual(files.body.map((e) => e.name), ['a.bin'])
  assert.equal((await call(`${peerPath('files')}?rootId=D%3A%5CShare&path=none`)).status, 404)
  cloud.remote.fail('files', { status: 500, body: { message: '读取失败' } })
  assert.deepEqual(await call(`${peerPath('files')}?rootId=D%3A%5CShare`), { status: 500, body: { message: '读取失败' } })
})

test('access requests mark the computer pending; a device code names its computer', async () => {
  addPeer({ device: { ...PEER, authorizationStatus: 'none' } })
  await call(peerPath('bind-requests'), { method: 'POST', body: JSON.stringify({ clientId: 'me' }) })
  assert.equal(cloud.remote.computer(PEER.id).device.authorizationStatus, 'pending')
  const byCode = await call('/api/palomir/device-code/bind-requests', { method: 'POST', body: JSON.stringify({ deviceCode: 'AB12CD34' }) })
  assert.deepEqual(byCode.body, { deviceId: PEER.id })
  const unknown = await call('/api/palomir/device-code/bind-requests', { method: 'POST', body: JSON.stringify({ deviceCode: 'NOPE' }) })
  assert.deepEqual(unknown, { status: 404, body: { message: '设备码不存在' } })
})

test('a save plan books a reservation that can be completed once reported', async () => {
  addPeer({ lan: { plan: async ({ path }) => `http://127.0.0.1:9/lan-transfer/t-${path}` } })
  const preview = await call(peerPath('lan-transfer-plan'), { method: 'POST', body: JSON.stringify({ direction: 'download', rootId: 'r', path: 'a.bin' }) })
  assert.deepEqual(preview.body, { url: 'http://127.0.0.1:9/lan-transfer/t-a.bin' })
  const plan = await call(peerPath('lan-transfer-plan'), { method: 'POST', body: JSON.stringify({ direction: 'download', rootId: 'r', path: 'a.bin', fileSize: 3 }) })
  await call('/api/palomir/transfer-reservations/complete', { method: 'POST', body: JSON.stringify({ reservationId: plan.body.reservationId, eventId: `desktop-download:${plan.body.transferId}` }) })
  assert.deepEqual(cloud.remote.reservations.get(plan.body.reservationId), {
    kind: 'download', transferId: plan.body.transferId, state: 'completed', eventId: `desktop-download:${plan.body.transferId}`,
  })
})

test('relay saves: a login is needed, Range resumes, a cut drops the connection, a redirect changes host', async () => {
  addPeer()
  const download = `${cloud.origin}${peerPath('download')}?rootId=r&path=a.bin`
  assert.equal((await fetch(download)).status, 401)
  const whole = await fetch(download, { headers: { Authorization: 'Bearer t' } })
  assert.ok(Buffer.from(await whole.arrayBuffer()).equals(BYTES))
  const tail = await fetch(download, { headers: { Authorization: 'Bearer t', Range: 'bytes=1000-' } })
  assert.equal(tail.status, 206)
  assert.equal(tail.headers.get('content-range'), `bytes 1000-${BYTES.length - 1}/${BYTES.length}`)
  assert.ok(Buffer.from(await tail.arrayBuffer()).equals(BYTES.subarray(1000)))

  cloud.remote.cutNextRelayDownload(70_000)
  const cut = await fetch(download, { headers: { Authorization: 'Bearer t' } })
  await assert.rejects(cut.arrayBuffer())

  cloud.remote.redirectRelayDownloads(`http://localhost:${cloud.port}`)
  const moved = await fetch(download, { headers: { Authorization: 'Bearer t' }, redirect: 'manual' })
  assert.equal(moved.status, 302)
  assert.equal(moved.headers.get('location'), `http://localhost:${cloud.port}${peerPath('download')}?rootId=r&path=a.bin`)
})

test('relay upload tickets keep one sink per transferId and give its length as the offset', async () => {
  addPeer()
  const ticket = await call(peerPath('upload-stream-ticket'), { method: 'POST', body: JSON.stringify({ transferId: 'lan-up-1', fileSize: 6 }) })
  assert.equal(ticket.body.offset, 0)
  await fetch(ticket.body.uploadUrl, { method: 'POST', body: Buffer.from([1, 2, 3]), headers: { 'Content-Range': 'bytes 0-2/6' } })
  const again = await call(peerPath('upload-stream-ticket'), { method: 'POST', body: JSON.stringify({ transferId: 'lan-up-1', fileSize: 6 }) })
  assert.deepEqual([again.body.offset, again.body.uploadUrl], [3, ticket.body.uploadUrl])
})

test('a slowed path answers late; a stalled relay save sends its first part, pauses, then the rest', async () => {
  addPeer()
  cloud.remote.slowDown('roots', 300)
  const asked = Date.now()
  assert.equal((await call(peerPath('roots'))).status, 200)
  assert.ok(Date.now() - asked >= 300, `answered after ${Date.now() - asked} ms`)

  cloud.remote.stallNextRelayDownload(70_000, 400)
  const started = Date.now()
  const answer = await fetch(`${cloud.origin}${peerPath('download')}?rootId=r&path=a.bin`, { headers: { Authorization: 'Bearer t' } })
  const whole = Buffer.from(await answer.arrayBuffer())
  assert.ok(whole.equals(BYTES))
  assert.deepEqual(cloud.remote.relayStalls.map((s) => s.after), [70_000])
  assert.ok(Date.now() - started >= 400, `the body came in ${Date.now() - started} ms`)
  // Only the next save stalls.
  await fetch(`${cloud.origin}${peerPath('download')}?rootId=r&path=a.bin`, { headers: { Authorization: 'Bearer t' } }).then((r) => r.arrayBuffer())
  assert.equal(cloud.remote.relayStalls.length, 1)
})
