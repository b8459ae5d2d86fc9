// A broken cloud in Chromium: a device list that never answers keeps neither the desktop socket
// nor the page waiting, an answer that trickles for ever ends at the whole answer's limit, and
// a 10 MiB error page neither freezes the page nor fills its toast.
import { setTimeout as sleep } from 'node:timers/promises'
import { describe, expect, test } from 'vitest'
import { holdPageClock, useHarness } from './harness.js'
import { DEVICE_ID, signedInWithFolders } from './desktop_seed.js'
import { hugeErrorPage } from '../cloud/faults.js'

const harness = useHarness()

const DEVICES = '/api/palomir/devices'
const DEVICE_CODE = '/api/palomir/device-code/bind-requests'
const REQUEST_TIMEOUT_MS = 15_000
const TIMEOUT_TEXT = '服务端 15 秒内没有响应，请检查网络后重试。'
const ANSWER_LIMIT_MS = 120_000
const TOO_SLOW_TEXT = '服务端 120 秒内没有返回完整响应，请检查网络后重试。'
// The trickle's pace in real time, and the page's clock moved in steps shorter than the
// silence it allows, with real time between them for a few bytes to come.
const TRICKLE_MS = 100
const CLOCK_STEP_MS = 7_000
const BYTES_BETWEEN_STEPS_MS = 500
const SHOWN_CHARS = 200
// Slack for a loaded machine on top of what the page itself waits.
const SLACK_MS = 10_000
// The page must keep answering: no task may hold it this long.
const LONGEST_STALL_MS = 2_000

const errorToast = (page) => page.locator('.toast.show.error').textContent()

// The longest gap between two ticks of a 10 ms timer from now on: how long the page answered
// nothing.
function watchStalls(page) {
  return page.evaluate(() => {
    const watch = { longest: 0, last: performance.now() }
    window.__stalls = watch
    const beat = () => {
      const now = performance.now()
      watch.longest = Math.max(watch.longest, now - watch.last)
      watch.last = now
      setTimeout(beat, 10)
    }
    setTimeout(beat, 10)
  })
}
const longestStall = (page) => page.evaluate(() => window.__stalls.longest)

describe('a device list that never answers', () => {
  test('the desktop socket opens and the computer goes online meanwhile; the list times out with a clear text', async () => {
    const { cloud } = harness
    cloud.faults.neverAnswer('GET', DEVICES)
    // The page cannot start its wait before the page starts loading.
    const loadStarted = Date.now()
    const { page, errors } = await harness.openDesktop(signedInWithFolders())

    await cloud.waitFor((e) => e.kind === 'request' && e.path === DEVICES, 10_000)
    const askedAt = cloud.faults.hits[0].at
    await cloud.waitFor((e) => e.kind === 'connect' && e.socket === 'desktop', 10_000)
    // The socket did not wait for the list: it connected while the list was still unanswered.
    expect(cloud.faults.heldCount()).toBe(1)
    await expect.poll(() => cloud.desktop.isOnline(DEVICE_ID)).toBe(true)
    await expect.poll(() => page.locator('.status-title').textContent()).toBe('服务运行中')

    await expect.poll(() => errorToast(page), { timeout: REQUEST_TIMEOUT_MS + SLACK_MS }).toBe(TIMEOUT_TEXT)
    const shownAt = Date.now()
    expect(shownAt - loadStarted).toBeGreaterThanOrEqual(REQUEST_TIMEOUT_MS)
    expect(shownAt - askedAt).toBeLessThan(REQUEST_TIMEOUT_MS + SLACK_MS)
    // The page gave up the request: the cloud holds it no more.
    await expect.poll(() => cloud.faults.heldCount()).toBe(0)
    expect(await page.locator('.status-title').textContent()).toBe('服务运行中')
    expect(errors).toEqual([])
  }, REQUEST_TIMEOUT_MS + 4 * SLACK_MS)
})

describe('a device code answer that trickles for ever', () => {
  test('a byte before every silence could end it: the call ends at the whole answer\'s limit with a clear text', async () => {
    const { cloud } = harness
    const { page, errors } = await harness.openDesktop(signedInWithFolders(), { onlineAs: DEVICE_ID })
    cloud.faults.trickle('POST', DEVICE_CODE, { everyMs: TRICKLE_MS })
    await page.locator('.workspace-tab.tab-remote').click()
    await page.locator('.inline-actions button', { hasText: '设备码连接' }).click()
    await page.locator('.device-code-input').fill('AB12CD34')

    await holdPageClock(page)
    await page.locator('.device-code-submit').click()
    await expect.poll(() => cloud.faults.heldCount()).toBe(1)
    let passed = 0
    for (; passed + CLOCK_STEP_MS < ANSWER_LIMIT_MS; passed += CLOCK_STEP_MS) {
      await sleep(BYTES_BETWEEN_STEPS_MS)
      await page.clock.runFor(CLOCK_STEP_MS)
    }
    // Just short of the limit the call still waits: no silence ever ended it.
    expect(cloud.faults.heldCount()).toBe(1)
    expect(await page.locator('.toast.show.error').count()).toBe(0)
    await page.clock.runFor(ANSWER_LIMIT_MS - passed)
    await page.clock.resume()
    await expect.poll(() => errorToast(page)).toBe(TOO_SLOW_TEXT)
    // The page gave up the request: the cloud holds it no more.
    await expect.poll(() => cloud.faults.heldCount()).toBe(0)
    expect(errors).toEqual([])
  })
})

describe('a 10 MiB error page', () => {
  test('answering a device code: the page keeps answering and the toast holds the start of the page, cut', async () => {
    const { cloud } = harness
    const { page, errors } = await harness.openDesktop(signedInWithFolders(), { onlineAs: DEVICE_ID })
    cloud.faults.hugeError('POST', DEVICE_CODE)
    await page.locator('.workspace-tab.tab-remote').click()
    await page.locator('.inline-actions button', { hasText: '设备码连接' }).click()
    await page.locator('.device-code-input').fill('AB12CD34')

    await watchStalls(page)
    await page.locator('.device-code-submit').click()
    const cut = `${hugeErrorPage().toString('utf8').slice(0, SHOWN_CHARS)}…`
    await expect.poll(() => errorToast(page)).toBe(cut)
    expect(await longestStall(page)).toBeLessThan(LONGEST_STALL_MS)
    // The dialog stays open for another try, and answers typing at once.
    await page.locator('.device-code-input').fill('CD34AB12')
    expect(await page.locator('.device-code-input').inputValue()).toBe('CD34AB12')
    expect(errors).toEqual([])
  })
})
