import { computed, ref } from 'vue'
import { countUnreadMessages, markMessagesRead } from './readMessages.js'
import { ignorePopup, markPopupShown, shouldShowPopup } from './popupRules.js'

export const NOTICES_POLL_MS = 60_000
export const DEFAULT_NOTICE_TITLE = '温馨提示'

// The system messages with their unread count, and the pop-up notice, polled while the home
// page is open. deps: fetchBootstrap() → the content answer, storage (local storage), now() →
// Date, setInterval/clearInterval.
export function createNotices({ fetchBootstrap, storage, now = () => new Date(), timers = globalThis }) {
  const systemMessages = ref([])
  const systemMessageUnread = ref(0)
  const popupNotice = ref(null)
  const popupVisible = ref(false)
  let pollTimer = null

  const popupTitle = computed(() => String(popupNotice.value?.title || '') || DEFAULT_NOTICE_TITLE)
  const popupHtml = computed(() => String(popupNotice.value?.contentHtml ?? ''))
  const popupAllowsIgnore = computed(() => popupNotice.value?.displayMode === 'daily')

  // One poll. Polls may overlap; each applies its answer when it arrives. Failures change
  // nothing on screen.
  async function refreshContent(startup) {
    let answer
    try {
      answer = await fetchBootstrap()
    } catch {
      return
    }
    // An answer without a list is read as an empty one.
    const messages = Array.isArray(answer.systemMessages) ? answer.systemMessages : []
    systemMessages.value = messages
    systemMessageUnread.value = countUnreadMessages(storage, messages)
    const notice = answer.popupNotice
    if (notice && typeof notice === 'object' && shouldShowPopup(storage, notice, startup, now())) {
      popupNotice.value = notice
      popupVisible.value = true
      markPopupShown(storage, notice, now())
    }
  }

  function startPolling() {
    stopPolling()
    refreshContent(true)
    pollTimer = timers.setInterval(() => refreshContent(false), NOTICES_POLL_MS)
  }

  function stopPolling() {
    if (pollTimer !== null) timers.clearInterval(pollTimer)
    pollTimer = null
  }

  // The system messages dialog opened: everything listed counts as read.
  function markSystemMessagesRead() {
    markMessagesRead(storage, systemMessages.value)
    systemMessageUnread.value = 0
  }

  function closePopup() {
    popupVisible.value = false
  }

  function ignoreCurrentPopup() {
    if (popupNotice.value) ignorePopup(storage, popupNotice.value)
    popupVisible.value = false
  }

  return {
    systemMessages,
    systemMessageUnread,
    popupNotice,
    popupVisible,
    popupTitle,
    popupHtml,
    popupAllowsIgnore,
    refreshContent,
    startPolling,
    stopPolling,
    markSystemMessagesRead,
    closePopup,
    ignoreCurrentPopup,
  }
}
