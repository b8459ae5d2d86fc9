import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import {
  CONNECTING, OFFLINE, ONLINE, TEXT_CLOSED_EXPLICITLY, TEXT_CONNECTION_FAILED, TEXT_DISCONNECTED,
  TEXT_NOT_CONNECTED, TEXT_REQUEST_TIMEOUT, TEXT_UNSUPPORTED_REQUEST, createDesktopSocket,
} from './desktopSocket.js'
import { createHandlerTable } from './desktopHandlers.js'
import { randomUuid } from './randomUuid.js'

// A WebSocket whose life the test drives: open, receive, drop (close event) and fail (error).
class FakeWebSocket {
  static instances = []
  constructor(url) {
    this.url = url
    this.readyState = 0
    this.sent = []
    this.closedWith = null
    FakeWebSocket.instances.push(this)
  }
  send(frame) {
    this.sent.push(JSON.parse(frame))
  }
  close(code, reason) {
    this.closedWith = { code, reason }
    this.readyState = 3
  }
  open() {
    this.readyState = 1
    this.onopen?.({})
  }
  receive(message) {
    this.onmessage?.({ data: typeof message === 'string' ? message : JSON.stringify(message) })
  }
  drop(code) {
    this.readyState = 3
    this.onclose?.({ code })
  }
  fail() {
    this.onerror?.({})
  }
  sentOfType(type) {
    return this.sent.filter((message) => message.type === type)
  }
}

const START_MS = Date.UTC(2026, 0, 2, 3, 4, 5)

function setup({ deviceId = 'desktop:42', signedIn = true, lanHost = '192.168.1.20', installationId = 'install:1', serverUrl } = {}) {
  const state = {
    deviceId: { value: deviceId },
    deviceName: { value: '书房 电脑' },
    installationId: { value: installationId },
    lanHost: { value: lanHost },
    authSession: { value: signedIn ? { token: 'token-1', userId: 7, account: '13800000000' } : null },
    get loggedIn() {
      return { value: Boolean(state.authSession.value?.token) }
    },
  }
  const logs = []
  const toasts = []
  const handlers = createHandlerTable()
  const socket = createDesktopSocket({
    serverUrl: serverUrl ?? 'wss://cloud.test:8443/ws/palomir/desktop',
    state,
    adoptDeviceId: (id) => {
      state.deviceId.value = id
    },
    clientPlatform: 'Linux x86_64',
    WebSocket: FakeWebSocket,
    appendLog: (type, action, detail) => logs.push([type, action, detail]),
    showToast: (...toast) => toasts.push(toast),
    handlerFor: handlers.handlerFor,
    onAccepted: () => {},
  })
  const sockets = FakeWebSocket.instances
  const latest = () => sockets.at(-1)
  return { state, logs, toasts, handlers, socket, sockets, latest }
}

// Signed in, connected and opened.
function opened(options) {
  const world = setup(options)
  world.socket.connectDesktopSocket()
  world.latest().open()
  return world
}

function settled(promise) {
  return promise.then((value) => ({ value }), (error) => ({ error: error.message }))
}

beforeEach(() => {
  vi.useFakeTimers({ now: START_MS })
  FakeWebSocket.instances = []
})
afterEach(() => {
  vi.useRealTimers()
})

