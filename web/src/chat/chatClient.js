// The page's chat client: every piece of chat state (conversations, messages per peer, unsent
// texts, unread counts, the connection) and every chat action. It keeps one chat socket open
// while signed in, polls every 6 s, and drops every result that belongs to an earlier
// sign-in: each restart begins a new generation, and work that began under an older one
// changes nothing when it ends.
import { computed, ref, toValue } from 'vue'
import { errorText } from '../errorText.js'
import { chatAttachmentUploadUrl, chatAttachmentUrl } from './chatService.js'
import { CLOSE_ANOTHER_DESKTOP, connectChatSocket } from './chatSocket.js'
import {
  attachmentMessageType,
  isRecord,
  makeLocalAttachmentMessage,
  makeLocalTextMessage,
  mergeMessages,
  peerOfMessage,
  sortConversations,
} from './chatRecords.js'
import {
  conversationActivityTime,
  hideDeletedConversations,
  hideDeletedMessages,
  markConversationDeleted,
  readChatDeletions,
} from './chatDeletions.js'
import { chatLogExcerpt, chatMessageSummary } from './chatDisplay.js'
import { distinctPaths } from '../paths.js'
import { createChatMessageActions } from './chatMessageActions.js'
import { text } from '../valueText.js'

export const POLL_INTERVAL_MS = 6_000
export const RECONNECT_DELAY_MS = 4_000
export const ARRIVAL_TOAST_MS = 5_000

export const TEXT_ANOTHER_DESKTOP = '本机已有另一个桌面客户端在线'
export const TEXT_SIGN_IN_FOR_TEXT = '请先登录账号再发送消息。'
export const TEXT_SIGN_IN_FOR_FILES = '请先登录账号再发送文件。'
export const TEXT_CONVERSATION_DELETED = '会话已删除'
export const TEXT_NO_ATTACHMENT_ID = '附件上传失败：服务端没有返回附件标识。'
const SOMEONE = '对方'


function attachmentIdOf(record) {
  const id = isRecord(record) ? text(record.id) : ''
  if (!id) throw new Error(TEXT_NO_ATTACHMENT_ID)
  return id
}

