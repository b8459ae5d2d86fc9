import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { ref } from 'vue'
import { createVisitors } from './visitors.js'
import { formatVisitorTime } from './visitorList.js'
import { fakeConfirm, recorder, settle } from '../testing/fakeNative.js'

const ONLINE = '在线'
const NOT_CONNECTED = '当前未连接到文件服务。'
const TIMEOUT_TEXT = '电脑端控制请求超时，请稍后重试。'
const A = { id: '/a', name: 'A', path: '/a' }
const B = { id: '/b', name: 'B', path: '/b' }
const C = { id: '/c', name: 'C', path: '/c' }

const info = (deviceId, fields = {}) => ({ deviceId, deviceName: deviceId.toUpperCase(), online: false, approvedAt: '', deviceType: 'mobile', rootIds: [], ...fields })
const bind = (requestId, clientId, fields = {}) => ({ type: 'bind.request', requestId, clientId, clientName: `name-${clientId}`, clientType: 'mobile', requestedAt: '', ...fields })

// The desktop socket as the visitors see it: answers per request type, scripted by the test
// (a record, an Error to fail with, or nothing: no answer, so the request times out as the
// socket's own timer would).
function fakeSocket() {
  const sent = []
  const requests = []
  const answers = {}
  const socket = {
    open: true,
    answers,
    sent,
    requests,
    sendDesktopMessage(message) {
      if (!socket.open) return false
      sent.push(message)
      return true
    },
    desktopRequest(message, timeoutMs) {
      requests.push({ message, timeoutMs })
      if (!socket.open) return Promise.reject(new Error(NOT_CONNECTED))
      const answer = answers[message.type]
      if (answer instanceof Error) return Promise.reject(answer)
      if (typeof answer === 'function') return Promise.resolve(answer(message))
      if (answer) return Promise.resolve(answer)
      return new Promise((_, reject) => setTimeout(() => reject(new Error(TIMEOUT_TEXT)), timeoutMs))
    },
  }
  return socket
}

function setup({ roots = [A, B, C], status = ONLINE } = {}) {
  const socket = fakeSocket()
  const toasts = recorder()
  const log = recorder()
  const confirm = fakeConfirm()
  const menuClosed = recorder()
  let uuid = 0
  const visitors = createVisitors({
    desktopRequest: socket.desktopRequest,
    sendDesktopMessage: socket.sendDesktopMessage,
    onlineStatus: ref(status),
    online: ONLINE,
    notConnectedText: NOT_CONNECTED,
    randomUuid: () => `uuid-${++uuid}`,
    roots: ref(roots),
    closeRootMenu: () => menuClosed('closed'),
    confirm,
    showToast: toasts,
    appendLog: log,
    setTimer: (run, ms) => setTimeout(run, ms),
    clearTimer: (timer) => clearTimeout(timer),
  })
  const receive = (message) => visitors.handlers['bind.request'](message)
  return { visitors, socket, toasts: toasts.items, log: log.items, confirm, receive, menuClosed: menuClosed.items }
}

const cardIds = (visitors) => visitors.pendingBindRequests.value.map((r) => r.requestId)
const visitorIds = (visitors) => visitors.connectedPhones.value.map((v) => v.id)

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('bind request cards', () => {
  test.each([
    ['newest first', ['r1', 'r2'].map((id, i) => bind(id, `p${i}`)), ['r2', 'r1']],
    ['a sixth request pushes out the oldest', [1, 2, 3, 4, 5, 6].map((i) => bind(`r${i}`, `p${i}`)), ['r6', 'r5', 'r4', 'r3', 'r2']],
    ["a device's second request replaces its card", [bind('r1', 'p1'), bind('r2', 'p2'), bind('r3', 'p1')], ['r3', 'r2']],
    ['a request without requestId is no card', [bind('', 'p1')], []],
    ['a repeated requestId is one card', [bind('r1', 'p1'), bind('r1', 'p2')], ['r1']],
  ])('%s', (_what, messages, expected) => {
    const { visitors, receive } = setup()
    messages.forEach(receive)
    expect(cardIds(visitors)).toEqual(expected)
  })

  test("each card goes after 65 s by its own timer: a replaced card's timer leaves the new one alone, a repeated request starts afresh", () => {
    const { visitors, receive, log } = setup()
    receive(bind('r1', 'p1'))
    vi.advanceTimersByTime(30_000)
    receive(bind('r2', 'p1', { clientType: 'desktop' }))
    vi.advanceTimersByTime(35_000)
    expect(cardIds(visitors)).toEqual(['r2'])
    vi.advanceTimersByTime(30_000)
    expect(cardIds(visitors)).toEqual([])
    receive(bind('r3', 'p3'))
    vi.advanceTimersByTime(30_000)
    receive(bind('r3', 'p3'))
    vi.advanceTimersByTime(64_000)
    expect(cardIds(visitors)).toEqual(['r3'])
    expect(log.slice(0, 2)).toEqual([
      ['connection', '手机申请绑定', 'name-p1 · p1'],
      ['connection', '电脑申请绑定', 'name-p1 · p1'],
    ])
  })
})

