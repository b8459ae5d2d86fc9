import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { pickDialogPath, withDialogTimeout } from './dialogs.js'

describe('pickDialogPath', () => {
  test.each([
    ['  /home/u/a.txt ', '/home/u/a.txt'],
    [['', '  ', ' /b ', '/c'], '/b'],
    [[42, '/d'], '/d'],
    [{ path: ' ', url: 'file:///e', filePath: '/f' }, 'file:///e'],
    [{ filePath: '/g' }, '/g'],
    [{ 0: ' /h ' }, '/h'],
    [{ path: 7 }, ''],
    [null, ''],
    [undefined, ''],
    [12, ''],
  ])('%j → %j', (answer, path) => {
    expect(pickDialogPath(answer)).toBe(path)
  })
})

describe('withDialogTimeout', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  test('passes the answer or the failure on when the dialog answers in time', async () => {
    const answered = withDialogTimeout(Promise.resolve('/chosen'), '选择授权文件夹')
    await expect(answered).resolves.toBe('/chosen')
    const failed = withDialogTimeout(Promise.reject('对话框失败'), '选择授权文件夹')
    await expect(failed).rejects.toBe('对话框失败')
    expect(vi.getTimerCount()).toBe(0)
  })

  test('gives up after 60 s with the watchdog text; a later answer changes nothing', async () => {
    let answer
    const pending = new Promise((resolve) => (answer = resolve))
    const watched = withDialogTimeout(pending, '选择上传文件')
    const outcome = vi.fn()
    watched.then(outcome, outcome)
    await vi.advanceTimersByTimeAsync(59_999)
    expect(outcome).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(outcome).toHaveBeenCalledTimes(1)
    expect(outcome.mock.calls[0][0].message).toBe('选择上传文件超过 60 秒没有返回，可能弹在了其它屏幕、或被系统拦截')
    answer('/late')
    await vi.advanceTimersByTimeAsync(1000)
    expect(outcome).toHaveBeenCalledTimes(1)
  })
})
