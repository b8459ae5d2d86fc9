import { expect, test } from 'vitest'
import { createConfirm } from './confirm.js'

test('a newer confirmation answers the pending one with false; confirming answers true, closing false', async () => {
  const dialog = createConfirm()
  const first = dialog.confirm('确定要清空所有访问日志吗？此操作不可恢复。', '确认清空')
  const second = dialog.confirm('确定要拒绝「小米」的连接请求吗？该设备将无法访问本机。', '确认拒绝')
  expect([dialog.confirmMessage.value, dialog.confirmOkText.value, dialog.confirmVisible.value])
    .toEqual(['确定要拒绝「小米」的连接请求吗？该设备将无法访问本机。', '确认拒绝', true])
  expect(await first).toBe(false)
  dialog.runConfirm()
  expect(await second).toBe(true)
  expect(dialog.confirmVisible.value).toBe(false)

  const third = dialog.confirm('m', '确认移除')
  dialog.closeConfirm()
  expect(await third).toBe(false)
  expect(dialog.confirmVisible.value).toBe(false)
  // Nothing is pending any more: a late confirm answers nobody.
  dialog.runConfirm()
  expect(dialog.confirmVisible.value).toBe(false)
})