describe('allowing and refusing', () => {
  test.each([
    ['all three ticked allows every folder', [], [], '已允许「name-p1」访问本机', 'name-p1 · p1'],
    ['2 of 3 sends those two and counts them', ['/c'], ['/a', '/b'], '已允许「name-p1」访问本机（限 2 个目录）', 'name-p1 · p1（限 2 个目录）'],
    ['1 of 3', ['/a', '/c'], ['/b'], '已允许「name-p1」访问本机（限 1 个目录）', 'name-p1 · p1（限 1 个目录）'],
  ])('%s', (_what, untick, rootIds, toast, detail) => {
    const { visitors, socket, receive, toasts, log } = setup()
    receive(bind('r1', 'p1'))
    visitors.beginAllowBind(visitors.pendingBindRequests.value[0])
    expect(visitors.allowBindRootIds.value).toEqual(['/a', '/b', '/c'])
    untick.forEach(visitors.toggleAllowBindRoot)
    visitors.confirmAllowBind()
    expect(socket.sent).toEqual([{ type: 'bind.response', requestId: 'r1', clientId: 'p1', accepted: true, rootIds }])
    expect(visitors.allowBindRequest.value).toBe(null)
    expect(cardIds(visitors)).toEqual([])
    expect(visitors.connectedPhones.value).toMatchObject([{ id: 'p1', name: 'name-p1', online: false, deviceType: 'mobile', rootIds }])
    expect(toasts.at(-1)).toBe(toast)
    expect(log.at(-1)).toEqual(['connection', '允许设备绑定', detail])
  })

  test('with nothing ticked confirming sends nothing and keeps the picker open', () => {
    const { visitors, socket, receive } = setup()
    receive(bind('r1', 'p1'))
    visitors.beginAllowBind(visitors.pendingBindRequests.value[0])
    ;['/a', '/b', '/c'].forEach(visitors.toggleAllowBindRoot)
    visitors.confirmAllowBind()
    expect(socket.sent).toEqual([])
    expect(visitors.allowBindRequest.value).toMatchObject({ requestId: 'r1' })
    visitors.selectAllAllowBindRoots()
    expect(visitors.allowBindRootIds.value).toEqual(['/a', '/b', '/c'])
  })

  test('with no folders at all the answer goes at once, allows every folder and has no suffix', () => {
    const { visitors, socket, receive, toasts } = setup({ roots: [{ id: '/gone', name: 'gone', path: '' }] })
    receive(bind('r1', 'p1'))
    visitors.beginAllowBind(visitors.pendingBindRequests.value[0])
    expect(visitors.allowBindRequest.value).toBe(null)
    expect(socket.sent).toEqual([{ type: 'bind.response', requestId: 'r1', clientId: 'p1', accepted: true, rootIds: [] }])
    expect(toasts).toEqual(['已允许「name-p1」访问本机'])
  })

  test('a picker whose card expired meanwhile still answers', () => {
    const { visitors, socket, receive } = setup()
    receive(bind('r1', 'p1'))
    visitors.beginAllowBind(visitors.pendingBindRequests.value[0])
    vi.advanceTimersByTime(65_000)
    visitors.confirmAllowBind()
    expect(socket.sent).toHaveLength(1)
  })

  test('refusing asks first; only a confirmed refusal answers', async () => {
    const { visitors, socket, receive, confirm, toasts } = setup()
    receive(bind('r1', 'p1'))
    const request = visitors.pendingBindRequests.value[0]
    const cancelled = visitors.confirmRejectBind(request)
    expect(confirm.last()).toMatchObject({ message: '确定要拒绝「name-p1」的连接请求吗？该设备将无法访问本机。', okText: '确认拒绝' })
    confirm.last().answer(false)
    await cancelled
    expect(socket.sent).toEqual([])
    const refused = visitors.confirmRejectBind(request)
    confirm.last().answer(true)
    await refused
    expect(socket.sent).toEqual([{ type: 'bind.response', requestId: 'r1', clientId: 'p1', accepted: false, rootIds: [] }])
    expect(visitors.connectedPhones.value).toEqual([])
    expect(toasts).toEqual(['已拒绝「name-p1」访问本机'])
  })

  test.each([
    ['allowing', (v, request) => v.resolveBindRequest(request, true, ['/a', '/a', ''])],
    ['refusing', (v, request) => v.resolveBindRequest(request, false)],
  ])('%s while the socket is closed keeps the card, adds nothing and says so', (_what, answer) => {
    const { visitors, socket, receive, toasts, log } = setup()
    receive(bind('r1', 'p1'))
    socket.open = false
    answer(visitors, visitors.pendingBindRequests.value[0])
    expect(cardIds(visitors)).toEqual(['r1'])
    expect(visitors.connectedPhones.value).toEqual([])
    expect(toasts).toEqual([[NOT_CONNECTED, true]])
    expect(log).toHaveLength(1)
    socket.open = true
    visitors.resolveBindRequest(visitors.pendingBindRequests.value[0], true, ['/a', '/a', ''])
    expect(socket.sent).toEqual([{ type: 'bind.response', requestId: 'r1', clientId: 'p1', accepted: true, rootIds: ['/a'] }])
  })
})

