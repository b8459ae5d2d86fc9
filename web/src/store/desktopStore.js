import { computed, effectScope, onMounted, watch } from 'vue'
import { useRouter } from 'vue-router'
import { apiBaseUrl } from '../cloud/origin.js'
import * as labels from './labels.js'
import { showToast, toastText, toastVisible, toastIsError } from './toast.js'
import { closeConfirm, confirmMessage, confirmOkText, confirmVisible, runConfirm } from './confirm.js'
import { ONLINE } from '../connection/desktopSocket.js'
import { connectDesktopSocket, onlineStatus, serverUrl } from './desktopSocket.js'
import {
  activeRootId, currentPath, error, files, loading, renameRootName, renameRootTarget, rootMenu, roots, sharedFolders,
} from '../serving/folders.js'
import { transferOverlay } from '../serving/serving.js'
import { connectedPhones, refreshVisitors } from './visitors.js'
import { refreshRemoteDevices } from './remoteDevices.js'
import { authCodeLoading, authLoading, loginDesktop, registerDesktopAccount, requestAuthCode, resetDesktopPassword } from './auth.js'
import {
  authSession, clock, detectLanHost, deviceCodeLabel, deviceId, deviceName, lanHost, loggedIn,
  loginAccount, loginPassword, logoutDesktop, logs, restoreDesktopState, scheduleStateSave,
  stateReady, statusTitle, uptimeLabel,
} from './session.js'

const CLOCK_TICK_MS = 1000
const VISITOR_POLL_MS = 2000

// The page's one store: it hands out the module state of the page's code and its actions.
export function createDesktopStore(router) {
  return {
    router,
    apiHttpUrl: computed(() => apiBaseUrl),
    showToast,
    toastText,
    toastVisible,
    toastIsError,
    confirmVisible,
    confirmMessage,
    confirmOkText,
    closeConfirm,
    runConfirm,
    formatFileSize: labels.formatFileSize,
    fileKindClass: labels.fileKindClass,
    fileKindLabel: labels.fileKindLabel,
    phoneInitial: labels.phoneInitial,
    deviceStatusLabel: labels.deviceStatusLabel,
    authStatusLabel: labels.authStatusLabel,
    authStatusClass: labels.authStatusClass,
    visitorTypeLabel: labels.visitorTypeLabel,
    pendingTypeLabel: labels.pendingTypeLabel,
    deviceId,
    deviceName,
    lanHost,
    authSession,
    loggedIn,
    stateReady,
    deviceCodeLabel,
    statusTitle,
    uptimeLabel,
    logs,
    loginAccount,
    loginPassword,
    logoutDesktop,
    serverUrl,
    onlineStatus,
    authLoading,
    authCodeLoading,
    loginDesktop,
    requestAuthCode,
    registerDesktopAccount,
    resetDesktopPassword,
    roots,
    activeRootId,
    currentPath,
    files,
    loading,
    error,
    activeRoot: sharedFolders.activeRoot,
    sortedFiles: sharedFolders.sortedFiles,
    breadcrumbs: sharedFolders.breadcrumbs,
    chooseFolder: sharedFolders.chooseFolder,
    confirmRemoveRoot: sharedFolders.confirmRemoveRoot,
    rootMenu,
    openRootMenu: sharedFolders.openRootMenu,
    closeRootMenu: sharedFolders.closeRootMenu,
    renameRootTarget,
    renameRootName,
    openRenameRoot: sharedFolders.openRenameRoot,
    openRootInFileManager: sharedFolders.openRootInFileManager,
    cancelRenameRoot: sharedFolders.cancelRenameRoot,
    confirmRenameRoot: sharedFolders.confirmRenameRoot,
    selectRoot: sharedFolders.selectRoot,
    listDirectory: sharedFolders.listDirectory,
    enterFolder: sharedFolders.enterFolder,
    openLocalFile: sharedFolders.openLocalFile,
    importDroppedFilesToCurrentFolder: sharedFolders.importDroppedFilesToCurrentFolder,
    goParent: sharedFolders.goParent,
    ...transferOverlay,
  }
}

// Start-up, each step awaited before the next. Only a failing folder list ends it early:
// the remote computers and the socket need this account's folders.
export async function runStartupSequence() {
  await restoreDesktopState()
  setInterval(() => {
    clock.value = Date.now()
  }, CLOCK_TICK_MS)
  setInterval(() => {
    if (loggedIn.value && onlineStatus.value === ONLINE) refreshVisitors()
  }, VISITOR_POLL_MS)
  await detectLanHost()
  try {
    await sharedFolders.refreshAuthorizedRoots()
  } catch {
    return
  }
  if (activeRootId.value) await sharedFolders.listDirectory(currentPath.value)
  if (loggedIn.value) {
    await refreshRemoteDevices()
    await connectDesktopSocket()
  }
}

// Saves follow every change of what is persisted. The watchers live as long as the page,
// not as long as the component that first asked for the store, and run synchronously so that
// a change made while the first load is still running is seen as such.
export function watchPersistedState() {
  effectScope(true).run(() => {
    watch([deviceName, deviceId], scheduleStateSave, { flush: 'sync' })
    watch([connectedPhones, logs, authSession], scheduleStateSave, { flush: 'sync', deep: true })
  })
}

let store = null
let initialized = false

export function initDesktopStore() {
  if (initialized) return
  initialized = true
  watchPersistedState()
  onMounted(runStartupSequence)
}

// The root component asks first, so the start-up runs once it is mounted.
export function useDesktopStore() {
  const router = useRouter()
  store ??= createDesktopStore(router)
  initDesktopStore()
  return store
}
