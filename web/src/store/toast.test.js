import { afterEach, beforeEach, expect, test, vi } from 'vitest'
import { TOAST_INFO, createToast } from './toast.js'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

test('a second toast replaces the first at once and keeps its own full time', async () => {
  const toast = createToast()
  toast.showToast('第一条')
  await vi.advanceTimersByTimeAsync(900)
  toast.showToast('出错了', true)
  expect([toast.toastText.value, toast.toastIsError.value, toast.toastVisible.value]).toEqual(['出错了', true, true])
  await vi.advanceTimersByTimeAsync(7999)
  expect(toast.toastVisible.value).toBe(true)
  await vi.advanceTimersByTimeAsync(1)
  expect(toast.toastVisible.value).toBe(false)
  expect(toast.toastText.value).toBe('出错了')
  toast.showToast('好了')
  await vi.advanceTimersByTimeAsync(3000)
  expect(toast.toastVisible.value).toBe(false)
})

test.each([
  { what: 'a success', kind: undefined, isError: false, isInfo: false, shownFor: 3000 },
  { what: 'an error', kind: true, isError: true, isInfo: false, shownFor: 8000 },
  { what: 'work under way', kind: TOAST_INFO, isError: false, isInfo: true, shownFor: 3000 },
])('$what shows as such, for its own time', async ({ kind, isError, isInfo, shownFor }) => {
  const toast = createToast()
  toast.showToast('前一条', true)
  toast.showToast('这一条', kind)
  expect([toast.toastIsError.value, toast.toastIsInfo.value]).toEqual([isError, isInfo])
  await vi.advanceTimersByTimeAsync(shownFor - 1)
  expect(toast.toastVisible.value).toBe(true)
  await vi.advanceTimersByTimeAsync(1)
  expect(toast.toastVisible.value).toBe(false)
})

test('a hidden toast stays hidden when its own time runs out, and the next one gets its full time', async () => {
  const toast = createToast()
  toast.showToast('账号或密码错误', true)
  toast.hideToast()
  expect(toast.toastVisible.value).toBe(false)
  toast.showToast('账号已登录')
  await vi.advanceTimersByTimeAsync(2999)
  expect(toast.toastVisible.value).toBe(true)
})

test('an instruction dismissed once its dialog answered goes; a later toast stays', async () => {
  const toast = createToast()
  const dismissInstruction = toast.showToast('请选择保存位置', TOAST_INFO, 6000)
  dismissInstruction()
  expect({ shown: toast.toastText.value, visible: toast.toastVisible.value }).toEqual({ shown: '请选择保存位置', visible: false })
  const dismissStale = toast.showToast('请选择保存位置', TOAST_INFO, 6000)
  toast.showToast('正在保存「a.txt」…', TOAST_INFO)
  dismissStale()
  expect({ shown: toast.toastText.value, visible: toast.toastVisible.value }).toEqual({ shown: '正在保存「a.txt」…', visible: true })
})