describe('connection address', () => {
  test.each([
    ['every key', {}, 'wss://cloud.test:8443/ws/palomir/desktop?deviceId=desktop%3A42&installationId=install%3A1&name=%E4%B9%A6%E6%88%BF+%E7%94%B5%E8%84%91&platform=Linux+x86_64&lanHost=192.168.1.20&userId=7'],
    ['no LAN address yet, no installation id', { lanHost: '127.0.0.1', installationId: '' }, 'wss://cloud.test:8443/ws/palomir/desktop?deviceId=desktop%3A42&name=%E4%B9%A6%E6%88%BF+%E7%94%B5%E8%84%91&platform=Linux+x86_64&userId=7'],
    ['no device id: one made from the time', { deviceId: '' }, `wss://cloud.test:8443/ws/palomir/desktop?deviceId=desktop%3A${START_MS}&installationId=install%3A1&name=%E4%B9%A6%E6%88%BF+%E7%94%B5%E8%84%91&platform=Linux+x86_64&lanHost=192.168.1.20&userId=7`],
    ['a key already in the address is replaced', { serverUrl: 'ws://127.0.0.1:9/ws/palomir/desktop?name=old' }, 'ws://127.0.0.1:9/ws/palomir/desktop?name=%E4%B9%A6%E6%88%BF+%E7%94%B5%E8%84%91&deviceId=desktop%3A42&installationId=install%3A1&platform=Linux+x86_64&lanHost=192.168.1.20&userId=7'],
  ])('%s', (_name, options, expected) => {
    const { socket, latest, state, logs } = setup(options)
    socket.connectDesktopSocket()
    expect(latest().url).toBe(expected)
    expect(socket.onlineStatus.value).toBe(CONNECTING)
    expect(logs).toEqual([])
  })

  test('an empty userId stays out of the address but travels as empty text in the messages', () => {
    const { socket, latest, state } = setup()
    state.authSession.value = { token: 'token-1', userId: '' }
    socket.connectDesktopSocket()
    expect(new URL(latest().url).searchParams.has('userId')).toBe(false)
    latest().open()
    vi.advanceTimersByTime(15_000)
    expect(latest().sent.map((m) => [m.type, m.userId])).toEqual([['device.online', ''], ['device.heartbeat', '']])
  })

  test('an address that cannot be built ends the attempt with a log entry and no reconnect', () => {
    const { socket, sockets, state, logs } = setup({ serverUrl: 'not an address' })
    socket.connectDesktopSocket()
    vi.advanceTimersByTime(60_000)
    expect(sockets).toEqual([])
    expect(socket.onlineStatus.value).toBe(OFFLINE)
    expect(logs).toEqual([['error', '连接失败', '服务地址格式不正确']])
  })

  test('nobody signed in: no socket, status stays offline', () => {
    const { socket, sockets, state } = setup({ signedIn: false })
    socket.connectDesktopSocket()
    expect(sockets).toEqual([])
    expect(socket.onlineStatus.value).toBe(OFFLINE)
  })
})

describe('announcing and heartbeats', () => {
  test('open announces the computer and beats every 15 s; status waits for acceptance', () => {
    const { latest, socket } = opened()
    expect(latest().sent).toEqual([
      { type: 'device.online', deviceId: 'desktop:42', name: '书房 电脑', platform: 'Linux x86_64', userId: '7' },
    ])
    expect(socket.onlineStatus.value).toBe(CONNECTING)
    vi.advanceTimersByTime(14_999)
    expect(latest().sentOfType('device.heartbeat')).toHaveLength(0)
    vi.advanceTimersByTime(1)
    vi.advanceTimersByTime(15_000)
    expect(latest().sentOfType('device.heartbeat')).toEqual([
      { type: 'device.heartbeat', deviceId: 'desktop:42', userId: '7' },
      { type: 'device.heartbeat', deviceId: 'desktop:42', userId: '7' },
    ])
  })

  test('without a device id the connection keeps its made-up id until the cloud confirms one', () => {
    const { latest, state, socket, logs } = opened({ deviceId: '' })
    const madeUp = `desktop:${START_MS}`
    vi.advanceTimersByTime(15_000)
    latest().receive({ type: 'device.accepted', deviceId: 'desktop:1700000000123456789' })
    vi.advanceTimersByTime(15_000)
    expect(latest().sent.map((m) => [m.type, m.deviceId])).toEqual([
      ['device.online', madeUp],
      ['device.heartbeat', madeUp],
      ['device.heartbeat', 'desktop:1700000000123456789'],
    ])
    expect(state.deviceId.value).toBe('desktop:1700000000123456789')
    expect(socket.onlineStatus.value).toBe(ONLINE)
    expect(socket.onlineSince.value).toBe(START_MS + 15_000)
    expect(logs).toEqual([['connection', '连接服务', '设备 ID：desktop:1700000000123456789']])
  })

  test('an acceptance without a device id keeps the current one', () => {
    const { latest, state, logs } = opened()
    latest().receive({ type: 'device.accepted' })
    expect(state.deviceId.value).toBe('desktop:42')
    expect(logs).toEqual([['connection', '连接服务', '设备 ID：desktop:42']])
  })

  test('fs.roots.changed goes out with its type alone; nothing is sent while not open', () => {
    const { socket, latest } = setup()
    socket.notifyRootsChanged()
    socket.connectDesktopSocket()
    socket.notifyRootsChanged()
    expect(latest().sent).toEqual([])
    latest().open()
    socket.notifyRootsChanged()
    expect(latest().sentOfType('fs.roots.changed')).toEqual([{ type: 'fs.roots.changed' }])
  })
})

