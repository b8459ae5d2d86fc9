import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { installFakeNative } from '../../../tests/browser/fake_native.js'
import { createDesktopStore, watchChatIdentity, watchPersistedState } from './desktopStore.js'
import { deviceCodeOf } from './session.js'
import { CHAT_SOCKET_PATH } from '../chat/chatSocket.js'

// Each test gets a fresh store, saving as the page does, over a fake native side.
function loadPage(seed = {}) {
  const target = {}
  const fake = installFakeNative(target, seed)
  globalThis.window = target
  const store = createDesktopStore()
  watchPersistedState(store)
  const { session, accessLog, folders, toast, visitors } = store
  return { fake, store, session, log: accessLog, folders, toast, visitors }
}

function signedInState(fields) {
  return {
    deviceId: 'desktop:0', deviceName: '', authToken: '', authUserId: '', authAccount: '',
    authDisplayName: '', connectedPhones: [], logs: [], ...fields,
  }
}

function logEntries(count, detail = 'x') {
  return Array.from({ length: count }, (_, i) => ({ time: 't', type: 'local', action: 'a', detail: `${detail}${i}` }))
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  vi.useRealTimers()
  delete globalThis.window
})

describe('restoring the state at start-up', () => {
  test.each([
    ['a full sign-in', { authToken: 't', authUserId: '9', authAccount: '138', authDisplayName: '小王' },
      { session: { token: 't', userId: '9', account: '138', displayName: '小王' }, account: '138' }],
    ['an empty display name falls back to the account', { authToken: 't', authUserId: '9', authAccount: '138' },
      { session: { token: 't', userId: '9', account: '138', displayName: '138' }, account: '138' }],
    ['no display name and no account', { authToken: 't', authUserId: '9' },
      { session: { token: 't', userId: '9', account: '', displayName: '已登录账号' }, account: 'guest' }],
    ['a token without user id restores no sign-in', { authToken: 't', authUserId: '', authAccount: '138' },
      { session: null, account: 'guest' }],
    ['nobody signed in', {}, { session: null, account: 'guest' }],
  ])('%s', async (_name, fields, expected) => {
    const { fake, session } = loadPage({ desktopState: signedInState(fields) })
    await session.restoreDesktopState()
    expect(session.authSession.value).toEqual(expected.session)
    expect(session.loginAccount.value).toBe(expected.session ? expected.session.account : '')
    expect(fake.callsOf('switch_authorized_roots_account').map((c) => c.args.accountId)).toEqual([expected.account])
    expect(fake.callsOf('load_desktop_account_state').map((c) => c.args.accountId)).toEqual([expected.account])
    expect(session.stateReady.value).toBe(true)
  })

  test.each([
    ['', '办公室电脑'],
    ['书房电脑', '书房电脑'],
  ])('device name %j shows as %s', async (stored, shown) => {
    const { session } = loadPage({ desktopState: signedInState({ deviceName: stored }) })
    await session.restoreDesktopState()
    expect(session.deviceName.value).toBe(shown)
  })

  test("the account's own state applies: device id, first 100 log entries, folders, no visitors", async () => {
    const roots = [{ id: '/srv/a', name: 'a', path: '/srv/a' }, { id: '/srv/b', name: 'b', path: '/srv/b' }]
    const { fake, session, log, folders } = loadPage({
      desktopState: signedInState({ deviceId: 'desktop:ignored', authToken: 't', authUserId: '1', authAccount: 'u1' }),
      accounts: { u1: { state: { deviceId: 'desktop:u1', connectedPhones: [{ id: 'p', name: 'P', lastSeen: '', online: true }], logs: logEntries(150) }, roots } },
      installationId: 'install:42',
    })
    await session.restoreDesktopState()
    expect(session.deviceId.value).toBe('desktop:u1')
    expect(session.installationId.value).toBe('install:42')
    expect(log.logs.value).toHaveLength(100)
    expect(log.logs.value[99].detail).toBe('x99')
    expect(folders.roots.value).toEqual(roots)
    expect(folders.activeRootId.value).toBe('/srv/a')

    session.deviceName.value = '新名字'
    await vi.advanceTimersByTimeAsync(300)
    expect(fake.files.accounts.u1.state.logs).toHaveLength(100)
    expect(fake.files.accounts.u1.state.deviceId).toBe('desktop:u1')
    expect(fake.files.accounts.u1.state.connectedPhones).toEqual([])
    expect(fake.files.desktopState).toMatchObject({ deviceName: '新名字', authToken: 't', connectedPhones: [], logs: [] })
  })

  test('visitors are not read back, and are saved with the four kept keys, at most 30', async () => {
    const { fake, session, visitors } = loadPage({
      desktopState: signedInState({ authToken: 't', authUserId: '1', authAccount: 'u1' }),
      accounts: { u1: { state: { deviceId: 'desktop:u1', connectedPhones: [{ id: 'p', name: 'P', lastSeen: '', online: true }], logs: [] } } },
    })
    await session.restoreDesktopState()
    expect(visitors.connectedPhones.value).toEqual([])
    visitors.replaceVisitors(Array.from({ length: 35 }, (_, i) => ({ deviceId: `p${i}`, deviceName: `n${i}`, online: i === 0, rootIds: ['/a'] })))
    await vi.advanceTimersByTimeAsync(300)
    const stored = fake.files.accounts.u1.state.connectedPhones
    expect(stored).toHaveLength(30)
    expect(stored[0]).toEqual({ id: 'p0', name: 'n0', lastSeen: '刚刚', online: true })
    await session.switchAccount('guest')
    expect(visitors.connectedPhones.value).toEqual([])
  })

  test('a failing command only adds a log entry, the page still becomes ready, and no account file is overwritten', async () => {
    const { fake, session, log } = loadPage({
      accounts: { guest: { state: { deviceId: 'desktop:g', connectedPhones: [], logs: logEntries(3) } } },
      failures: { switch_authorized_roots_account: '授权目录状态被占用。' },
    })
    await session.restoreDesktopState()
    expect(session.stateReady.value).toBe(true)
    expect(log.logs.value.map((e) => [e.type, e.action, e.detail])).toEqual([['error', '读取本地状态失败', '授权目录状态被占用。']])

    session.deviceName.value = '改名'
    await vi.advanceTimersByTimeAsync(300)
    expect(fake.callsOf('save_desktop_state')).toHaveLength(1)
    expect(fake.callsOf('save_desktop_account_state')).toHaveLength(0)
    expect(fake.files.accounts.guest.state.deviceId).toBe('desktop:g')
  })
})

