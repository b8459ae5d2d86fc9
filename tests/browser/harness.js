// One browser, one page server and one test cloud per test file; a fresh browser context
// with a freshly seeded fake native side per page.
import { mkdirSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { afterAll, afterEach, beforeAll, expect } from 'vitest'
import { requireWebModule } from '../web_modules.js'
import { startCloud } from '../cloud/server.js'
import { startPageServer } from './page_server.js'
import { installFakeNative } from './fake_native.js'

const { chromium } = requireWebModule('playwright-core')

const TEST_PAGE_DIR = fileURLToPath(new URL('../../web/.test-dist', import.meta.url))
// Screenshots kept by CI beside the build.
const ARTIFACTS_DIR = fileURLToPath(new URL('../../build/artifacts/', import.meta.url))
// The test page is built with this origin; Chromium resolves its host to the test cloud.
const CLOUD_HOST = 'cloud.palomir.test'
export const WINDOW_SIZE = { width: 1120, height: 760 }
const SMALLEST_WINDOW = { width: 980, height: 640 }

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
]

// Per page, the address of every request whose answer it has whole (or that failed).
const answersOf = new WeakMap()

export async function startHarness() {
  const cloud = await startCloud()
  const pages = await startPageServer(TEST_PAGE_DIR)
  // playwright-core gives every launch a fresh temporary profile.
  const browser = await chromium.launch({
    executablePath: process.env.PALOMIR_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [...CHROMIUM_ARGS, `--host-resolver-rules=MAP ${CLOUD_HOST} 127.0.0.1:${cloud.port}`],
  })

  return {
    cloud,
    // Opens `path` of the test page in a new context whose native side is seeded with `seed`.
    async open(path, seed = {}, { viewport = WINDOW_SIZE } = {}) {
      const context = await browser.newContext({ viewport })
      await context.addInitScript({ content: `(${installFakeNative.toString()})(window, ${JSON.stringify(seed)});` })
      const page = await context.newPage()
      const errors = []
      page.on('pageerror', (error) => errors.push(error))
      const answers = []
      answersOf.set(page, answers)
      for (const settled of ['requestfinished', 'requestfailed']) page.on(settled, (request) => answers.push(request.url()))
      await page.goto(pages.origin + path)
      return { page, context, errors }
    },
    async close() {
      await browser.close()
      await pages.close()
      await cloud.close()
    },
  }
}

// The fake native side's call log of the page.
export function nativeCalls(page, name) {
  return page.evaluate((wanted) => window.__fakeNative.callsOf(wanted), name)
}

// The harness of one test file: started before its tests, closed after them; after each test
// the pages it opened are closed and the cloud forgets what it saw.
export function useHarness() {
  let harness
  const contexts = []
  beforeAll(async () => {
    harness = await startHarness()
  })
  afterEach(async () => {
    await Promise.all(contexts.splice(0).map((context) => context.close()))
    harness.cloud.reset()
  })
  afterAll(() => harness?.close())

  async function open(path, seed, options) {
    const opened = await harness.open(path, seed, options)
    contexts.push(opened.context)
    return opened
  }

  return {
    get cloud() {
      return harness.cloud
    },
    open,
    // The desktop route of a signed-in seed (in a window of `viewport`, when given); with
    // `onlineAs`, once the cloud holds that device online.
    async openDesktop(seed, { onlineAs, viewport } = {}) {
      const opened = await open('/desktop', seed, viewport && { viewport })
      await opened.page.waitForURL('**/desktop')
      if (onlineAs) await expect.poll(() => harness.cloud.desktop.isOnline(onlineAs)).toBe(true)
      return opened
    },
  }
}

// Waits `ms` on the page's own clock. A timer that the page set before this call, for as long
// or less, has run by the time this returns, however late a loaded machine runs the page:
// the wait to use before checking that something the page would time did not happen.
export function pageTimersPassed(page, ms) {
  return page.evaluate((wait) => new Promise((resolve) => setTimeout(resolve, wait)), ms)
}

