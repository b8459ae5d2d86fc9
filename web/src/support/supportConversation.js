import { computed, ref } from 'vue'
import { errorText } from '../errorText.js'
import { monthDayTimeText } from '../dateText.js'

// The customer-service dialog's conversation: loaded when the dialog opens, polled every 4 s
// while it shows, and written with text and media messages. Nothing is kept on the computer.

export const SUPPORT_POLL_MS = 4000
export const MAX_SUPPORT_TEXT = 2000 // the service's limit for one message
const LOAD_FAILED = '客服消息加载失败'
const SEND_FAILED = '发送失败'
const MEDIA_FAILED = '多媒体发送失败'

// deps: connection() → { apiBase, token, deviceId } as the dialog's properties hold them now;
// fetchMessages(origin, token), postMessage(origin, token, fields), uploadAttachment(connection,
// file, peerDeviceId, onProgress); scrollToEnd() once new rows are drawn; timers.
export function createSupportConversation({ connection, fetchMessages, postMessage, uploadAttachment, scrollToEnd, timers = globalThis }) {
  const messages = ref([])
  const draft = ref('')
  const loading = ref(false)
  const sending = ref(false)
  const uploading = ref(false)
  const uploadPercent = ref(0)
  const mediaMenuOpen = ref(false)
  const error = ref('')
  let pollTimer = null

  const canSend = computed(() => !sending.value && draft.value.trim() !== '')

  function setDraft(text) {
    draft.value = String(text).slice(0, MAX_SUPPORT_TEXT)
  }

  async function load(forced) {
    const { apiBase, token } = connection()
    if (!token) return
    if (!forced && loading.value) return
    if (!forced) loading.value = true
    const lastId = messages.value.at(-1)?.id
    try {
      const answer = await fetchMessages(apiBase, token)
      // An answer without a list is read as an empty conversation.
      messages.value = Array.isArray(answer?.messages) ? answer.messages : []
      error.value = ''
      if (messages.value.at(-1)?.id !== lastId) scrollToEnd()
    } catch (failure) {
      error.value = errorText(failure) || LOAD_FAILED
    } finally {
      if (!forced) loading.value = false
    }
  }

  function open() {
    load(false)
    stopPolling()
    pollTimer = timers.setInterval(() => load(true), SUPPORT_POLL_MS)
  }

  function stopPolling() {
    if (pollTimer !== null) timers.clearInterval(pollTimer)
    pollTimer = null
  }

  function hide() {
    mediaMenuOpen.value = false
    stopPolling()
  }

  function appendMessage(message) {
    if (message) messages.value = [...messages.value, message]
    scrollToEnd()
  }

  async function sendText() {
    const content = draft.value.trim()
    if (!content || sending.value) return
    sending.value = true
    const { apiBase, token } = connection()
    try {
      const answer = await postMessage(apiBase, token, { messageType: 'text', content })
      draft.value = ''
      appendMessage(answer?.message)
    } catch (failure) {
      error.value = errorText(failure) || SEND_FAILED
    } finally {
      sending.value = false
    }
  }

  function toggleMediaMenu() {
    mediaMenuOpen.value = !mediaMenuOpen.value
  }

  function closeMediaMenu() {
    mediaMenuOpen.value = false
  }

  async function sendMedia(file, kind) {
    if (!file || uploading.value) return
    uploading.value = true
    uploadPercent.value = 0
    mediaMenuOpen.value = false
    const { apiBase, token, deviceId } = connection()
    try {
      const attachment = await uploadAttachment({ apiBase: apiBase.replace(/\/+$/, ''), token, deviceId }, file, '', (percent) => {
        uploadPercent.value = percent
      })
      const answer = await postMessage(apiBase, token, { messageType: kind, attachmentUrl: attachment?.url, fileName: attachment?.name })
      appendMessage(answer?.message)
    } catch (failure) {
      error.value = errorText(failure) || MEDIA_FAILED
    } finally {
      uploading.value = false
      uploadPercent.value = 0
    }
  }

  return {
    messages,
    draft,
    loading,
    sending,
    uploading,
    uploadPercent,
    mediaMenuOpen,
    error,
    canSend,
    setDraft,
    open,
    hide,
    stopPolling,
    sendText,
    sendMedia,
    toggleMediaMenu,
    closeMediaMenu,
  }
}

// Month, day, hours and minutes; "" when invalid.
export function supportTimeText(value) {
  const date = new Date(value)
  if (!value || Number.isNaN(date.getTime())) return ''
  return monthDayTimeText(date)
}

// Enter alone sends; with a modifier, or while an input method composes, it is the field's own.
export function isSendKey(event) {
  const composing = event.isComposing || event.keyCode === 229
  return event.key === 'Enter' && !composing && !event.shiftKey && !event.ctrlKey && !event.altKey && !event.metaKey
}