describe('the visitor list', () => {
  test('a reported list replaces the list in its order, keeping what only the page knew', async () => {
    const { visitors, socket } = setup()
    visitors.upsertVisitor({ id: 'p1', name: 'Old', approvedAt: '1700000000' })
    const knownLastSeen = visitors.connectedPhones.value[0].lastSeen
    socket.answers['device.visitors.request'] = {
      visitors: [info('p2', { online: true, rootIds: 'all' }), info('p1', { deviceName: '', online: undefined }), { deviceId: '' }, null],
    }
    await visitors.refreshVisitors()
    expect(visitors.connectedPhones.value).toEqual([
      { id: 'p2', name: 'P2', online: true, lastSeen: '刚刚', deviceType: 'mobile', approvedAt: '', rootIds: [] },
      { id: 'p1', name: 'Old', online: false, lastSeen: knownLastSeen, deviceType: 'mobile', approvedAt: '', rootIds: [] },
    ])
    expect(socket.requests.map((r) => [r.message.type, r.timeoutMs])).toEqual([['device.visitors.request', 10_000]])
  })

  // Until the service has reported them the page cannot say there are none: a visitor added by
  // an allowed request does not make the list known, a failed request neither.
  test('the list is known once the service reports it, and unknown again for another account', async () => {
    const { visitors, socket } = setup()
    const known = []
    const note = (moment) => known.push([moment, visitors.visitorsKnown.value])
    visitors.upsertVisitor({ id: 'p1', name: 'P1' })
    note('one added by an allowed request')
    socket.answers['device.visitors.request'] = new Error('请求失败')
    await visitors.refreshVisitors()
    note('a failed request')
    socket.answers['device.visitors.request'] = { visitors: [] }
    await visitors.refreshVisitors()
    note('reported, none')
    visitors.resetForAccount()
    note('another account')
    expect(known).toEqual([
      ['one added by an allowed request', false], ['a failed request', false], ['reported, none', true], ['another account', false],
    ])
  })

  test.each([
    ['offline: nothing is asked', '连接中', undefined, 0, []],
    ['a failure only logs', ONLINE, new Error('请求失败'), 1, [['error', '读取授权设备失败', '请求失败']]],
    ['a reply without visitors empties the list', ONLINE, {}, 1, []],
  ])('refresh, %s', async (_what, status, answer, asked, logged) => {
    const { visitors, socket, log } = setup({ status })
    visitors.upsertVisitor({ id: 'p1', name: 'P1' })
    socket.answers['device.visitors.request'] = answer
    await visitors.refreshVisitors()
    expect(socket.requests).toHaveLength(asked)
    expect(log).toEqual(logged)
    expect(visitorIds(visitors)).toEqual(answer && !(answer instanceof Error) ? [] : ['p1'])
  })

  // Each row: the answers of successive polls (an Error fails that poll) and the access log
  // after them, oldest first.
  test.each([
    ['failures in a row log once', [new Error('超时'), new Error('超时'), new Error('断开')], [['error', '读取授权设备失败', '超时']]],
    ['a recovery logs once, with the count', [new Error('超时'), new Error('超时'), { visitors: [info('p1')] }, { visitors: [] }],
      [['error', '读取授权设备失败', '超时'], ['connection', '读取授权设备已恢复', '1 台设备']]],
    ['a new run of failures logs again', [new Error('a'), {}, new Error('b'), new Error('c')],
      [['error', '读取授权设备失败', 'a'], ['connection', '读取授权设备已恢复', '0 台设备'], ['error', '读取授权设备失败', 'b']]],
    ['answers alone log nothing', [{}, {}], []],
  ])('polls: %s', async (_what, answers, logged) => {
    const { visitors, socket, log } = setup()
    for (const answer of answers) {
      socket.answers['device.visitors.request'] = answer
      await visitors.refreshVisitors()
    }
    expect(log).toEqual(logged)
  })

  test('at most one poll is in flight: polls while one waits ask nothing', async () => {
    const { visitors, socket, log } = setup()
    const first = visitors.refreshVisitors()
    await vi.advanceTimersByTimeAsync(2000)
    visitors.refreshVisitors()
    await vi.advanceTimersByTimeAsync(2000)
    visitors.refreshVisitors()
    expect(socket.requests).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(10_000)
    await first
    expect(log).toEqual([['error', '读取授权设备失败', TIMEOUT_TEXT]])
    socket.answers['device.visitors.request'] = { visitors: [] }
    await visitors.refreshVisitors()
    expect(socket.requests).toHaveLength(2)
  })

  test('an allowed device goes first, replaces its old entry, and at most 30 are kept', () => {
    const { visitors } = setup()
    for (let i = 0; i < 31; i += 1) visitors.upsertVisitor({ id: `p${i}`, name: `n${i}` })
    visitors.upsertVisitor({ id: 'p20', name: '', deviceType: 'desktop' })
    expect(visitors.connectedPhones.value).toHaveLength(30)
    expect(visitors.connectedPhones.value[0]).toMatchObject({ id: 'p20', name: 'n20', deviceType: 'desktop' })
    expect(visitorIds(visitors)).not.toContain('p0')
    visitors.upsertVisitor({ id: 'new' })
    expect(visitors.connectedPhones.value[0]).toMatchObject({ name: '访问设备', online: false, deviceType: 'mobile', rootIds: [] })
  })

  test.each([
    ['', '刚刚'],
    [String(new Date(2026, 11, 17, 17, 43, 25).getTime() / 1000), '2026/12/17 17:43:25'],
    [new Date(2026, 0, 2, 3, 4, 5).toISOString(), '2026/01/02 03:04:05'],
    ['不是时间', '不是时间'],
  ])('approval time %j reads %j', (value, shown) => {
    expect(formatVisitorTime(value)).toBe(shown)
  })
})