describe("the page's own requests", () => {
  test.each([
    ['a reply of any type resolves with the whole message', { type: 'fs.list.request', requestId: 'r1', visitors: [1] }, { value: { type: 'fs.list.request', requestId: 'r1', visitors: [1] } }],
    ['device.error fails with its message', { type: 'device.error', requestId: 'r1', message: '设备不存在' }, { error: '设备不存在' }],
    ['device.error without a message fails with the fixed text', { type: 'device.error', requestId: 'r1' }, { error: '请求失败' }],
    ['device.error with a 1 MB message fails with its first 200 characters', { type: 'device.error', requestId: 'r1', message: '错'.repeat(1_000_000) },
      { error: `${'错'.repeat(200)}…` }],
  ])('%s, and is not handled by its type', async (_name, reply, outcome) => {
    const { socket, latest, handlers } = opened()
    const handler = vi.fn()
    handlers.register({ 'fs.list.request': handler })
    const result = settled(socket.desktopRequest({ type: 'device.visitors.request', requestId: 'r1' }))
    expect(latest().sentOfType('device.visitors.request')).toEqual([{ type: 'device.visitors.request', requestId: 'r1' }])
    latest().receive(reply)
    expect(await result).toEqual(outcome)
    expect(handler).not.toHaveBeenCalled()
    expect(latest().sentOfType('device.error')).toEqual([])
  })

  test('a request while not open fails at once and sends nothing', async () => {
    const { socket, latest } = setup()
    expect(await settled(socket.desktopRequest({ type: 'x', requestId: 'r0' }))).toEqual({ error: TEXT_NOT_CONNECTED })
    socket.connectDesktopSocket()
    expect(await settled(socket.desktopRequest({ type: 'x', requestId: 'r1' }))).toEqual({ error: TEXT_NOT_CONNECTED })
    expect(latest().sent).toEqual([])
  })

  test('a request times out after its time, default 8 s; a late reply then reaches the handlers', async () => {
    const { socket, latest, handlers } = opened()
    const handler = vi.fn()
    handlers.register({ 'lan.transfer.finished': handler })
    const short = settled(socket.desktopRequest({ type: 'x', requestId: 'short' }, 10_000))
    const standard = settled(socket.desktopRequest({ type: 'x', requestId: 'standard' }))
    let standardDone = false
    standard.then(() => (standardDone = true))
    await vi.advanceTimersByTimeAsync(7_999)
    expect(standardDone).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(await standard).toEqual({ error: TEXT_REQUEST_TIMEOUT })
    await vi.advanceTimersByTimeAsync(2_000)
    expect(await short).toEqual({ error: TEXT_REQUEST_TIMEOUT })
    latest().receive({ type: 'lan.transfer.finished', requestId: 'short', transferId: 't' })
    expect(handler).toHaveBeenCalledTimes(1)
  })

  test.each([
    ['close event', (w) => w.latest().drop(1006), TEXT_DISCONNECTED],
    ['error event', (w) => w.latest().fail(), TEXT_CONNECTION_FAILED],
    ['explicit close', (w) => w.socket.closeDesktopSocket(), TEXT_CLOSED_EXPLICITLY],
    ['a new connect', (w) => w.socket.connectDesktopSocket(), TEXT_CLOSED_EXPLICITLY],
  ])('pending requests fail together on a %s', async (_name, act, expected) => {
    const world = opened()
    const results = ['a', 'b'].map((id) => settled(world.socket.desktopRequest({ type: 'x', requestId: id })))
    act(world)
    expect(await Promise.all(results)).toEqual([{ error: expected }, { error: expected }])
    // Their timers went with them: nothing fires later.
    world.latest().receive({ type: 'device.error', requestId: 'a', message: 'late' })
    await vi.advanceTimersByTimeAsync(10_000)
  })

  test('waitForOnline returns as soon as the socket is open and accepted, or when the time is up', async () => {
    const { socket, latest } = setup()
    socket.connectDesktopSocket()
    let done = false
    const waiting = socket.waitForOnline().then(() => (done = true))
    latest().open()
    await vi.advanceTimersByTimeAsync(1_000)
    expect(done).toBe(false)
    latest().receive({ type: 'device.accepted', deviceId: 'desktop:42' })
    await vi.advanceTimersByTimeAsync(50)
    expect(done).toBe(true)
    await waiting

    const never = setup()
    let gaveUp = false
    never.socket.waitForOnline(3_000).then(() => (gaveUp = true))
    await vi.advanceTimersByTimeAsync(2_950)
    expect(gaveUp).toBe(false)
    await vi.advanceTimersByTimeAsync(50)
    expect(gaveUp).toBe(true)
  })
})

