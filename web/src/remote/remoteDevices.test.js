import { describe, expect, test } from 'vitest'
import { ref } from 'vue'
import { createRemoteDevices } from './remoteDevices.js'
import { fakeCloudRequest } from '../testing/fakeCloudRequest.js'
import { deferred, recorder } from '../testing/fakeNative.js'
import { PEER, remoteEntry, setupRemote } from './remoteTestSetup.js'

const SELF = 'desktop:self'
const device = (id, authorizationStatus, more = {}) => ({
  id, name: `电脑${id}`, platform: 'windows', status: 'online', authorizationStatus, canHostFiles: true, ...more,
})

function setup({ answers = {}, signedIn = true } = {}) {
  const cloudRequest = fakeCloudRequest(answers)
  const toasts = recorder()
  const journal = []
  const chatPeers = recorder()
  const devices = createRemoteDevices({
    cloudRequest,
    deviceId: ref(SELF),
    deviceName: ref('书房电脑'),
    loggedIn: ref(signedIn),
    showToast: toasts,
    loadRemoteRoots: async () => journal.push(['loadRemoteRoots', devices.activeRemoteDeviceId.value]),
    clearRemoteBrowsing: () => journal.push(['clearRemoteBrowsing']),
    openChatWith: chatPeers,
  })
  return { devices, cloudRequest, toasts, journal, chatPeers }
}

const listed = (mine, authorized) => ({ 'GET /api/palomir/devices': { mine, authorized } })

describe('refreshRemoteDevices', () => {
  test('this computer and computers that cannot host are left out; the query names this computer', async () => {
    const { devices, cloudRequest } = setup({
      answers: listed(
        [device(SELF, 'authorized'), device('a', 'authorized', { canHostFiles: false }), device('b', 'authorized')],
        [device('c', 'pending'), device('d', 'authorized', { canHostFiles: undefined })],
      ),
    })
    await devices.refreshRemoteDevices()
    expect(devices.myRemoteDevices.value.map((d) => d.id)).toEqual(['b'])
    expect(devices.authorizedRemoteDevicesList.value.map((d) => d.id)).toEqual(['c'])
    expect(devices.authorizedRemoteDevices.value).toEqual([])
    expect(cloudRequest.calls[0]).toMatchObject({ query: { clientId: SELF }, deviceScoped: true })
  })

  test.each([
    ['the first authorised own computer', [device('A', 'pending'), device('B', 'authorized')], [device('C', 'authorized')], '', 'B'],
    ['an authorised computer of another account', [device('A', 'pending')], [device('C', 'authorized')], '', 'C'],
    ['the first computer when none is authorised', [device('A', 'pending'), device('B', 'none')], [], '', 'A'],
    ['the kept selection', [device('A', 'pending'), device('B', 'authorized')], [], 'A', 'A'],
    ['a replacement for a vanished selection', [device('A', 'pending'), device('B', 'authorized')], [], 'Z', 'B'],
    ['nothing when nothing is listed', [], [], 'Z', ''],
  ])('selection: %s', async (_what, mine, authorized, before, after) => {
    const { devices } = setup({ answers: listed(mine, authorized) })
    devices.activeRemoteDeviceId.value = before
    await devices.refreshRemoteDevices()
    expect(devices.activeRemoteDeviceId.value).toBe(after)
  })

  test.each([
    ['an authorised computer, reload asked', 'authorized', true, [['loadRemoteRoots', 'A']]],
    ['an authorised computer kept, no reload asked', 'authorized', false, []],
    ['a pending computer', 'pending', true, [['clearRemoteBrowsing']]],
  ])('folders after the refresh: %s', async (_what, status, reload, expected) => {
    const { devices, journal } = setup({ answers: listed([device('A', status)], []) })
    devices.activeRemoteDeviceId.value = 'A'
    await devices.refreshRemoteDevices(reload)
    expect(journal).toEqual(expected)
  })

  test('the selected computer becomes the open chat conversation, by the refresh and by a choice', async () => {
    const { devices, chatPeers } = setup({ answers: listed([device('A', 'pending'), device('B', 'authorized')], []) })
    await devices.refreshRemoteDevices()
    devices.selectRemoteDevice('A')
    expect(chatPeers.items).toEqual(['B', 'A'])
    const empty = setup({ answers: listed([], []) })
    await empty.devices.refreshRemoteDevices()
    expect(empty.chatPeers.items).toEqual([])
  })

  test('a failure keeps the lists and the selection, shows the text and clears the loading flag', async () => {
    const { devices, cloudRequest, toasts } = setup({ answers: listed([device('A', 'authorized')], []) })
    await devices.refreshRemoteDevices()
    cloudRequest.answers['GET /api/palomir/devices'] = new Error('请求失败：502')
    await devices.refreshRemoteDevices()
    expect(devices.remoteDevices.value.map((d) => d.id)).toEqual(['A'])
    expect(devices.activeRemoteDeviceId.value).toBe('A')
    expect(devices.remoteError.value).toBe('请求失败：502')
    expect(toasts.items.at(-1)).toEqual(['请求失败：502', true])
    expect(devices.remoteDevicesLoading.value).toBe(false)
  })

  test('signed out: everything is emptied without a request', async () => {
    const { devices, cloudRequest, journal } = setup({ signedIn: false })
    devices.activeRemoteDeviceId.value = 'A'
    await devices.refreshRemoteDevices()
    expect(cloudRequest.calls).toEqual([])
    expect(devices.activeRemoteDeviceId.value).toBe('')
    expect(journal).toEqual([['clearRemoteBrowsing']])
  })
})

