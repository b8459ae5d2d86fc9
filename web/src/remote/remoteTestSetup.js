// The remote feature as the store builds it, over fakes: the cloud, the native side, channels,
// dialogs, the console and the clock. Used by the remote modules' unit tests.
import { ref } from 'vue'
import { createRemote } from './remote.js'
import { fakeCloudRequest } from '../testing/fakeCloudRequest.js'
import { fakeChannels, fakeInvoke, recorder } from '../testing/fakeNative.js'

export const SELF = 'desktop:self'
export const PEER = { id: 'desktop:peer', name: '家里电脑', status: 'online', authorizationStatus: 'authorized', canHostFiles: true, lanHost: '192.168.1.30' }
export const ROOT = { id: 'D:\\Share', name: 'Share', pathHint: '\\\\?\\D:\\Share' }
export const API = 'https://cloud.test'

export function remoteEntry(name, { kind = 'other', size = 2048, dir = '', modifiedAt = '1700000000' } = {}) {
  const relativePath = dir ? `${dir}\\${name}` : name
  return { id: relativePath, name, kind, size, modifiedAt, relativePath }
}

// answers: cloud answers by "METHOD /path"; commands: native answers by name; dialogs: the
// answers the open and save dialogs give in turn; lanHost: this computer's address.
export function setupRemote({ answers = {}, commands = {}, dialogs = [], lanHost = '192.168.1.20', token = 'tok-1' } = {}) {
  const cloudRequest = fakeCloudRequest({
    'GET /api/palomir/devices': { mine: [PEER], authorized: [] },
    [`GET /api/palomir/devices/${encodeURIComponent(PEER.id)}/roots`]: [ROOT],
    [`GET /api/palomir/devices/${encodeURIComponent(PEER.id)}/files`]: [],
    ...answers,
  })
  const invoke = fakeInvoke(commands)
  const createChannel = fakeChannels()
  const toasts = recorder()
  const logs = recorder()
  const consoleLines = []
  const timers = []
  const pendingDialogs = [...dialogs]
  const dialogCalls = []
  const cancelCleared = recorder()
  let transfers = 0
  const answerDialog = (kind) => (options) => {
    dialogCalls.push([kind, options])
    const next = pendingDialogs.shift()
    return next instanceof Error ? Promise.reject(next) : Promise.resolve(next)
  }
  const remote = createRemote({
    invoke,
    createChannel,
    cloudRequest,
    apiBaseUrl: API,
    showToast: toasts,
    appendLog: logs,
    openDialog: answerDialog('open'),
    saveDialog: answerDialog('save'),
    withDialogTimeout: (pending) => pending,
    pickDialogPath: (answer) => (typeof answer === 'string' ? answer : ''),
    clearTransferCancelPending: cancelCleared,
    openChatWith: () => {},
    randomUuid: () => `transfer-${(transfers += 1)}`,
    deviceId: ref(SELF),
    deviceName: ref('书房电脑'),
    lanHost: ref(lanHost),
    authSession: ref(token ? { token } : null),
    loggedIn: ref(Boolean(token)),
    onlineStatus: ref('在线'),
    log: { info: (tag, event, members) => consoleLines.push([tag, event, members]) },
    setTimer: (fn, ms) => timers.push({ fn, ms }),
  })
  // Selects the peer and its folder as the user would, and empties the journal of that.
  async function browsePeer() {
    await remote.devices.refreshRemoteDevices()
    cloudRequest.calls.length = 0
    logs.items.length = 0
  }
  return {
    remote, cloudRequest, invoke, createChannel, toasts, logs, consoleLines, timers, dialogCalls, cancelCleared, browsePeer,
  }
}