describe('incoming messages', () => {
  test('registered handlers get the message and the socket; requests without one are refused', () => {
    const { socket, latest, handlers } = opened()
    const handler = vi.fn()
    handlers.register({ 'fs.roots.request': handler })
    const request = { type: 'fs.roots.request', requestId: 'cloud-1' }
    latest().receive(request)
    expect(handler).toHaveBeenCalledWith(request, socket)

    latest().receive({ type: 'lan.transfer.request', requestId: 'cloud-2', token: 't' })
    latest().receive({ type: 'bind.request', requestId: 'cloud-3', clientId: 'c' })
    latest().receive({ type: 'lan.transfer.finished', transferId: 't' })
    latest().receive({ type: 'no.such.type', requestId: 'cloud-4' })
    latest().receive('{not json')
    latest().receive('null')
    expect(latest().sentOfType('device.error')).toEqual([
      { type: 'device.error', requestId: 'cloud-2', message: TEXT_UNSUPPORTED_REQUEST },
      { type: 'device.error', requestId: 'cloud-3', message: TEXT_UNSUPPORTED_REQUEST },
    ])
  })

  test('the handler table refuses unknown types and a second handler for one type', () => {
    const table = createHandlerTable()
    table.register({ 'fs.list.request': () => {} })
    expect(() => table.register({ 'fs.list.request': () => {} })).toThrow('already handled: fs.list.request')
    expect(() => table.register({ 'device.accepted': () => {} })).toThrow('unknown desktop message type: device.accepted')
  })

  test('messages of a socket that is no longer the current one are ignored', () => {
    const { socket, sockets, latest, state } = opened()
    socket.connectDesktopSocket()
    sockets[0].receive({ type: 'device.accepted', deviceId: 'desktop:old' })
    sockets[0].drop(1006)
    expect(state.deviceId.value).toBe('desktop:42')
    expect(socket.onlineStatus.value).toBe(CONNECTING)
    expect(sockets[0].closedWith).toEqual({ code: 1000, reason: 'account switched' })
    expect(latest()).not.toBe(sockets[0])
  })
})