describe('access requests', () => {
  test('a second click while the first request runs sends nothing; the mark goes when it ends', async () => {
    const answer = deferred()
    const { devices, cloudRequest, toasts } = setup({
      answers: { ...listed([device('A', 'pending')], []), 'POST /api/palomir/devices/A%2F1/bind-requests': () => answer.promise },
    })
    const target = device('A/1', 'none')
    const first = devices.requestRemoteBind(target)
    await devices.requestRemoteBind(target)
    expect(devices.remoteBindPendingIds.value).toEqual(['A/1'])
    expect(cloudRequest.callsTo('POST', '/api/palomir/devices/A%2F1/bind-requests')).toEqual([
      expect.objectContaining({ body: { clientId: SELF, clientName: '书房电脑', clientType: 'desktop' } }),
    ])
    answer.resolve(null)
    await first
    expect(devices.remoteBindPendingIds.value).toEqual([])
    expect(toasts.items[0]).toBe('已向「电脑A/1」发起授权申请')
    expect(cloudRequest.callsTo('GET', '/api/palomir/devices')).toHaveLength(1)
  })

  test('signed out: refused before anything is sent', async () => {
    const { devices, cloudRequest, toasts } = setup({ signedIn: false })
    await devices.requestRemoteBind(device('A', 'none'))
    expect(cloudRequest.calls).toEqual([])
    expect(toasts.items).toEqual([['请先登录账号，再申请访问其他电脑。', true]])
  })

  test('a failed request shows its text and drops the mark', async () => {
    const { devices, toasts } = setup({ answers: { 'POST /api/palomir/devices/A/bind-requests': new Error('对方已拒绝') } })
    await devices.requestRemoteBind(device('A', 'none'))
    expect(toasts.items).toEqual([['对方已拒绝', true]])
    expect(devices.remoteBindPendingIds.value).toEqual([])
  })
})