describe('revoking a visitor', () => {
  function withThree(answer) {
    const world = setup()
    world.visitors.replaceVisitors([info('p1'), info('p2'), info('p3')])
    world.visitors.openRootGrant(A)
    world.socket.answers['device.visitor.revoke.request'] = answer
    return world
  }

  test('asks first with the label of its kind', async () => {
    const { visitors, confirm, socket } = withThree({})
    visitors.replaceVisitors([info('p1', { deviceType: 'desktop' }), info('p2')])
    const asked = visitors.confirmKickPhone(visitors.connectedPhones.value[0])
    expect(confirm.last()).toMatchObject({ message: '确定要移除电脑「P1」的访问授权吗？移除后它将无法访问本机。', okText: '确认移除' })
    confirm.last().answer(false)
    await asked
    expect(socket.requests).toEqual([])
    visitors.confirmKickPhone(visitors.connectedPhones.value[1])
    expect(confirm.last().message).toBe('确定要移除设备「P2」的访问授权吗？移除后它将无法访问本机。')
  })

  test.each([
    ['accepted', {}, ['p1', 'p3'], ['connection', '移除访问授权', 'P2 · p2']],
    ['answered by an old service with "endsWith is not a function"', new Error('TypeError: x.EndsWith Is Not A Function'), ['p1', 'p3'],
      ['connection', '移除访问授权', 'P2 · p2 · 已兼容旧服务响应']],
    ['refused', new Error('无权操作'), ['p1', 'p2', 'p3'], ['error', '移除访问授权失败', 'P2 · 无权操作']],
  ])('%s', async (_what, answer, remaining, logged) => {
    const { visitors, socket, log, toasts } = withThree(answer)
    await visitors.revokeVisitor(visitors.connectedPhones.value[1])
    expect(socket.requests[0]).toMatchObject({ message: { type: 'device.visitor.revoke.request', visitorDeviceId: 'p2' }, timeoutMs: 10_000 })
    expect(visitorIds(visitors)).toEqual(remaining)
    expect(visitors.rootGrantVisitorIds.value.includes('p2')).toBe(remaining.includes('p2'))
    expect(log).toEqual([logged])
    expect(toasts[0]).toBe('已移除「P2」的访问授权')
  })

  test('a time-out brings the visitor back at its old position after 10 s, listed once', async () => {
    const { visitors, toasts } = withThree(undefined)
    const revoking = visitors.revokeVisitor(visitors.connectedPhones.value[1])
    expect(visitorIds(visitors)).toEqual(['p1', 'p3'])
    visitors.replaceVisitors([info('p2'), info('p1'), info('p3')])
    vi.advanceTimersByTime(9_999)
    await settle()
    expect(visitorIds(visitors)).toEqual(['p2', 'p1', 'p3'])
    vi.advanceTimersByTime(1)
    await revoking
    expect(visitorIds(visitors)).toEqual(['p1', 'p2', 'p3'])
    expect(toasts.at(-1)).toEqual([`移除失败：${TIMEOUT_TEXT}`, true, 6000])
  })
})