describe('reconnection', () => {
  test('a dropped socket reconnects once, exactly 3 s later', () => {
    const { sockets, latest, socket, logs } = opened()
    latest().receive({ type: 'device.accepted' })
    logs.length = 0
    latest().drop(1006)
    expect(socket.onlineStatus.value).toBe(CONNECTING)
    expect(logs).toEqual([
      ['connection', '连接断开', 'wss://cloud.test:8443/ws/palomir/desktop'],
      ['connection', '准备重连', '连接断开 · 3 秒后重试'],
    ])
    vi.advanceTimersByTime(2_999)
    expect(sockets).toHaveLength(1)
    vi.advanceTimersByTime(1)
    expect(sockets).toHaveLength(2)
    expect(socket.onlineStatus.value).toBe(CONNECTING)
    latest().open()
    vi.advanceTimersByTime(30_000)
    expect(sockets).toHaveLength(2)
    expect(latest().sentOfType('device.online')).toHaveLength(1)
  })

  test('an error followed by the close event schedules one reconnect; the status reads offline meanwhile', () => {
    const { sockets, latest, socket, logs } = opened()
    latest().fail()
    expect(socket.onlineStatus.value).toBe(CONNECTING)
    latest().drop(1006)
    expect(socket.onlineStatus.value).toBe(OFFLINE)
    expect(logs).toEqual([
      ['error', '连接失败', 'wss://cloud.test:8443/ws/palomir/desktop'],
      ['connection', '准备重连', '连接失败 · 3 秒后重试'],
      ['connection', '连接断开', 'wss://cloud.test:8443/ws/palomir/desktop'],
    ])
    vi.advanceTimersByTime(3_000)
    expect(sockets).toHaveLength(2)
    expect(socket.onlineStatus.value).toBe(CONNECTING)
    vi.advanceTimersByTime(30_000)
    expect(sockets).toHaveLength(2)
  })

  test('close code 4001 stops with its log entry and toast and never reconnects', () => {
    const { sockets, latest, socket, logs, toasts } = opened()
    latest().drop(4001)
    vi.advanceTimersByTime(60_000)
    expect(sockets).toHaveLength(1)
    expect(socket.onlineStatus.value).toBe(OFFLINE)
    expect(logs).toEqual([['connection', '连接已停止', '检测到本机已有另一个桌面客户端在线']])
    expect(toasts).toEqual([['本机已有另一个Palomir桌面端在线', true, 4000]])
  })

  test('the heartbeat stops with the socket', () => {
    const { latest } = opened()
    latest().drop(4001)
    vi.advanceTimersByTime(60_000)
    expect(latest().sentOfType('device.heartbeat')).toEqual([])
  })

  test('sign-out while a reconnect is pending clears it; no connect follows', () => {
    const { socket, sockets, latest, state } = opened()
    latest().drop(1006)
    state.authSession.value = null
    socket.closeDesktopSocket()
    vi.advanceTimersByTime(60_000)
    expect(sockets).toHaveLength(1)
    expect(socket.onlineStatus.value).toBe(OFFLINE)
  })

  test("explicit close closes with code 1000 and the socket's own close event is ignored", () => {
    const { socket, sockets, latest, logs } = opened()
    socket.closeDesktopSocket()
    expect(latest().closedWith).toEqual({ code: 1000, reason: 'account switched' })
    latest().drop(1000)
    vi.advanceTimersByTime(60_000)
    expect(sockets).toHaveLength(1)
    expect(logs).toEqual([])
  })

  test('a reconnect while signed out does nothing', () => {
    const { socket, state, logs } = setup({ signedIn: false })
    socket.scheduleReconnect('连接断开')
    vi.advanceTimersByTime(60_000)
    expect(socket.onlineStatus.value).toBe(OFFLINE)
    expect(logs).toEqual([])
  })
})

test('randomUuid gives distinct lower-case version-4 UUIDs', () => {
  const ids = Array.from({ length: 50 }, randomUuid)
  for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
  expect(new Set(ids).size).toBe(ids.length)
})