describe('device code', () => {
  test('typed in lower case with spaces: stored and sent trimmed in capitals; the dialog closes empty', async () => {
    const { devices, cloudRequest, toasts } = setup({
      answers: { ...listed([device('X', 'pending')], []), 'POST /api/palomir/device-code/bind-requests': { deviceId: 'X' } },
    })
    devices.openDeviceCodeConnect()
    devices.updateRemoteDeviceCode('  ab12cd34 ')
    expect(devices.remoteDeviceCode.value).toBe('AB12CD34')
    await devices.submitRemoteDeviceCode()
    expect(cloudRequest.callsTo('POST', '/api/palomir/device-code/bind-requests')[0].body).toEqual({
      deviceCode: 'AB12CD34', clientId: SELF, clientName: '书房电脑', clientType: 'desktop',
    })
    expect(devices.deviceCodeConnectVisible.value).toBe(false)
    expect(devices.remoteDeviceCode.value).toBe('')
    expect(devices.activeRemoteDeviceId.value).toBe('X')
    expect(toasts.items.at(-1)).toBe('已发起连接申请')
  })

  test.each([
    ['a pending computer: the previous one\'s folders go', 'pending', [['clearRemoteBrowsing']]],
    ['an authorised computer: its folders are read', 'authorized', [['clearRemoteBrowsing'], ['loadRemoteRoots', 'X']]],
  ])('the asked computer is chosen as a tab click chooses it: %s', async (_what, status, journalAfter) => {
    const { devices, journal, chatPeers } = setup({
      answers: { ...listed([device('A', 'authorized'), device('X', status)], []), 'POST /api/palomir/device-code/bind-requests': { deviceId: 'X' } },
    })
    devices.activeRemoteDeviceId.value = 'A'
    devices.updateRemoteDeviceCode('x1')
    await devices.submitRemoteDeviceCode()
    expect(devices.activeRemoteDeviceId.value).toBe('X')
    expect(chatPeers.items.at(-1)).toBe('X')
    expect(journal).toEqual(journalAfter)
  })

  test("after a device code nothing of the previous computer's browsing stays", async () => {
    const other = { ...PEER, id: 'desktop:other', name: '老王的电脑', authorizationStatus: 'pending' }
    const { remote, browsePeer } = setupRemote({
      answers: {
        'GET /api/palomir/devices': { mine: [PEER], authorized: [other] },
        [`GET /api/palomir/devices/${encodeURIComponent(PEER.id)}/files`]: [remoteEntry('a.txt'), remoteEntry('docs', { kind: 'folder' })],
        'POST /api/palomir/device-code/bind-requests': { deviceId: other.id },
      },
    })
    await browsePeer()
    await remote.browsing.enterRemoteFolder(remoteEntry('docs', { kind: 'folder' }))
    remote.browsing.toggleRemoteSelection(remoteEntry('a.txt'))
    remote.devices.updateRemoteDeviceCode('code1')
    await remote.devices.submitRemoteDeviceCode()
    const { browsing } = remote
    expect(remote.devices.activeRemoteDeviceId.value).toBe(other.id)
    expect([browsing.activeRemoteRootId.value, browsing.remoteRoots.value, browsing.remoteFiles.value, browsing.remoteCurrentPath.value])
      .toEqual(['', [], [], ''])
    expect(browsing.selectedRemoteEntryIds.value).toEqual([])
    expect(browsing.remoteBreadcrumbs.value).toEqual(['老王的电脑', '根目录'])
  })

  test.each([
    ['an empty code', '   ', undefined, [['请输入设备码', true]], ''],
    ['a refused code', 'zz', new Error('设备码不存在'), [['设备码不存在', true]], 'ZZ'],
  ])('%s keeps the dialog open', async (_what, typed, failure, shown, kept) => {
    const { devices, toasts } = setup({ answers: { 'POST /api/palomir/device-code/bind-requests': failure } })
    devices.openDeviceCodeConnect()
    devices.updateRemoteDeviceCode(typed)
    await devices.submitRemoteDeviceCode()
    expect(toasts.items).toEqual(shown)
    expect(devices.deviceCodeConnectVisible.value).toBe(true)
    expect(devices.remoteDeviceCode.value).toBe(kept)
  })
})