describe('saving after changes', () => {
  test('a burst of changes is saved once, 300 ms after the last', async () => {
    const { fake, session, log } = loadPage()
    await session.restoreDesktopState()
    session.deviceName.value = 'a'
    await vi.advanceTimersByTimeAsync(200)
    log.appendLog('local', '授权目录', 'x')
    await vi.advanceTimersByTimeAsync(200)
    session.deviceName.value = 'ab'
    await vi.advanceTimersByTimeAsync(299)
    expect(fake.callsOf('save_desktop_state')).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(fake.callsOf('save_desktop_state')).toHaveLength(1)
    expect(fake.callsOf('save_desktop_account_state')).toHaveLength(1)
    expect(fake.files.desktopState.deviceName).toBe('ab')
    expect(fake.files.accounts.guest.state.logs.map((e) => e.detail)).toEqual(['x'])
    await vi.advanceTimersByTimeAsync(5000)
    expect(fake.callsOf('save_desktop_state')).toHaveLength(1)
  })

  test('a change before the first load has finished is saved only with the next change', async () => {
    const { fake, session, log } = loadPage({ desktopState: signedInState({ deviceName: '' }), delays: { load_desktop_state: 100 } })
    const restoring = session.restoreDesktopState()
    session.deviceName.value = '早改的名字'
    await vi.advanceTimersByTimeAsync(100)
    await restoring
    await vi.advanceTimersByTimeAsync(1000)
    expect(fake.callsOf('save_desktop_state')).toHaveLength(0)
    log.appendLog('local', '授权目录', 'y')
    await vi.advanceTimersByTimeAsync(300)
    expect(fake.files.desktopState.deviceName).toBe('早改的名字')
  })

  test('the 101st log entry drops the oldest', async () => {
    const { session, log } = loadPage({ accounts: { guest: { state: { deviceId: 'd', connectedPhones: [], logs: logEntries(100) } } } })
    await session.restoreDesktopState()
    log.appendLog('connection', '检测局域网地址', '192.168.1.2')
    expect(log.logs.value).toHaveLength(100)
    expect(log.logs.value[0]).toMatchObject({ type: 'connection', action: '检测局域网地址', detail: '192.168.1.2' })
    expect(log.logs.value[99].detail).toBe('x98')
  })
})

