import { computed, ref } from 'vue'
import { CONNECTING, ONLINE } from './desktopSocket.js'

export function formatUptime(milliseconds) {
  const seconds = Math.max(0, Math.floor(milliseconds / 1000))
  const pad = (n) => String(n).padStart(2, '0')
  return `${pad(Math.floor(seconds / 3600))}:${pad(Math.floor(seconds / 60) % 60)}:${pad(seconds % 60)}`
}

// What the page says of the desktop socket: its state in words and how long it has been
// online, read against a clock that `tick` moves on.
// socket: { onlineStatus, onlineSince } — the desktop socket's refs.
export function createConnectionStatus({ onlineStatus, onlineSince }) {
  const clock = ref(Date.now())

  const statusTitle = computed(() => {
    if (onlineStatus.value === ONLINE) return '服务运行中'
    if (onlineStatus.value === CONNECTING) return '正在连接'
    return '服务未连接'
  })

  const uptimeLabel = computed(() =>
    onlineStatus.value === ONLINE ? `已在线 ${formatUptime(clock.value - onlineSince.value)}` : '等待服务连接',
  )

  function tick() {
    clock.value = Date.now()
  }

  return { statusTitle, uptimeLabel, tick }
}