// For a connection or request that the page has begun to reach the test cloud, which runs
// in this process.
const CLOUD_ARRIVAL_MS = 1000

// As pageTimersPassed, and then what those timers sent has had time to reach the test cloud.
export async function pageTimersReachedCloud(page, ms) {
  await pageTimersPassed(page, ms)
  await new Promise((resolve) => setTimeout(resolve, CLOUD_ARRIVAL_MS))
}

// Waits until the page has whole the answers of `count` requests whose address holds `part`,
// and then for a couple of its frames: the page has read them and shown what it makes of them.
// For checking that an answer changed nothing.
export async function pageGotAnswers(page, part, count) {
  await expect.poll(() => answersOf.get(page).filter((url) => url.includes(part)).length).toBeGreaterThanOrEqual(count)
  await pageFramesPassed(page)
}

// Waits for `count` frames of the page: what the page does in its frames for a change already
// made (resize observers, scroll events, a transition's start) has run by then.
export function pageFramesPassed(page, count = 2) {
  return page.evaluate((left) => new Promise((resolve) => {
    const frame = () => (--left > 0 ? requestAnimationFrame(frame) : resolve())
    requestAnimationFrame(frame)
  }), count)
}

// Frames without a scroll after a turn of the wheel that say the element will not move.
const FRAMES_WITHOUT_SCROLL = 10

// Turns the mouse wheel over the element (negative deltaY: up) and returns once its scrolling,
// a snap included, has come to rest, however slowly a loaded machine animates it; or, when it
// does not move at all, after a few frames without a scroll.
export async function wheelUntilRest(page, selector, deltaY) {
  const element = page.locator(selector)
  const box = await element.boundingBox()
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
  await element.evaluate((target) => {
    const watch = { scrolled: false }
    watch.rest = new Promise((resolve) => target.addEventListener('scrollend', resolve, { once: true }))
    target.addEventListener('scroll', () => (watch.scrolled = true), { once: true })
    window.__wheelWatch = watch
  })
  await page.mouse.wheel(0, deltaY)
  await page.evaluate((quietFrames) => new Promise((resolve) => {
    const watch = window.__wheelWatch
    let frames = 0
    const frame = () => {
      if (watch.scrolled) watch.rest.then(resolve)
      else if (++frames >= quietFrames) resolve()
      else requestAnimationFrame(frame)
    }
    requestAnimationFrame(frame)
  }), FRAMES_WITHOUT_SCROLL)
}

// How far the page's clock jumps when it is held. The jump must land ahead of the clock's own
// time, which flows on until the hold takes effect, however slowly a loaded machine gets there.
const HOLD_AHEAD_MS = 60_000

// Holds the page's clock still: the timers the page sets from now on run only as far as the
// test moves the clock (`page.clock.runFor(ms)`) or lets it flow again (`page.clock.resume()`).
export async function holdPageClock(page) {
  const now = Date.now()
  await page.clock.install({ time: now })
  await page.clock.pauseAt(now + HOLD_AHEAD_MS)
}

// The silent update check that the desktop route runs soon after it opens has run and its
// layer (which holds the keyboard while it covers the window) is gone: what a test types next
// reaches the field it typed into.
export async function afterSilentUpdateCheck(page) {
  await expect.poll(async () => (await nativeCalls(page, 'linux_update_prepare')).length > 0, { timeout: 10_000 }).toBe(true)
  await expect.poll(() => page.locator('.update-mask').count()).toBe(0)
}

export async function keepScreenshot(page, name) {
  mkdirSync(ARTIFACTS_DIR, { recursive: true })
  await page.screenshot({ path: `${ARTIFACTS_DIR}${name}.png` })
}

// The screen at the window's opening size as `name`, and at its smallest as `name-980x640`.
export async function keepScreenshotsAtBothSizes(page, name) {
  await keepScreenshot(page, name)
  await page.setViewportSize(SMALLEST_WINDOW)
  await keepScreenshot(page, `${name}-980x640`)
  await page.setViewportSize(WINDOW_SIZE)
}
