import { computed, ref } from 'vue'
import { CONNECTING, ONLINE } from './desktopSocket.js'

export function formatUptime(milliseconds) {
  const seconds = Math.max(0, Math.floor(milliseconds / 1000))
  const pad = (n) => String(n).padStart(2, '0')
  return `${pad(Math.floor(seconds / 3600))}:${pad(Math.floor(seconds / 60) % 60)}:${pad(seconds % 60)}`
}

// The states the header shows, each with its own colour: only "online" is green.
export const STATUS_ONLINE = 'online'
export const STATUS_CONNECTING = 'connecting'
export const STATUS_OFFLINE = 'offline'
const STATUS_TITLES = { [STATUS_ONLINE]: '服务运行中', [STATUS_CONNECTING]: '正在连接', [STATUS_OFFLINE]: '服务未连接' }

// What the page says of the desktop socket: its state in words and how long it has been
// online, read against a clock that `tick` moves on. Before the start-up has decided whether
// to connect (`settleStatus`), a socket not yet opened is not "not connected": the header
// says it is connecting.
// socket: { onlineStatus, onlineSince } — the desktop socket's refs.
export function createConnectionStatus({ onlineStatus, onlineSince }) {
  const clock = ref(Date.now())
  const statusSettled = ref(false)

  const statusState = computed(() => {
    if (onlineStatus.value === ONLINE) return STATUS_ONLINE
    if (onlineStatus.value === CONNECTING || !statusSettled.value) return STATUS_CONNECTING
    return STATUS_OFFLINE
  })
  const statusTitle = computed(() => STATUS_TITLES[statusState.value])

  const uptimeLabel = computed(() =>
    onlineStatus.value === ONLINE ? `已在线 ${formatUptime(clock.value - onlineSince.value)}` : '等待服务连接',
  )

  function tick() {
    clock.value = Date.now()
  }

  function settleStatus() {
    statusSettled.value = true
  }

  return { statusState, statusTitle, uptimeLabel, tick, settleStatus }
}