// deps:
//   apiBase, socketBase, authToken, userId, deviceId, installationId, deviceName, loggedIn,
//   roots: refs or getters, read afresh at each use
//   refreshRootDirectory(rootId), showToast(text, isError, durationMs), appendLog(type, action, detail)
//   invoke: the native commands; service: createChatService(); WebSocket; clientPlatform (text)
//   storage: the page's local storage; randomUuid(); windowSize() → { width, height }
export function createChatClient(deps) {
  const { invoke, service, storage, showToast, appendLog } = deps
  const read = (key) => text(toValue(deps[key]))

  const conversations = ref([])
  const conversationsLoading = ref(false)
  const activePeerId = ref('')
  const messagesByPeer = ref(new Map())
  const messagesLoading = ref(false)
  const tabUnreadCount = ref(0)
  const chatVisible = ref(false)
  const drafts = ref(new Map())
  const connected = ref(false)
  const connectionError = ref('')
  const sending = ref(false)
  const uploading = ref(false)
  const uploadPercent = ref(0)
  let chatGeneration = 0
  let socket = null
  let reconnectTimer = null
  let pollTimer = null
  // File batches run one after another: a batch asked for while one runs waits its turn.
  let uploadLane = Promise.resolve()

  const ownId = () => read('deviceId')
  const canChat = () => Boolean(toValue(deps.loggedIn)) && read('authToken') !== '' && ownId() !== ''
  const connection = () => ({
    apiBase: read('apiBase').replace(/\/+$/, ''),
    socketBase: read('socketBase').replace(/\/+$/, ''),
    token: read('authToken'),
    deviceId: ownId(),
    installationId: read('installationId'),
    deviceName: read('deviceName'),
    userId: read('userId'),
  })
  const conversationOf = (peer) => conversations.value.find((c) => c.peerDeviceId === peer)
  const peerName = (peer) => conversationOf(peer)?.peerDeviceName || peer
  const isCurrent = (generation) => generation === chatGeneration

  const activePeer = computed(() => conversationOf(activePeerId.value) ?? null)
  const activeMessages = computed(() => messagesByPeer.value.get(activePeerId.value) ?? [])
  const unreadTotal = computed(() => conversations.value.reduce((sum, c) => sum + (Number(c.unreadCount) || 0), 0))
  const tabBadgeCount = computed(() => Math.max(tabUnreadCount.value, unreadTotal.value))
  const draftText = computed(() => drafts.value.get(activePeerId.value) ?? '')
  const sharingRoots = computed(() => toValue(deps.roots) ?? [])

  const setPeerMessages = (peer, list) => messagesByPeer.value.set(peer, list)

  function mergePeerMessages(peer, list) {
    if (!peer || list.length === 0) return
    setPeerMessages(peer, mergeMessages(messagesByPeer.value.get(peer) ?? [], list))
  }

  // A read receipt can arrive before the send's own reply: the placeholder's readAt stays.
  function replaceLocalMessage(peer, localId, replacement) {
    const list = messagesByPeer.value.get(peer) ?? []
    const readAt = replacement.readAt || list.find((m) => m.id === localId)?.readAt || ''
    setPeerMessages(peer, list.filter((m) => m.id !== localId && m.id !== replacement.id))
    mergePeerMessages(peer, [{ ...replacement, readAt }])
  }

  function markFailed(peer, placeholder) {
    replaceLocalMessage(peer, placeholder.id, { ...placeholder, localStatus: 'failed' })
  }

  function applyMessageToConversation(message, incoming, countUnread) {
    const peer = peerOfMessage(message, ownId())
    const at = conversations.value.findIndex((c) => c.peerDeviceId === peer)
    if (at < 0) {
      refreshConversations()
      return
    }
    const conversation = conversations.value[at]
    const list = [...conversations.value]
    list[at] = {
      ...conversation,
      lastMessage: message,
      lastMessageAt: message.createdAt,
      peerDeviceName: conversation.peerDeviceName || (incoming ? message.senderDeviceName : message.receiverDeviceName),
      unreadCount: (Number(conversation.unreadCount) || 0) + (countUnread ? 1 : 0),
    }
    conversations.value = sortConversations(list)
  }

  // Start, restart and stop.

  function stopChatSocket() {
    clearTimeout(reconnectTimer)
    reconnectTimer = null
    const closing = socket
    socket = null
    closing?.close()
    connected.value = false
  }

  function restartChat() {
    chatGeneration += 1
    stopChatSocket()
    conversations.value = []
    activePeerId.value = ''
    messagesByPeer.value = new Map()
    drafts.value = new Map()
    connectionError.value = ''
    if (!canChat()) return
    connectChat()
    startChatPolling()
    refreshConversations()
  }

  function dispose() {
    chatGeneration += 1
    stopChatSocket()
    clearInterval(pollTimer)
    pollTimer = null
  }

  // The chat socket. Its callbacks act only while their socket is still the current one of
  // the same generation: a socket replaced by a reconnect or a restart is silent.
  function connectChat() {
    if (!canChat()) return
    const generation = chatGeneration
    const previous = socket
    socket = null
    previous?.close()
    let handle = null
    const current = () => isCurrent(generation) && socket === handle
    const handlers = {
      onOpen() {
        if (!current()) return
        connected.value = true
        connectionError.value = ''
      },
      onReady() {
        if (!current()) return
        connected.value = true
        clearTimeout(reconnectTimer)
        reconnectTimer = null
        refreshConversations()
      },
      onClose(code) {
        if (!current()) return
        connected.value = false
        if (code === CLOSE_ANOTHER_DESKTOP) {
          clearTimeout(reconnectTimer)
          reconnectTimer = null
          connectionError.value = TEXT_ANOTHER_DESKTOP
          return
        }
        scheduleChatReconnect()
      },
      onError(errorMessage) {
        if (!current()) return
        connected.value = false
        connectionError.value = errorMessage
        scheduleChatReconnect()
      },
      onMessage: (message) => current() && receiveChatMessage(message),
      onRead: ({ peerDeviceId, readAt }) => current() && applyReadReceipt(peerDeviceId, readAt),
      onPresence: ({ peerDeviceId, peerOnline }) => current() && applyPresence(peerDeviceId, peerOnline),
    }
    handle = connectChatSocket(deps.WebSocket, connection(), deps.clientPlatform, handlers)
    socket = handle
  }

  function scheduleChatReconnect() {
    if (reconnectTimer || !canChat()) return
    reconnectTimer = setTimeout(() => {
      reconnectTimer = null
      connectChat()
    }, RECONNECT_DELAY_MS)
  }

  function startChatPolling() {
    if (pollTimer) return
    pollTimer = setInterval(() => {
      if (!canChat()) return
      refreshConversations()
      if (!connected.value && activePeerId.value) loadMessages(activePeerId.value)
    }, POLL_INTERVAL_MS)
  }

  // Fetches.

  async function refreshConversations() {
    if (!canChat()) {
      conversations.value = []
      return
    }
    const generation = chatGeneration
    const info = connection()
    conversationsLoading.value = true
    try {
      const list = await service.fetchConversations(info)
      if (!isCurrent(generation)) return
      conversations.value = hideDeletedConversations(list, readChatDeletions(storage, info.deviceId))
      connectionError.value = ''
      const first = conversations.value[0]
      if (chatVisible.value && !activePeerId.value && first) setActivePeer(first.peerDeviceId)
    } catch (failure) {
      if (isCurrent(generation)) connectionError.value = errorText(failure)
    } finally {
      conversationsLoading.value = false
    }
  }

  async function loadMessages(peer) {
    if (!peer || !canChat()) return
    const generation = chatGeneration
    const info = connection()
    messagesLoading.value = true
    try {
      const list = await service.fetchMessages(info, peer)
      if (!isCurrent(generation)) return
      mergePeerMessages(peer, hideDeletedMessages(list, readChatDeletions(storage, info.deviceId)[peer]))
    } catch (failure) {
      if (isCurrent(generation)) connectionError.value = errorText(failure)
    } finally {
      messagesLoading.value = false
    }
  }

  // What the socket tells.

  function receiveChatMessage(message) {
    if (!isRecord(message)) return
    const peer = peerOfMessage(message, ownId())
    mergePeerMessages(peer, [message])
    // The service may echo this device's own messages: they are news to nobody here.
    if (message.senderDeviceId === ownId()) {
      applyMessageToConversation(message, false, false)
      return
    }
    const viewing = chatVisible.value && peer === activePeerId.value
    applyMessageToConversation(message, true, !viewing)
    if (!chatVisible.value) tabUnreadCount.value += 1
    if (viewing) {
      // Shown on screen as it arrives: the peer learns at once that it was read.
      markPeerRead(peer, true)
      return
    }
    const name = conversationOf(peer)?.peerDeviceName || message.senderDeviceName || SOMEONE
    showToast(`${name}：${chatMessageSummary(message)}`, false, ARRIVAL_TOAST_MS)
  }

  function markPeerRead(peer, evenWithoutUnread = false) {
    const conversation = conversationOf(peer)
    if (!conversation || !(evenWithoutUnread || Number(conversation.unreadCount) > 0)) return
    conversations.value = conversations.value.map((c) => (c.peerDeviceId === peer ? { ...c, unreadCount: 0 } : c))
    const now = new Date().toISOString()
    const own = ownId()
    const list = messagesByPeer.value.get(peer) ?? []
    setPeerMessages(peer, list.map((m) => (m.senderDeviceId !== own && !m.readAt ? { ...m, readAt: now } : m)))
    Promise.resolve()
      .then(() => service.markConversationRead(connection(), peer))
      .catch(() => {})
  }

  function applyReadReceipt(peer, readAt) {
    const own = ownId()
    const list = messagesByPeer.value.get(peer)
    if (!list) return
    setPeerMessages(peer, list.map((m) => (m.senderDeviceId === own && !m.readAt ? { ...m, readAt } : m)))
  }

  function applyPresence(peer, online) {
    conversations.value = conversations.value.map((c) => (c.peerDeviceId === peer ? { ...c, peerOnline: online } : c))
  }

  // The user's actions.

  function setChatVisible(visible) {
    chatVisible.value = Boolean(visible)
    if (!chatVisible.value) return
    tabUnreadCount.value = 0
    if (activePeerId.value) markPeerRead(activePeerId.value)
  }

  function setActivePeer(peer) {
    activePeerId.value = text(peer)
    if (!activePeerId.value) return
    loadMessages(activePeerId.value)
    if (chatVisible.value) markPeerRead(activePeerId.value)
  }

  function setDraft(value) {
    drafts.value.set(activePeerId.value, text(value))
  }

  function removeConversation(peer) {
    if (!peer || !canChat()) return false
    const time = conversationActivityTime(conversationOf(peer)) || new Date().toISOString()
    markConversationDeleted(storage, ownId(), peer, time)
    conversations.value = conversations.value.filter((c) => c.peerDeviceId !== peer)
    messagesByPeer.value.delete(peer)
    drafts.value.delete(peer)
    if (activePeerId.value === peer) {
      activePeerId.value = conversations.value[0]?.peerDeviceId ?? ''
      if (activePeerId.value) loadMessages(activePeerId.value)
    }
    showToast(TEXT_CONVERSATION_DELETED)
    Promise.resolve()
      .then(() => service.deleteConversation(connection(), peer))
      .catch(() => {})
    return true
  }

  function placeholderContext(peer) {
    return {
      id: deps.randomUuid(),
      ownDeviceId: ownId(),
      ownDeviceName: read('deviceName'),
      peer,
      conversation: conversationOf(peer),
      now: Date.now(),
    }
  }

  // A send that ends after a sign-out or an account switch leaves the new account's lists
  // and log alone; only the sending flags are cleared.
  async function sendText() {
    const peer = activePeerId.value
    const messageText = text(drafts.value.get(peer)).trim()
    if (!peer || !messageText || sending.value) return
    if (!canChat()) {
      showToast(TEXT_SIGN_IN_FOR_TEXT, true)
      return
    }
    const generation = chatGeneration
    const placeholder = makeLocalTextMessage(placeholderContext(peer), messageText)
    mergePeerMessages(peer, [placeholder])
    drafts.value.set(peer, '')
    sending.value = true
    try {
      const stored = await service.postTextMessage(connection(), peer, messageText)
      if (!isCurrent(generation)) return
      replaceLocalMessage(peer, placeholder.id, stored)
      applyMessageToConversation(stored, false, false)
      appendLog('upload', '发送消息', `${peerName(peer)} · ${chatLogExcerpt(messageText)}`)
    } catch (failure) {
      if (!isCurrent(generation)) return
      markFailed(peer, placeholder)
      showToast(errorText(failure), true)
    } finally {
      sending.value = false
    }
  }

  function showPlaceholder(peer, file) {
    const placeholder = makeLocalAttachmentMessage(placeholderContext(peer), file)
    mergePeerMessages(peer, [placeholder])
    applyMessageToConversation(placeholder, false, false)
    return placeholder
  }

  function finishSent(peer, placeholder, stored, fileName) {
    replaceLocalMessage(peer, placeholder.id, stored)
    applyMessageToConversation(stored, false, false)
    appendLog('upload', '发送文件', `${peerName(peer)} · ${fileName}`)
  }

  // One page file: upload with progress, then the message that points to it. Answers
  // whether the batch goes on.
  async function sendBrowserFile(peer, file, generation) {
    uploadPercent.value = 0
    const placeholder = showPlaceholder(peer, { name: file.name, size: file.size, contentType: file.type })
    try {
      const onProgress = (percent) => {
        if (isCurrent(generation)) uploadPercent.value = percent
      }
      const attachment = await service.uploadChatAttachment(connection(), file, peer, onProgress)
      if (!isCurrent(generation)) return false
      const stored = await service.postAttachmentMessage(connection(), peer, attachmentMessageType(file.type), attachmentIdOf(attachment))
      if (!isCurrent(generation)) return false
      finishSent(peer, placeholder, stored, file.name)
      return true
    } catch (failure) {
      if (isCurrent(generation)) {
        markFailed(peer, placeholder)
        showToast(errorText(failure), true)
      }
      return false
    }
  }

  // One local file, uploaded by the native side.
  async function sendLocalPath(peer, path, generation) {
    uploadPercent.value = 1
    let placeholder = null
    try {
      const info = await invoke('describe_local_path', { path })
      if (!isCurrent(generation)) return false
      placeholder = showPlaceholder(peer, info)
      const current = connection()
      const record = await invoke('upload_local_chat_file', {
        path,
        uploadUrl: chatAttachmentUploadUrl(current, { fileName: info.name, contentType: info.contentType, peerDeviceId: peer }),
        authorization: `Bearer ${current.token}`,
        clientId: current.deviceId,
      })
      if (!isCurrent(generation)) return false
      uploadPercent.value = 100
      const stored = await service.postAttachmentMessage(connection(), peer, attachmentMessageType(info.contentType), attachmentIdOf(record))
      if (!isCurrent(generation)) return false
      finishSent(peer, placeholder, stored, info.name)
      return true
    } catch (failure) {
      if (isCurrent(generation)) {
        if (placeholder) markFailed(peer, placeholder)
        showToast(errorText(failure), true)
      }
      return false
    }
  }

  // The first failure ends the batch; a batch of an earlier sign-in stops before its next file.
  async function runFileBatch(peer, items, sendOne) {
    const generation = chatGeneration
    uploading.value = true
    let count = 0
    try {
      for (const item of items) {
        if (!isCurrent(generation) || !(await sendOne(peer, item, generation))) return
        count += 1
      }
      showToast(`已发送 ${count} 个文件`)
    } finally {
      uploading.value = false
      uploadPercent.value = 0
    }
  }

  function enqueueBatch(run) {
    const generation = chatGeneration
    const turn = uploadLane.then(() => (isCurrent(generation) ? run() : undefined))
    uploadLane = turn.catch(() => {})
    return turn
  }

  function sendFiles(files) {
    const peer = activePeerId.value
    const list = [...(files ?? [])]
    if (!peer || list.length === 0) return Promise.resolve()
    if (!canChat()) {
      showToast(TEXT_SIGN_IN_FOR_FILES, true)
      return Promise.resolve()
    }
    return enqueueBatch(() => runFileBatch(peer, list, sendBrowserFile))
  }

  function sendLocalPaths(paths) {
    const peer = activePeerId.value
    const list = distinctPaths(paths)
    if (!peer || list.length === 0 || uploading.value) return Promise.resolve()
    if (!canChat()) {
      showToast(TEXT_SIGN_IN_FOR_FILES, true)
      return Promise.resolve()
    }
    return enqueueBatch(() => runFileBatch(peer, list, sendLocalPath))
  }

  // What the composer asks of this computer while staging: the files on the system clipboard
  // and the description of a local path.
  const readClipboardFilePaths = async () => {
    const paths = await invoke('read_clipboard_file_paths')
    return Array.isArray(paths) ? paths : []
  }
  const describeLocalPath = (path) => invoke('describe_local_path', { path })

  function resolveAttachmentUrl(message) {
    return message?.attachment ? chatAttachmentUrl(connection(), message.attachment) : ''
  }

  const actions = createChatMessageActions({
    invoke,
    showToast,
    appendLog,
    roots: () => sharingRoots.value,
    refreshRootDirectory: deps.refreshRootDirectory,
    ownDeviceId: ownId,
    attachmentUrl: (attachment) => chatAttachmentUrl(connection(), attachment),
    windowSize: deps.windowSize,
  })

  return {
    conversations,
    conversationsLoading,
    activePeerId,
    activePeer,
    activeMessages,
    messagesByPeer,
    messagesLoading,
    unreadTotal,
    tabUnreadCount,
    tabBadgeCount,
    chatVisible,
    setChatVisible,
    draftText,
    sharingRoots,
    connected,
    connectionError,
    sending,
    uploading,
    uploadPercent,
    dispose,
    contextMenu: actions.contextMenu,
    sharePicker: actions.sharePicker,
    refreshConversations,
    loadMessages,
    removeConversation,
    setActivePeer,
    setDraft,
    sendText,
    sendFiles,
    sendLocalPaths,
    openMessageMenu: actions.openMessageMenu,
    closeMessageMenu: actions.closeMessageMenu,
    copyMessage: actions.copyMessage,
    openSharePicker: actions.openSharePicker,
    closeSharePicker: actions.closeSharePicker,
    updateSharePicker: actions.updateSharePicker,
    confirmShareMove: actions.confirmShareMove,
    resolveAttachmentUrl,
    restartChat,
    readClipboardFilePaths,
    describeLocalPath,
  }
}
