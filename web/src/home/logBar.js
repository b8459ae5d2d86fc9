import { computed, ref } from 'vue'

const LATEST_SHOWN = 3

export const TEXT_CLEAR_LOGS = '确定要清空所有访问日志吗？此操作不可恢复。'
export const TEXT_CLEAR_LOGS_OK = '确认清空'
export const TEXT_LOGS_CLEARED = '访问日志已清空'

// The footer's view of the access log: its latest lines, the drawer with the whole log, and
// clearing it after a confirmation.
//
// deps: logs ({ value }), clearLogs, confirm (message, okText → promise of true), showToast.
export function createLogBar(deps) {
  const logDrawerOpen = ref(false)
  const latestLogs = computed(() => deps.logs.value.slice(0, LATEST_SHOWN))

  function toggleDrawer() {
    logDrawerOpen.value = !logDrawerOpen.value
  }

  async function confirmClearLogs() {
    if (deps.logs.value.length === 0) return
    if (!(await deps.confirm(TEXT_CLEAR_LOGS, TEXT_CLEAR_LOGS_OK))) return
    deps.clearLogs()
    deps.showToast(TEXT_LOGS_CLEARED)
  }

  return { logDrawerOpen, latestLogs, toggleDrawer, confirmClearLogs }
}
