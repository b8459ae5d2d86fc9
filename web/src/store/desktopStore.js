import { effectScope, onMounted, watch } from 'vue'
import { apiBaseUrl, socketBase } from '../cloud/origin.js'
import { createCloudClient } from '../cloud/cloudRequest.js'
import { createChannel, invoke, listen, openDialog, saveDialog } from '../native/bridge.js'
import { pickDialogPath, withDialogTimeout } from '../native/dialogs.js'
import { clientPlatform } from '../clientPlatform.js'
import { createToast } from './toast.js'
import { createConfirm } from './confirm.js'
import { createAccessLog } from './accessLog.js'
import { createSession } from './session.js'
import { DESKTOP_SOCKET_PATH, ONLINE, TEXT_NOT_CONNECTED, createDesktopSocket } from '../connection/desktopSocket.js'
import { randomUuid } from '../connection/randomUuid.js'
import { createHandlerTable } from '../connection/desktopHandlers.js'
import { createConnectionStatus } from '../connection/connectionStatus.js'
import { createSharedFolders } from '../serving/sharedFolders.js'
import { createThumbnailLoader } from '../serving/thumbnailLoader.js'
import { createServing } from '../serving/serving.js'
import { createRemote } from '../remote/remote.js'
import { createSignInActions } from '../auth/signIn.js'
import { createUpdateOperations } from '../updates/updateOperations.js'
import { createUpdateFlow } from '../updates/updateFlow.js'
import { createNotices } from '../notices/notices.js'
import { fetchContentBootstrap } from '../notices/contentBootstrap.js'
import { createChatService } from '../chat/chatService.js'
import { createChatClient } from '../chat/chatClient.js'
import { createVisitors } from '../visitors/visitors.js'
import { createOpsPanel } from '../home/opsPanel.js'
import { createLogBar } from '../home/logBar.js'

const CLOCK_TICK_MS = 1000
const VISITOR_POLL_MS = 2000

// What the page reaches outside itself: the native side and the browser.
function pagePlatform() {
  return {
    invoke,
    createChannel,
    listen,
    openDialog,
    saveDialog,
    copyText: (text) => invoke('copy_text_to_clipboard', { text }),
    setTimer: (run, ms) => setTimeout(run, ms),
    clearTimer: (timer) => clearTimeout(timer),
    WebSocket: globalThis.WebSocket,
    fetch: (...args) => globalThis.fetch(...args),
    XMLHttpRequest: globalThis.XMLHttpRequest,
    storage: globalThis.localStorage,
    windowSize: () => ({ width: window.innerWidth, height: window.innerHeight }),
    nextFrame: () => new Promise((resolve) => requestAnimationFrame(() => resolve())),
  }
}

