import { expect, test } from 'vitest'
import { ref } from 'vue'
import { createLogBar } from './logBar.js'
import { fakeConfirm, recorder } from '../testing/fakeNative.js'

function logBar(entries) {
  const logs = ref(entries)
  const toasts = recorder()
  const confirm = fakeConfirm()
  const bar = createLogBar({ logs, clearLogs: () => { logs.value = [] }, confirm, showToast: toasts })
  return { bar, logs, confirm, toasts: toasts.items }
}
const entries = (n) => Array.from({ length: n }, (_, i) => ({ time: 't', type: 'local', action: 'a', detail: `d${i}` }))

test('shows the latest three and opens and closes the drawer', () => {
  const { bar, logs } = logBar(entries(5))
  expect(bar.latestLogs.value.map((e) => e.detail)).toEqual(['d0', 'd1', 'd2'])
  logs.value = entries(1)
  expect(bar.latestLogs.value).toHaveLength(1)
  expect(bar.logDrawerOpen.value).toBe(false)
  bar.toggleDrawer()
  expect(bar.logDrawerOpen.value).toBe(true)
  bar.toggleDrawer()
  expect(bar.logDrawerOpen.value).toBe(false)
})

test('clearing an empty log asks nothing', async () => {
  const { bar, confirm } = logBar([])
  await bar.confirmClearLogs()
  expect(confirm.last()).toBe(null)
})

test.each([
  ['cancelled keeps the log', false, 2, []],
  ['confirmed empties it', true, 0, ['访问日志已清空']],
])('clearing, %s', async (_what, answer, left, toasts) => {
  const world = logBar(entries(2))
  const clearing = world.bar.confirmClearLogs()
  expect(world.confirm.last()).toMatchObject({ message: '确定要清空所有访问日志吗？此操作不可恢复。', okText: '确认清空' })
  world.confirm.last().answer(answer)
  await clearing
  expect(world.logs.value).toHaveLength(left)
  expect(world.toasts).toEqual(toasts)
})
