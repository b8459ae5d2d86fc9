import { expect, test } from 'vitest'
import { ref } from 'vue'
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

test('a question that follows something closes, answered false, once it ends; one already over is never shown', async () => {
  const dialog = createConfirm()
  const running = ref(true)
  const asked = dialog.confirm('确定要取消上传吗？', '确认取消上传', () => !running.value)
  expect(dialog.confirmVisible.value).toBe(true)
  running.value = false
  // Closed at once, before any click could land on the button.
  expect(dialog.confirmVisible.value).toBe(false)
  dialog.runConfirm()
  expect(await asked).toBe(false)

  // The end no longer touches a later question about something else.
  const later = dialog.confirm('确定要清空所有访问日志吗？此操作不可恢复。', '确认清空')
  running.value = true
  running.value = false
  expect(dialog.confirmVisible.value).toBe(true)
  dialog.runConfirm()
  expect(await later).toBe(true)

  expect(await dialog.confirm('确定要停止传输吗？', '确认停止传输', () => true)).toBe(false)
  expect(dialog.confirmVisible.value).toBe(false)
})
