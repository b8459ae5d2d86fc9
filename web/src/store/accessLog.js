import { ref } from 'vue'
import { dateTimeText } from '../dateText.js'
import { text } from '../valueText.js'

export const MAX_LOG_ENTRIES = 100

// The access log of the account in memory: newest entry first, at most 100 kept. Every
// feature writes to it through `appendLog`; the session loads and saves it per account.
export function createAccessLog() {
  const logs = ref([])

  function appendLog(type, action, detail) {
    const entry = { time: dateTimeText(new Date()), type, action, detail: text(detail) }
    logs.value = [entry, ...logs.value].slice(0, MAX_LOG_ENTRIES)
  }

  // An account's stored log replaces the one in memory; anything but a list counts as empty.
  function loadLogs(entries) {
    logs.value = Array.isArray(entries) ? entries.slice(0, MAX_LOG_ENTRIES) : []
  }

  function clearLogs() {
    logs.value = []
  }

  return { logs, appendLog, loadLogs, clearLogs }
}
