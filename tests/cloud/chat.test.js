// Checks the chat stand-in itself, so that a browser or end-to-end failure points at the page.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { requireWebModule } from '../web_modules.js'
import { startCloud } from './server.js'

const WebSocket = requireWebModule('ws')
const DESKTOP = 'desktop:1'
const PHONE = 'mobile:1'
const AUTH = { Authorization: 'Bearer t', 'X-Palomir-Client-Id': DESKTOP }

let cloud
before(async () => {
  cloud = await startCloud()
})
after(() => cloud.close())

function openSocket(deviceId) {
  const ws = new WebSocket(`ws://127.0.0.1:${cloud.port}/ws/palomir/chat?deviceId=${deviceId}&accessToken=t`)
  const frames = []
  ws.on('message', (data) => frames.push(JSON.parse(data.toString())))
  const closed = new Promise((resolve) => ws.on('close', (code) => resolve(code)))
  return { ws, frames, closed }
}

// A socket's round trip, which a loaded machine can stretch to seconds.
const UNTIL_MS = 10_000
const until = async (check) => {
  for (const deadline = Date.now() + UNTIL_MS; !check() && Date.now() < deadline;) await new Promise((resolve) => setTimeout(resolve, 10))
  assert.ok(check())
}

test('an attachment goes up as multipart with its name and comes back whole or from a Range', async () => {
  cloud.reset()
  const form = new FormData()
  form.append('file', new Blob([Buffer.from('0123456789')], { type: 'text/plain' }), '清单.txt')
  const url = `${cloud.origin}/api/palomir/chat/attachments?fileName=${encodeURIComponent('清单.txt')}&contentType=text%2Fplain&peerDeviceId=${PHONE}&clientId=${DESKTOP}`
  const answer = await (await fetch(url, { method: 'POST', headers: AUTH, body: form })).json()
  assert.deepEqual([answer.name, answer.size, answer.contentType], ['清单.txt', 10, 'text/plain'])
  assert.equal(cloud.chat.uploads[0].part.fileName, '清单.txt')
  const whole = await fetch(cloud.origin + answer.url)
  assert.equal(await whole.text(), '0123456789')
  const rest = await fetch(cloud.origin + answer.url, { headers: { Range: 'bytes=4-' } })
  assert.deepEqual([rest.status, rest.headers.get('content-range'), await rest.text()], [206, 'bytes 4-9/10', '456789'])
})

test('messages get sequences and read marks; a second desktop of the same id is turned away with 4001', async () => {
  cloud.reset()
  cloud.chat.seedPeer({ deviceId: PHONE, name: '手机' })
  const first = openSocket(DESKTOP)
  await until(() => first.frames.some((f) => f.type === 'chat.ready'))
  const second = openSocket(DESKTOP)
  assert.equal(await second.closed, 4001)

  cloud.chat.peerSends(PHONE, DESKTOP, { text: 'hi' })
  await until(() => first.frames.some((f) => f.type === 'chat.message'))
  const post = (path, body) => fetch(cloud.origin + path, { method: 'POST', headers: { ...AUTH, 'Content-Type': 'application/json' }, body: JSON.stringify(body) })
  const sent = await (await post('/api/palomir/chat/messages', { peerDeviceId: PHONE, type: 'text', text: 'yo' })).json()
  assert.equal(sent.sequence, 2)
  const [conversation] = await (await fetch(`${cloud.origin}/api/palomir/chat/conversations`, { headers: AUTH })).json()
  assert.deepEqual([conversation.unreadCount, conversation.lastMessage.text], [1, 'yo'])
  await post('/api/palomir/chat/messages/read', { peerDeviceId: PHONE })
  assert.ok(cloud.chat.messagesBetween(PHONE, DESKTOP)[0].readAt)
  first.ws.close()
})

test('every path can be made to fail, and the echo of own messages is a switch', async () => {
  cloud.reset()
  cloud.chat.seedPeer({ deviceId: PHONE, name: '手机' })
  cloud.chat.fail('GET /api/palomir/chat/conversations', { status: 503, body: { message: '维护中' } }, 1)
  const failed = await fetch(`${cloud.origin}/api/palomir/chat/conversations`, { headers: AUTH })
  assert.deepEqual([failed.status, (await failed.json()).message], [503, '维护中'])
  assert.equal((await fetch(`${cloud.origin}/api/palomir/chat/conversations`, { headers: AUTH })).status, 200)

  cloud.chat.fail('SOCKET', { code: 1011 }, 1)
  assert.equal(await openSocket(DESKTOP).closed, 1011)
  const socket = openSocket(DESKTOP)
  await until(() => socket.frames.length > 0)
  cloud.chat.echoOwnMessages = true
  await fetch(`${cloud.origin}/api/palomir/chat/messages`, {
    method: 'POST', headers: { ...AUTH, 'Content-Type': 'application/json' }, body: JSON.stringify({ peerDeviceId: PHONE, type: 'text', text: 'echo' }),
  })
  await until(() => socket.frames.some((f) => f.type === 'chat.message' && f.message.text === 'echo'))
  socket.ws.close()
})
