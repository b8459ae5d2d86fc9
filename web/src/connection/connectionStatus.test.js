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

test.each([
  ['online', ONLINE, '服务运行中', '已在线 00:01:05'],
  ['connecting', CONNECTING, '正在连接', '等待服务连接'],
  ['offline', OFFLINE, '服务未连接', '等待服务连接'],
])('%s: the title and the time online follow the clock', (_name, status, title, uptime) => {
  const onlineStatus = ref(status)
  const view = createConnectionStatus({ onlineStatus, onlineSince: ref(1_000_000) })
  vi.advanceTimersByTime(65_000)
  view.tick()
  expect([view.statusTitle.value, view.uptimeLabel.value]).toEqual([title, uptime])
})