describe('per-folder grants', () => {
  // Visitors: p-all (every folder), p-ab (A and B), p-b (B only), p-a (A only).
  function grantsOf(folder, { answer } = {}) {
    const world = setup()
    world.visitors.replaceVisitors([
      info('p-all'), info('p-ab', { rootIds: ['/a', '/b'] }), info('p-b', { rootIds: ['/b'] }), info('p-a', { rootIds: ['/a'] }),
    ])
    world.socket.answers['device.visitor.roots.request'] = answer ?? ((message) => ({
      visitors: world.visitors.connectedPhones.value.map((v) => info(v.id, {
        deviceName: v.name, rootIds: v.id === message.visitorDeviceId ? message.rootIds : v.rootIds,
      })),
    }))
    world.visitors.openRootGrant(folder)
    const sent = () => world.socket.requests.map((r) => [r.message.visitorDeviceId, r.message.rootIds])
    return { ...world, sent }
  }

  test('opening closes the folder menu and ticks the visitors that have the folder', () => {
    const { visitors, menuClosed } = grantsOf(A)
    expect(menuClosed).toEqual(['closed'])
    expect(visitors.rootGrantVisitorIds.value).toEqual(['p-all', 'p-ab', 'p-a'])
  })

  test.each([
    ['unticking a visitor of every folder sends the other folders', ['p-all'], [['p-all', ['/b', '/c']]]],
    ['unticking one of two folders sends the other', ['p-ab'], [['p-ab', ['/b']]]],
    ['ticking adds the folder', ['p-b'], [['p-b', ['/b', '/a']]]],
    ['changes go one at a time in list order', ['p-b', 'p-all'], [['p-all', ['/b', '/c']], ['p-b', ['/b', '/a']]]],
  ])('%s', async (_what, toggles, expected) => {
    const { visitors, sent, toasts, log } = grantsOf(A)
    toggles.forEach(visitors.toggleRootGrantVisitor)
    await visitors.confirmRootGrant()
    expect(sent()).toEqual(expected)
    expect(visitors.rootGrantTarget.value).toBe(null)
    expect(toasts).toEqual(['已更新「A」的授权设备'])
    expect(log).toEqual([['connection', '调整授权目录', `A · ${expected.map(([id]) => id.toUpperCase()).join('、')}`]])
  })

  test('no change closes the dialog and sends nothing', async () => {
    const { visitors, sent } = grantsOf(A)
    await visitors.confirmRootGrant()
    expect(sent()).toEqual([])
    expect(visitors.rootGrantTarget.value).toBe(null)
  })

  test("a visitor's only folder is never taken away: the others' changes go, the dialog stays with it ticked", async () => {
    const { visitors, sent, toasts } = grantsOf(A)
    visitors.toggleRootGrantVisitor('p-a')
    visitors.toggleRootGrantVisitor('p-ab')
    await visitors.confirmRootGrant()
    expect(sent()).toEqual([['p-ab', ['/b']]])
    expect(visitors.rootGrantTarget.value).toEqual(A)
    expect(visitors.rootGrantVisitorIds.value).toContain('p-a')
    expect(toasts).toEqual([['「P-A」至少要保留一个可访问的目录；要取消它的全部访问，请在「已授权访问设备」中点它那一行的「×」移除授权', true]])
  })

  test('with a single shared folder, unticking a visitor of every folder is refused the same way', async () => {
    const world = setup({ roots: [A] })
    world.visitors.replaceVisitors([info('p-all')])
    world.visitors.openRootGrant(A)
    world.visitors.toggleRootGrantVisitor('p-all')
    await world.visitors.confirmRootGrant()
    expect(world.socket.requests).toEqual([])
    expect(world.toasts[0][1]).toBe(true)
  })

  test('a failure keeps the dialog open, and what went before stays applied', async () => {
    const { visitors, socket, toasts } = grantsOf(A)
    const replyOf = socket.answers['device.visitor.roots.request']
    socket.answers['device.visitor.roots.request'] = (message) =>
      message.visitorDeviceId === 'p-b' ? Promise.reject(new Error('目录不存在')) : replyOf(message)
    visitors.toggleRootGrantVisitor('p-all')
    visitors.toggleRootGrantVisitor('p-b')
    await visitors.confirmRootGrant()
    expect(visitors.connectedPhones.value.find((v) => v.id === 'p-all').rootIds).toEqual(['/b', '/c'])
    expect(visitors.rootGrantTarget.value).toEqual(A)
    expect(visitors.rootGrantSaving.value).toBe(false)
    expect(toasts).toEqual([['目录不存在', true]])
  })

  test('saving twice at once sends once', async () => {
    const { visitors, sent } = grantsOf(A, { answer: { visitors: [] } })
    visitors.toggleRootGrantVisitor('p-ab')
    const first = visitors.confirmRootGrant()
    expect(visitors.rootGrantSaving.value).toBe(true)
    await visitors.confirmRootGrant()
    await first
    expect(sent()).toHaveLength(1)
  })
})

test('an account switch empties cards, visitors and dialogs', () => {
  const { visitors, receive } = setup()
  receive(bind('r1', 'p1'))
  visitors.upsertVisitor({ id: 'p1' })
  visitors.beginAllowBind(visitors.pendingBindRequests.value[0])
  visitors.openRootGrant(A)
  visitors.resetForAccount()
  expect([cardIds(visitors), visitors.connectedPhones.value, visitors.allowBindRequest.value, visitors.rootGrantTarget.value]).toEqual([[], [], null, null])
  vi.advanceTimersByTime(65_000)
})