describe('saves never cross accounts', () => {
  const accounts = () => ({
    u1: { state: { deviceId: 'desktop:u1', connectedPhones: [], logs: logEntries(2, 'u1-') } },
    guest: { state: { deviceId: 'desktop:guest', connectedPhones: [], logs: logEntries(1, 'guest-') } },
  })

  test("a save due while signing out writes u1's state to u1 and guest's to guest", async () => {
    const { fake, session, toast, log } = loadPage({
      desktopState: signedInState({ authToken: 't', authUserId: '1', authAccount: 'u1' }),
      accounts: accounts(),
      delays: { load_desktop_account_state: 1000 },
    })
    const restoring = session.restoreDesktopState()
    await vi.advanceTimersByTimeAsync(1000)
    await restoring
    log.appendLog('local', '授权目录', 'u1-new')
    const signingOut = session.logoutDesktop()
    // The guest state is still loading when the debounced save fires.
    await vi.advanceTimersByTimeAsync(400)
    expect(session.authSession.value).toBe(null)
    await vi.advanceTimersByTimeAsync(1000)
    await signingOut
    await vi.advanceTimersByTimeAsync(1000)

    for (const call of fake.callsOf('save_desktop_account_state')) {
      const owner = call.args.accountId
      expect(call.args.state.deviceId, `save for ${owner}`).toBe(`desktop:${owner}`)
      expect(call.args.state.logs.every((e) => e.detail.startsWith(`${owner}-`)), `log saved for ${owner}`).toBe(true)
    }
    expect(fake.files.accounts.u1.state.logs[0].detail).toBe('u1-new')
    expect(fake.files.accounts.guest.state.deviceId).toBe('desktop:guest')
    expect(fake.files.desktopState).toMatchObject({ authToken: '', authUserId: '', authAccount: '', authDisplayName: '' })
    expect(session.deviceId.value).toBe('desktop:guest')
    expect(toast.toastText.value).toBe('已退出账号登录')
  })

  test("a save due while the next account loads writes the guest's state to guest", async () => {
    const { fake, session } = loadPage({ accounts: accounts(), delays: { switch_authorized_roots_account: 0 } })
    await session.restoreDesktopState()
    fake.delays.load_desktop_account_state = 1000
    // The session changes first, then the account's state loads.
    session.startSession({ token: 't', userId: '1', account: 'u1', displayName: 'u1' })
    const switching = session.switchAccount('u1')
    await vi.advanceTimersByTimeAsync(1000)
    await switching
    await vi.advanceTimersByTimeAsync(1000)
    // The save due mid-switch goes to guest; the switch's own change then saves u1's state.
    const saves = fake.callsOf('save_desktop_account_state')
    expect(saves.map((c) => [c.args.accountId, c.args.state.deviceId])).toEqual([
      ['guest', 'desktop:guest'],
      ['u1', 'desktop:u1'],
    ])
  })

  test('when saving the account being left fails, the sign-out stops and the sign-in stays', async () => {
    const { fake, session } = loadPage({
      desktopState: signedInState({ authToken: 't', authUserId: '1', authAccount: 'u1' }),
      accounts: accounts(),
    })
    await session.restoreDesktopState()
    fake.failures.save_desktop_account_state = '账号状态保存失败：磁盘已满'
    await expect(session.logoutDesktop()).rejects.toBe('账号状态保存失败：磁盘已满')
    expect(session.authSession.value).toMatchObject({ token: 't', account: 'u1' })
    expect(fake.callsOf('switch_authorized_roots_account').map((c) => c.args.accountId)).toEqual(['u1'])
  })
})

describe('the chat across a sign-in', () => {
  // Sockets are recorded and never open; every cloud call answers the sign-in's reply.
  function stubNetwork(loginReply) {
    const opened = []
    vi.stubGlobal('WebSocket', class {
      constructor(url) {
        opened.push(new URL(url))
      }
      close() {}
    })
    vi.stubGlobal('fetch', async () => new Response(JSON.stringify(loginReply), { status: 200 }))
    return opened
  }
  afterEach(() => vi.unstubAllGlobals())

  test("the chat socket opens only with the new account's device id beside the new token", async () => {
    const opened = stubNetwork({ token: 'token-u1', user: { id: 1, account: 'u1' } })
    const { store, session } = loadPage({
      accounts: {
        guest: { state: { deviceId: 'desktop:guest', connectedPhones: [], logs: [] } },
        u1: { state: { deviceId: 'desktop:u1', connectedPhones: [], logs: [] } },
      },
    })
    await session.restoreDesktopState()
    watchChatIdentity(store)
    session.setLoginAccount('u1')
    session.setLoginPassword('secret1')
    const signingIn = store.auth.loginDesktop()
    await vi.advanceTimersByTimeAsync(5000)
    expect(await signingIn).toBe(true)

    const chatSockets = opened.filter((url) => url.pathname === CHAT_SOCKET_PATH)
    expect(chatSockets.length).toBeGreaterThan(0)
    for (const url of chatSockets) {
      expect([url.searchParams.get('deviceId'), url.searchParams.get('accessToken')]).toEqual(['desktop:u1', 'token-u1'])
    }
    store.chat.dispose()
  })
})

describe('identity labels', () => {
  test.each([
    ['desktop:1234567890123456789', '23456789'],
    ['DESKTOP:1234567890123456789', '23456789'],
    ['desktop:abcdef0123', 'CDEF0123'],
    ['  short ', 'SHORT'],
    ['', '未生成'],
    ['   ', '未生成'],
  ])('device code of %j is %s', (id, code) => {
    expect(deviceCodeOf(id)).toBe(code)
  })

  test('LAN detection logs the address, or the failure and keeps 127.0.0.1', async () => {
    const { fake, session, log } = loadPage({ lanHost: '192.168.3.7' })
    await session.detectLanHost()
    expect(session.lanHost.value).toBe('192.168.3.7')
    expect(log.logs.value[0]).toMatchObject({ type: 'connection', action: '检测局域网地址', detail: '192.168.3.7' })
    session.lanHost.value = '127.0.0.1'
    fake.failures.get_lan_host = '没有可用的局域网地址'
    await session.detectLanHost()
    expect(session.lanHost.value).toBe('127.0.0.1')
    expect(log.logs.value[0]).toMatchObject({ type: 'error', action: '局域网地址检测失败', detail: '没有可用的局域网地址' })
  })
})
