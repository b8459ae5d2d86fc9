import { computed, ref } from 'vue'
import { errorText } from '../errorText.js'
import { MAX_LOG_ENTRIES } from './accessLog.js'
import { text } from '../valueText.js'

// Who this computer is and who is signed in on it, restored from and saved through the
// native state commands.

export const GUEST_ACCOUNT = 'guest'
export const DEFAULT_DEVICE_NAME = '办公室电脑'
const DEFAULT_DISPLAY_NAME = '已登录账号'
export const STATE_SAVE_DELAY_MS = 300 // folds bursts (each keystroke, each log entry) into one save

export function deviceCodeOf(id) {
  const trimmed = String(id ?? '').trim()
  if (!trimmed) return '未生成'
  return trimmed.replace(/^desktop:/i, '').slice(-8).toUpperCase()
}

export function accountIdOf(account) {
  return text(account).trim() || GUEST_ACCOUNT
}

// deps: invoke, showToast, accessLog ({ logs, appendLog, loadLogs }),
// resetFoldersForAccount(folder list), resetVisitorsForAccount(), closeDesktopSocket() and
// clearRemoteState(): the actions of the features whose state follows the account;
// storedVisitors(): the visitor records that the account state keeps.
export function createSession(deps) {
  const { invoke, showToast, accessLog } = deps
  const { appendLog } = accessLog

  const deviceId = ref('')
  const installationId = ref('')
  const deviceName = ref(DEFAULT_DEVICE_NAME)
  const lanHost = ref('127.0.0.1')
  const authSession = ref(null)
  const loginAccount = ref('')
  const loginPassword = ref('')
  const stateReady = ref(false)

  const loggedIn = computed(() => Boolean(authSession.value?.token))
  const deviceCodeLabel = computed(() => deviceCodeOf(deviceId.value))

  // The account whose device id and log are in memory right now. Saves go to this account's
  // file, not to whoever is signed in at the moment of the save: during sign-out the session
  // changes before the next account's state has been loaded, and a save falling due in
  // between must not write one account's state into another's file. Null until a state has
  // been loaded, so nothing overwrites an account's file with the initial values.
  let loadedAccountId = null
  let saveTimer = null

  // The sign-in form's fields.
  const setLoginAccount = (value) => {
    loginAccount.value = value
  }
  const setLoginPassword = (value) => {
    loginPassword.value = value
  }
  const clearLoginPassword = () => setLoginPassword('')

  // The ops panel's name field edits the name as it is typed; the watcher saves it.
  const setDeviceName = (value) => {
    deviceName.value = value
  }

  // A sign-in accepted by the service becomes the page's session.
  function startSession(record) {
    authSession.value = record
  }

  // The id the service confirmed for this computer.
  function adoptDeviceId(id) {
    deviceId.value = id
  }

  // Loads one account's state and folders and makes them the page's.
  async function switchAccount(accountId, preloadedState) {
    const id = accountIdOf(accountId)
    const [state, accountRoots] = await Promise.all([
      preloadedState ?? invoke('load_desktop_account_state', { accountId: id }),
      invoke('switch_authorized_roots_account', { accountId: id }),
    ])
    deviceId.value = text(state?.deviceId)
    accessLog.loadLogs(state?.logs)
    deps.resetFoldersForAccount(accountRoots)
    deps.resetVisitorsForAccount()
    loadedAccountId = id
  }

  // First load at start-up. Never rejects; whatever happens, the page counts as ready after it.
  async function restoreDesktopState() {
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

  async function saveAccountState(accountId = loadedAccountId) {
    if (accountId == null) return
    await invoke('save_desktop_account_state', {
      accountId: accountIdOf(accountId),
      state: {
        deviceId: deviceId.value,
        connectedPhones: deps.storedVisitors(),
        logs: accessLog.logs.value.slice(0, MAX_LOG_ENTRIES),
      },
    })
  }

  async function persistDesktopState() {
    await Promise.all([invoke('save_desktop_state', { state: desktopStateRecord() }), saveAccountState()])
  }

  // Changes before the first load has finished are not saved on their own (the load would
  // otherwise be overwritten by initial values); they go out with the next change.
  function scheduleStateSave() {
    if (!stateReady.value) return
    clearTimeout(saveTimer)
    saveTimer = setTimeout(() => {
      saveTimer = null
      persistDesktopState().catch((failure) => console.error('desktop state save failed', failure))
    }, STATE_SAVE_DELAY_MS)
  }

  async function detectLanHost() {
    try {
      lanHost.value = text(await invoke('get_lan_host'))
      appendLog('connection', '检测局域网地址', lanHost.value)
    } catch (failure) {
      appendLog('error', '局域网地址检测失败', errorText(failure))
    }
  }

  // Signs out and returns to the guest account. The account being left is saved first; when
  // that fails, the sign-out stops and the sign-in stays.
  async function logoutDesktop() {
    await saveAccountState()
    authSession.value = null
    deps.closeDesktopSocket()
    clearLoginPassword()
    deps.clearRemoteState()
    await switchAccount(GUEST_ACCOUNT)
    await persistDesktopState()
    showToast('已退出账号登录')
  }

  return {
    deviceId,
    installationId,
    deviceName,
    lanHost,
    authSession,
    loginAccount,
    loginPassword,
    stateReady,
    loggedIn,
    deviceCodeLabel,
    setLoginAccount,
    setLoginPassword,
    clearLoginPassword,
    setDeviceName,
    startSession,
    adoptDeviceId,
    switchAccount,
    restoreDesktopState,
    saveAccountState,
    persistDesktopState,
    scheduleStateSave,
    detectLanHost,
    logoutDesktop,
  }
}
