import { afterEach, beforeEach, expect, test, vi } from 'vitest'
import { ref } from 'vue'
import { CONNECTING, OFFLINE, ONLINE } from './desktopSocket.js'
import { createConnectionStatus, formatUptime } from './connectionStatus.js'

beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }))
afterEach(() => vi.useRealTimers())

test.each([
  [0, '00:00:00'],
  [-5000, '00:00:00'],
  [3_723_999, '01:02:03'],
  [100 * 3600 * 1000, '100:00:00'],
])('%i ms online reads %s', (ms, shown) => {
  expect(formatUptime(ms)).toBe(shown)
})

// settled: whether the start-up has decided if the socket opens; before that a socket not yet
// opened is shown as connecting, never as "not connected" beside a colour of its own.
test.each([
  ['online', ONLINE, true, 'online', '服务运行中', '已在线 00:01:05'],
  ['connecting', CONNECTING, true, 'connecting', '正在连接', '等待服务连接'],
  ['offline', OFFLINE, true, 'offline', '服务未连接', '等待服务连接'],
  ['not yet opened at start-up', OFFLINE, false, 'connecting', '正在连接', '等待服务连接'],
  ['online before the start-up settled', ONLINE, false, 'online', '服务运行中', '已在线 00:01:05'],
])('%s: the state, its title and the time online follow the clock', (_name, status, settled, state, title, uptime) => {
  const onlineStatus = ref(status)
  const view = createConnectionStatus({ onlineStatus, onlineSince: ref(1_000_000) })
  if (settled) view.settleStatus()
  vi.advanceTimersByTime(65_000)
  view.tick()
  expect([view.statusState.value, view.statusTitle.value, view.uptimeLabel.value]).toEqual([state, title, uptime])
})