// The page's one store: it makes each feature's members and hands each feature the actions of
// the others that it needs. A feature's members form one group (`store.folders`, …).
export function createDesktopStore(platform = pagePlatform()) {
  const toast = createToast()
  const confirm = createConfirm()
  const accessLog = createAccessLog()
  const { showToast } = toast
  const { appendLog } = accessLog

  // The folders, the visitors and the session reach the socket, made after them, through these;
  // the session and the remote save reach the remote computers and the overlay the same way, and
  // the remote computers reach the chat.
  const notifyRootsChanged = () => socket.notifyRootsChanged()
  const closeDesktopSocket = () => socket.closeDesktopSocket()
  const sendDesktopMessage = (message) => socket.sendDesktopMessage(message)
  const desktopRequest = (message, timeoutMs) => socket.desktopRequest(message, timeoutMs)
  const onlineStatus = { get value() { return socket.onlineStatus.value } }
  const clearRemoteState = () => remote.devices.clearRemoteState()
  const clearTransferCancelPending = () => serving.clearTransferCancelPending()
  const openChatWith = (peerDeviceId) => chat.setActivePeer(peerDeviceId)

  const folders = createSharedFolders({
    invoke: platform.invoke,
    showToast,
    confirm: confirm.confirm,
    appendLog,
    notifyRootsChanged,
    openFolderDialog: platform.openDialog,
    withDialogTimeout,
    pickDialogPath,
    windowSize: platform.windowSize,
  })
  const thumbnails = createThumbnailLoader({
    invoke: platform.invoke,
    activeRootId: folders.activeRootId,
    nextFrame: platform.nextFrame,
  })

  const visitors = createVisitors({
    desktopRequest,
    sendDesktopMessage,
    onlineStatus,
    online: ONLINE,
    notConnectedText: TEXT_NOT_CONNECTED,
    randomUuid,
    roots: folders.roots,
    closeRootMenu: folders.closeRootMenu,
    confirm: confirm.confirm,
    showToast,
    appendLog,
    setTimer: platform.setTimer,
    clearTimer: platform.clearTimer,
  })

  const session = createSession({
    invoke: platform.invoke,
    showToast,
    accessLog,
    resetFoldersForAccount: folders.resetForAccount,
    resetVisitorsForAccount: visitors.resetForAccount,
    storedVisitors: visitors.storedVisitors,
    closeDesktopSocket,
    clearRemoteState,
  })

  const handlers = createHandlerTable()
  handlers.register(visitors.handlers)

  const socket = createDesktopSocket({
    serverUrl: socketBase + DESKTOP_SOCKET_PATH,
    state: {
      deviceId: session.deviceId,
      deviceName: session.deviceName,
      installationId: session.installationId,
      lanHost: session.lanHost,
      authSession: session.authSession,
      loggedIn: session.loggedIn,
    },
    adoptDeviceId: session.adoptDeviceId,
    clientPlatform,
    WebSocket: platform.WebSocket,
    appendLog,
    showToast,
    handlerFor: handlers.handlerFor,
    onAccepted: visitors.refreshVisitors,
  })
  const connection = { ...socket, ...createConnectionStatus(socket) }

  const cloud = createCloudClient({
    authSession: session.authSession,
    deviceId: session.deviceId,
    lanHost: session.lanHost,
    fetchImpl: platform.fetch,
  })
  const remote = createRemote({
    invoke: platform.invoke,
    createChannel: platform.createChannel,
    cloudRequest: cloud.cloudRequest,
    apiBaseUrl,
    showToast,
    appendLog,
    openDialog: platform.openDialog,
    saveDialog: platform.saveDialog,
    withDialogTimeout,
    pickDialogPath,
    clearTransferCancelPending,
    openChatWith,
    randomUuid,
    deviceId: session.deviceId,
    deviceName: session.deviceName,
    lanHost: session.lanHost,
    authSession: session.authSession,
    loggedIn: session.loggedIn,
    onlineStatus: socket.onlineStatus,
  })

  const serving = createServing({
    invoke: platform.invoke,
    createChannel: platform.createChannel,
    confirm: confirm.confirm,
    showToast,
    appendLog,
    folders,
    save: remote.save,
  })
  handlers.register(serving.handlers)
  handlers.register(remote.handlers)

  const auth = createSignInActions({
    state: {
      loginAccount: session.loginAccount,
      loginPassword: session.loginPassword,
      deviceName: session.deviceName,
      activeRootId: folders.activeRootId,
    },
    clientPlatform,
    cloudRequest: cloud.cloudRequest,
    invoke: platform.invoke,
    showToast,
    startSession: session.startSession,
    clearLoginPassword: session.clearLoginPassword,
    saveAccountState: session.saveAccountState,
    switchAccount: session.switchAccount,
    scheduleStateSave: session.scheduleStateSave,
    listDirectory: folders.listDirectory,
    connectDesktopSocket: connection.connectDesktopSocket,
    waitForOnline: connection.waitForOnline,
    refreshRemoteDevices: remote.devices.refreshRemoteDevices,
  })

  const updates = createUpdateFlow({ operations: createUpdateOperations(platform), showToast, setTimer: platform.setTimer })
  const notices = createNotices({ fetchBootstrap: () => fetchContentBootstrap(apiBaseUrl), storage: platform.storage })
  // One client of the chat service: the chat's, and customer service's attachment upload.
  const chatService = createChatService(platform)
  const support = { uploadAttachment: chatService.uploadChatAttachment }
  const chat = createChatClient({
    apiBase: apiBaseUrl,
    socketBase,
    authToken: () => session.authSession.value?.token ?? '',
    userId: () => session.authSession.value?.userId ?? '',
    deviceId: session.deviceId,
    installationId: session.installationId,
    deviceName: session.deviceName,
    loggedIn: session.loggedIn,
    roots: folders.roots,
    refreshRootDirectory: (rootId) => {
      if (rootId === folders.activeRootId.value) folders.listDirectory(folders.currentPath.value)
    },
    showToast,
    appendLog,
    invoke: platform.invoke,
    service: chatService,
    WebSocket: platform.WebSocket,
    clientPlatform,
    storage: platform.storage,
    randomUuid,
    windowSize: platform.windowSize,
  })

  const ops = {
    ...createOpsPanel({
      deviceCodeLabel: session.deviceCodeLabel,
      onlineStatus: connection.onlineStatus,
      scheduleStateSave: session.scheduleStateSave,
      connectDesktopSocket: connection.connectDesktopSocket,
      copyText: platform.copyText,
      showToast,
    }),
    ...createLogBar({ logs: accessLog.logs, clearLogs: accessLog.clearLogs, confirm: confirm.confirm, showToast }),
  }

  return {
    toast,
    confirm,
    accessLog,
    session,
    connection,
    folders: { ...folders, ...thumbnails },
    serving,
    auth,
    updates,
    notices,
    support,
    chat,
    visitors,
    ops,
    remote: { ...remote.devices, ...remote.browsing, ...remote.previews, ...remote.save, ...remote.uploads },
  }
}

