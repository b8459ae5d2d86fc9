// The test cloud's visitor table: what the page's requests get, the failure switches, and
// an allowed bind request becoming a visitor.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { createVisitorsService } from './visitors.js'

function service() {
  const sent = []
  return { visitors: createVisitorsService({ send: (m) => sent.push(m) }), sent }
}

test('requests are answered from the table, revokes and folder changes edit it', () => {
  const { visitors } = service()
  visitors.seedVisitors([{ deviceId: 'a', deviceName: 'A' }, { deviceId: 'b', deviceName: 'B' }])
  const listed = visitors.handle({ type: 'device.visitors.request', requestId: 'r1' })
  assert.deepEqual(listed.visitors.map((v) => [v.deviceId, v.online, v.rootIds]), [['a', false, []], ['b', false, []]])
  visitors.handle({ type: 'device.visitor.roots.request', requestId: 'r2', visitorDeviceId: 'a', rootIds: ['/x'] })
  assert.deepEqual(visitors.handle({ type: 'device.visitor.revoke.request', requestId: 'r3', visitorDeviceId: 'b' }), { type: 'device.visitor.revoke.response', requestId: 'r3' })
  assert.deepEqual(visitors.table.map((v) => [v.deviceId, v.rootIds]), [['a', ['/x']]])
  assert.equal(visitors.handle({ type: 'fs.roots.response' }), undefined)
})

test('failure switches: an error reply or none, for as many requests as asked', () => {
  const { visitors } = service()
  visitors.fail('device.visitor.revoke.request', { message: 'endsWith is not a function', times: 1 })
  visitors.fail('device.visitors.request', { silent: true })
  assert.deepEqual(visitors.handle({ type: 'device.visitor.revoke.request', requestId: 'r1' }),
    { type: 'device.error', requestId: 'r1', message: 'endsWith is not a function' })
  assert.equal(visitors.handle({ type: 'device.visitor.revoke.request', requestId: 'r2' }).type, 'device.visitor.revoke.response')
  assert.equal(visitors.handle({ type: 'device.visitors.request', requestId: 'r3' }), null)
  assert.equal(visitors.handle({ type: 'device.visitors.request', requestId: 'r4' }), null)
})

test('a pushed request answered with an allowance becomes a visitor with its folders; a refusal does not', () => {
  const { visitors, sent } = service()
  const phone = visitors.pushBindRequest({ clientId: 'p1', clientName: '手机' })
  const computer = visitors.pushBindRequest({ clientId: 'd1', clientName: '电脑', clientType: 'desktop' })
  assert.deepEqual(sent.map((m) => [m.type, m.clientId]), [['bind.request', 'p1'], ['bind.request', 'd1']])
  visitors.handle({ type: 'bind.response', requestId: phone.requestId, clientId: 'p1', accepted: true, rootIds: ['/a'] })
  visitors.handle({ type: 'bind.response', requestId: computer.requestId, clientId: 'd1', accepted: false, rootIds: [] })
  assert.deepEqual(visitors.table.map((v) => [v.deviceId, v.deviceName, v.deviceType, v.rootIds]), [['p1', '手机', 'mobile', ['/a']]])
  assert.equal(visitors.responses.length, 2)
})
