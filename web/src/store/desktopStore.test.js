import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { createDesktopStore, runStartupSequence } from './desktopStore.js'
import { deferred, fakeChannels, fakeInvoke, settle } from '../testing/fakeNative.js'

// The start-up's steps as plain stand-ins; `devices` is what the list of other computers does.
function startupWorld({ signedIn, devices, folders = undefined }) {
  const steps = []
  const step = (name, result) => () => {
    steps.push(name)
    return typeof result === 'function' ? result() : result
  }
  return {
    steps,
    store: {
      session: { restoreDesktopState: step('state'), detectLanHost: step('lanHost'), loggedIn: { value: signedIn } },
      folders: { refreshAuthorizedRoots: step('folders', folders), activeRootId: { value: '' } },
      // "settled": the header's status is the socket's own from then on.
      connection: { tick: () => {}, connectDesktopSocket: step('socket'), settleStatus: step('settled') },
      visitors: { refreshVisitors: () => {} },
      remote: { refreshRemoteDevices: step('devices', devices) },
    },
  }
}

describe('start-up', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  test.each([
    ['signed in, a device list that never answers: the socket connects all the same', true, new Promise(() => {}),
      ['state', 'lanHost', 'folders', 'socket', 'settled', 'devices'], false],
    ['signed in, a device list that answers', true, Promise.resolve(), ['state', 'lanHost', 'folders', 'socket', 'settled', 'devices'], true],
    ['signed out: neither', false, Promise.resolve(), ['state', 'lanHost', 'folders', 'settled'], true],
    ['a folder list that fails: the status settles as not connected', true, Promise.resolve(), ['state', 'lanHost', 'folders', 'settled'], true,
      () => Promise.reject(new Error('授权目录状态被占用。'))],
  ])('%s', async (_, signedIn, devices, steps, finishes, folders) => {
    const world = startupWorld({ signedIn, devices, folders })
    let finished = false
    runStartupSequence(world.store).then(() => (finished = true))
    await vi.advanceTimersByTimeAsync(0)
    expect(world.steps).toEqual(steps)
    expect(finished).toBe(finishes)
  })
})

// The whole store over a fake window: another computer on another network (its files come by
// the relay), signed in and selected, and native saves that answer when the test says.
async function storeWithRemoteComputer() {
  const peer = { id: 'desktop:peer', name: '家里电脑', status: 'online', authorizationStatus: 'authorized', canHostFiles: true, lanHost: '10.0.0.9' }
  const answers = {
    '/api/palomir/devices': { mine: [peer], authorized: [] },
    [`/api/palomir/devices/${encodeURIComponent(peer.id)}/roots`]: [{ id: 'D:\\Share', name: 'Share', pathHint: 'D:\\Share' }],
    [`/api/palomir/devices/${encodeURIComponent(peer.id)}/files`]: [],
  }
  const fetch = async (url) => new Response(JSON.stringify(answers[new URL(url).pathname] ?? null), { status: 200 })
  const saves = []
  const cancels = []
  const invoke = fakeInvoke({
    save_url_to_path_with_progress: () => {
      const save = deferred()
      saves.push(save)
      return save.promise
    },
    cancel_active_transfer: () => {
      const cancel = deferred()
      cancels.push(cancel)
      return cancel.promise
    },
  })
  const store = createDesktopStore({
    invoke,
    createChannel: fakeChannels(),
    listen: async () => () => {},
    openDialog: async () => null,
    saveDialog: async ({ defaultPath }) => `/home/u/下载/${defaultPath}`,
    copyText: async () => {},
    setTimer: (run, ms) => setTimeout(run, ms),
    clearTimer: (timer) => clearTimeout(timer),
    WebSocket: class {},
    fetch,
    XMLHttpRequest: class {},
    storage: new Map(),
    windowSize: () => ({ width: 1120, height: 760 }),
    nextFrame: async () => {},
  })
  store.session.startSession({ token: 'tok', userId: '9', account: '138', displayName: '小王' })
  await store.remote.refreshRemoteDevices()
  const file = (name) => ({ id: name, name, kind: 'other', size: 2048, modifiedAt: '1700000000', relativePath: name })
  return { store, invoke, saves, cancels, file }
}

// Two guards of the transfer overlay's stop, each on the store as the page builds it: the
// question's own watch closes it when its save ends, so neither is reached through the dialog.
describe('a stop and the save it was asked for', () => {
  beforeEach(() => vi.spyOn(console, 'info').mockImplementation(() => {}))
  afterEach(() => vi.restoreAllMocks())

  test('a stop whose round trip outlasts its save is not told about the next save, which can be stopped in turn', async () => {
    const { store, invoke, saves, cancels, file } = await storeWithRemoteComputer()
    const { remote, serving, confirm, toast } = store
    remote.downloadRemoteFile(file('a.bin'))
    await vi.waitFor(() => expect(saves).toHaveLength(1))
    serving.confirmCancelTransfer()
    confirm.runConfirm()
    await vi.waitFor(() => expect(cancels).toHaveLength(1))
    expect(invoke.callsOf('cancel_active_transfer')).toEqual([{ transfer: expect.any(String) }])
    // The native side stops the save by its name before the cancel's answer is back.
    saves[0].reject('保存操作已取消。')
    await settle()
    expect(toast.toastText.value).toBe('已取消保存')
    remote.downloadRemoteFile(file('b.bin'))
    await vi.waitFor(() => expect(saves).toHaveLength(2))
    cancels[0].resolve(null)
    await settle()
    expect(toast.toastText.value).toBe('正在保存「b.bin」…')
    expect(serving.transferCancelPending.value).toBe(false)
    serving.confirmCancelTransfer()
    expect(confirm.confirmVisible.value).toBe(true)
  })

  test('a stop confirmed in the same turn as its save ends stops nothing and leaves no stop pending', async () => {
    const { store, invoke, saves, file } = await storeWithRemoteComputer()
    const { remote, serving, confirm } = store
    remote.downloadRemoteFile(file('a.bin'))
    await vi.waitFor(() => expect(saves).toHaveLength(1))
    serving.confirmCancelTransfer()
    confirm.runConfirm()
    remote.endRemoteTransfer()
    await settle()
    expect(invoke.callsOf('cancel_active_transfer')).toEqual([])
    expect(serving.transferCancelPending.value).toBe(false)
  })
})
