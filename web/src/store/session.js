import { computed, ref } from 'vue'
import { invoke } from '../native/bridge.js'
import { errorText } from '../errorText.js'
import { socketBase } from '../cloud/origin.js'
import { showToast } from './toast.js'
import { ONLINE, CONNECTING } from '../connection/desktopSocket.js'
import { DESKTOP_SOCKET_PATH, closeDesktopSocket, onlineSince, onlineStatus, serverUrl } from './desktopSocket.js'
import { activeRootId, currentPath, error, files, loading, roots, sharedFolders } from '../serving/folders.js'
import { connectedPhones, pendingBindRequests } from './visitors.js'
import { clearRemoteState } from './remoteDevices.js'

// Who this computer is and who is signed in on it, restored from and saved through the
// native state commands.

export const GUEST_ACCOUNT = 'guest'
export const DEFAULT_DEVICE_NAME = '办公室电脑'
const DEFAULT_DISPLAY_NAME = '已登录账号'
export const STATE_SAVE_DELAY_MS = 300 // folds bursts (each keystroke, each log entry) into one save
export const MAX_LOG_ENTRIES = 100
const MAX_SAVED_VISITORS = 30

export const deviceId = ref('')
export const installationId = ref('')
export const deviceName = ref(DEFAULT_DEVICE_NAME)
export const lanHost = ref('127.0.0.1')
export const authSession = ref(null)
export const loginAccount = ref('')
export const loginPassword = ref('')
export const logs = ref([])
export const stateReady = ref(false)
export const clock = ref(Date.now())

export const loggedIn = computed(() => Boolean(authSession.value?.token))

export const deviceCodeLabel = computed(() => deviceCodeOf(deviceId.value))

export const statusTitle = computed(() => {
  if (onlineStatus.value === ONLINE) return '服务运行中'
  if (onlineStatus.value === CONNECTING) return '正在连接'
  return '服务未连接'
})

export const uptimeLabel = computed(() =>
  onlineStatus.value === ONLINE ? `已在线 ${formatUptime(clock.value - onlineSince.value)}` : '等待服务连接',
)

export function deviceCodeOf(id) {
  const trimmed = String(id ?? '').trim()
  if (!trimmed) return '未生成'
  return trimmed.replace(/^desktop:/i, '').slice(-8).toUpperCase()
}

export function formatUptime(milliseconds) {
  const seconds = Math.max(0, Math.floor(milliseconds / 1000))
  const pad = (n) => String(n).padStart(2, '0')
  return `${pad(Math.floor(seconds / 3600))}:${pad(Math.floor(seconds / 60) % 60)}:${pad(seconds % 60)}`
}

function text(value) {
  return value == null ? '' : String(value)
}

export function accountIdOf(account) {
  return text(account).trim() || GUEST_ACCOUNT
}

// The account whose device id, visitors and log are in memory right now. Saves go to this
// account's file, not to whoever is signed in at the moment of the save: during sign-in and
// sign-out the session changes before the next account's state has been loaded, and a save
// in between must not write one account's state into another's file. Null until a state
// has been loaded, so nothing overwrites an account's file with the initial values.
let loadedAccountId = null

export function appendLog(type, action, detail) {
  const entry = { time: new Date().toLocaleString(), type, action, detail: text(detail) }
  logs.value = [entry, ...logs.value].slice(0, MAX_LOG_ENTRIES)
}

// Loads one account's state and folders and makes them the page's.
export async function switchAccount(accountId, preloadedState) {
  const id = accountIdOf(accountId)
  const [state, accountRoots] = await Promise.all([
    preloadedState ?? invoke('load_desktop_account_state', { accountId: id }),
    invoke('switch_authorized_roots_account', { accountId: id }),
  ])
  deviceId.value = text(state?.deviceId)
  // Stored visitors are not read back: the service reports the current ones.
  connectedPhones.value = []
  logs.value = Array.isArray(state?.logs) ? state.logs.slice(0, MAX_LOG_ENTRIES) : []
  roots.value = Array.isArray(accountRoots) ? accountRoots : []
  activeRootId.value = roots.value[0]?.id ?? ''
  currentPath.value = ''
  sharedFolders.advanceListingCounter()
  loading.value = false
  error.value = ''
  files.value = []
  pendingBindRequests.value = []
  loadedAccountId = id
}

// First load at start-up. Never rejects; whatever happens, the page counts as ready after it.
export async function restoreDesktopState() {
  try {
    const [state, installId] = await Promise.all([
      invoke('load_desktop_state'),
      invoke('get_desktop_installation_id'),
    ])
    installationId.value = text(installId)
    if (text(state?.deviceName)) deviceName.value = state.deviceName
    const token = text(state?.authToken)
    const userId = text(state?.authUserId)
    const account = text(state?.authAccount)
    if (token && userId) {
      authSession.value = { token, userId, account, displayName: text(state.authDisplayName) || account || DEFAULT_DISPLAY_NAME }
      loginAccount.value = account
    }
    // A sign-in that was not restored leaves the page on the guest account.
    await switchAccount(authSession.value ? account : GUEST_ACCOUNT)
  } catch (failure) {
    appendLog('error', '读取本地状态失败', errorText(failure))
  } finally {
    stateReady.value = true
  }
}

function desktopStateRecord() {
  const session = authSession.value
  return {
    deviceId: deviceId.value,
    deviceName: deviceName.value,
    authToken: text(session?.token),
    authUserId: text(session?.userId),
    authAccount: text(session?.account),
    authDisplayName: text(session?.displayName),
    // Visitors and the log belong to the account's own state.
    connectedPhones: [],
    logs: [],
  }
}

export async function saveAccountState(accountId = loadedAccountId) {
  if (accountId == null) return
  await invoke('save_desktop_account_state', {
    accountId: accountIdOf(accountId),
    state: {
      deviceId: deviceId.value,
      connectedPhones: connectedPhones.value.slice(0, MAX_SAVED_VISITORS),
      logs: logs.value.slice(0, MAX_LOG_ENTRIES),
    },
  })
}

export async function persistDesktopState() {
  await Promise.all([invoke('save_desktop_state', { state: desktopStateRecord() }), saveAccountState()])
}

let saveTimer = null

// Changes before the first load has finished are not saved on their own (the load would
// otherwise be overwritten by initial values); they go out with the next change.
export function scheduleStateSave() {
  if (!stateReady.value) return
  clearTimeout(saveTimer)
  saveTimer = setTimeout(() => {
    saveTimer = null
    persistDesktopState().catch((failure) => console.error('desktop state save failed', failure))
  }, STATE_SAVE_DELAY_MS)
}

export async function detectLanHost() {
  try {
    lanHost.value = text(await invoke('get_lan_host'))
    serverUrl.value = socketBase + DESKTOP_SOCKET_PATH
    appendLog('connection', '检测局域网地址', lanHost.value)
  } catch (failure) {
    appendLog('error', '局域网地址检测失败', errorText(failure))
  }
}

// Signs out and returns to the guest account. The account being left is saved first; when
// that fails, the sign-out stops and the sign-in stays.
export async function logoutDesktop() {
  await saveAccountState()
  authSession.value = null
  closeDesktopSocket()
  loginPassword.value = ''
  clearRemoteState()
  await switchAccount(GUEST_ACCOUNT)
  await persistDesktopState()
  showToast('已退出账号登录')
}