// Start-up, each step awaited before the next. Only a failing folder list ends it early:
// the desktop socket serves this account's folders. The socket does not wait for the list of
// other computers: a cloud slow to give that list must not keep this computer offline. Once
// it is decided whether the socket opens, the header's status is the socket's own.
export async function runStartupSequence({ session, folders, connection, visitors, remote }) {
  await session.restoreDesktopState()
  setInterval(connection.tick, CLOCK_TICK_MS)
  setInterval(() => {
    if (session.loggedIn.value) visitors.refreshVisitors()
  }, VISITOR_POLL_MS)
  await session.detectLanHost()
  try {
    await folders.refreshAuthorizedRoots()
  } catch {
    connection.settleStatus()
    return
  }
  if (folders.activeRootId.value) await folders.listDirectory(folders.currentPath.value)
  if (session.loggedIn.value) connection.connectDesktopSocket()
  connection.settleStatus()
  if (session.loggedIn.value) await remote.refreshRemoteDevices()
}

// Saves follow every change of what is persisted. The watchers live as long as the page,
// not as long as the component that first asked for the store, and run synchronously so that
// a change made while the first load is still running is seen as such.
export function watchPersistedState({ session, accessLog, visitors }) {
  effectScope(true).run(() => {
    watch([session.deviceName, session.deviceId], session.scheduleStateSave, { flush: 'sync' })
    watch([accessLog.logs, session.authSession, visitors.connectedPhones], session.scheduleStateSave, { flush: 'sync', deep: true })
  })
}

// The chat starts again for every new sign-in, account or device id. The watcher runs
// synchronously, so work begun under the previous identity is outdated before it can finish.
export function watchChatIdentity({ session, chat }) {
  effectScope(true).run(() => {
    const userId = () => session.authSession.value?.userId ?? ''
    const token = () => session.authSession.value?.token ?? ''
    watch([session.loggedIn, session.deviceId, session.installationId, userId, token], () => chat.restartChat(), {
      flush: 'sync',
    })
  })
}

let store = null

// The root component asks first, so the start-up runs once it is mounted.
export function useDesktopStore() {
  if (store) return store
  store = createDesktopStore()
  watchPersistedState(store)
  watchChatIdentity(store)
  onMounted(() => {
    store.chat.restartChat()
    runStartupSequence(store)
  })
  return store
}

// Each feature's members, for the component that shows them.
export const useToast = () => useDesktopStore().toast
export const useConfirm = () => useDesktopStore().confirm
export const useAccessLog = () => useDesktopStore().accessLog
export const useSession = () => useDesktopStore().session
export const useConnection = () => useDesktopStore().connection
export const useFolders = () => useDesktopStore().folders
export const useServing = () => useDesktopStore().serving
export const useAuth = () => useDesktopStore().auth
export const useUpdates = () => useDesktopStore().updates
export const useNotices = () => useDesktopStore().notices
export const useSupport = () => useDesktopStore().support
export const useChat = () => useDesktopStore().chat
export const useVisitors = () => useDesktopStore().visitors
export const useOps = () => useDesktopStore().ops
export const useRemote = () => useDesktopStore().remote
