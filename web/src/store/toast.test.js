import { afterEach, beforeEach, expect, test, vi } from 'vitest'
import { createToast } from './toast.js'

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
