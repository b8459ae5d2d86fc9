// A destructive confirmation opens on its safe choice: Enter keeps what it would remove, stop
// or refuse, and the red button needs its own Tab (or click) to act.
import { describe, expect, test } from 'vitest'
import { keepScreenshotsAtBothSizes, useHarness } from './harness.js'
import { ACCOUNT, PHOTOS, signedInWithFolders } from './desktop_seed.js'

const harness = useHarness()
const VISITOR = { deviceId: 'phone:a', deviceName: '甲', online: true, rootIds: [PHOTOS.id] }
const LOG_ENTRY = { time: '2026/12/17 17:43:25', type: 'local', action: '授权目录', detail: 'photos' }

function withLog() {
  const seed = signedInWithFolders()
  seed.accounts[ACCOUNT].state.logs = [LOG_ENTRY]
  return seed
}

const count = (selector) => (page) => page.locator(selector).count()
// Asked for from the keyboard, as the user who then presses Enter does.
const press = (selector) => async (page) => {
  await page.locator(selector).focus()
  await page.keyboard.press('Enter')
}

// Each row: how the confirmation is asked for, its red button's text, and a count that the
// confirmed action takes down from `before` to `after`.
const CONFIRMATIONS = [
  {
    name: 'removing a shared folder',
    open: press('.remove-root'),
    ok: '确认移除',
    counts: count('.root-item'),
    before: 2,
    after: 1,
    screenshot: 'destructive-confirmation',
  },
  {
    name: 'removing a visitor',
    seed: () => harness.cloud.visitors.seedVisitors([VISITOR]),
    ready: (page) => page.locator('.visitor-row').waitFor(),
    open: press('.kick-phone'),
    ok: '确认移除',
    counts: count('.visitor-row'),
    before: 1,
    after: 0,
  },
  {
    name: 'refusing a bind request',
    ready: async (page) => {
      harness.cloud.visitors.pushBindRequest({ clientId: 'phone:5d20c7', clientName: '妈妈的手机' })
      await page.locator('.pending-card').waitFor()
    },
    open: press('.pending-reject'),
    ok: '确认拒绝',
    counts: count('.pending-card'),
    before: 1,
    after: 0,
  },
  {
    name: 'clearing the access log',
    native: withLog,
    open: press('.log-clear'),
    ok: '确认清空',
    // The button is there while the log holds an entry.
    counts: async (page) => ((await page.locator('.log-clear').isEnabled()) ? 1 : 0),
    before: 1,
    after: 0,
  },
  {
    name: 'stopping a transfer that this computer serves',
    ready: async (page) => {
      harness.cloud.desktop.request({
        type: 'lan.transfer.request', token: 'abcdefghijklmnop-7', direction: 'download',
        rootId: PHOTOS.id, path: 'a.jpg', fileName: 'a.jpg', transferId: 'lan-7', totalSize: 100,
      })
      await page.locator('.desktop-transfer-panel').waitFor()
    },
    // Enter on the overlay itself reaches no button; Esc asks as its stop button does.
    open: async (page) => {
      await page.keyboard.press('Enter')
      await page.keyboard.press('Escape')
    },
    ok: '确认停止传输',
    counts: count('.desktop-transfer-mask'),
    before: 1,
    after: 0,
  },
]

const focusedIs = (page, selector) => page.locator(selector).evaluate((element) => element === document.activeElement)

describe('a destructive confirmation', () => {
  test.each(CONFIRMATIONS)('$name: Enter keeps, Tab and Enter confirm', async (row) => {
    row.seed?.()
    const { page, errors } = await harness.openDesktop(row.native?.() ?? signedInWithFolders())
    await page.locator('.entry-card').first().waitFor()
    await row.ready?.(page)
    const box = page.locator('.confirm-modal-mask.show .confirm-modal-box')

    await row.open(page)
    await box.waitFor()
    expect(await box.locator('.modal-ok').textContent()).toBe(row.ok)
    await expect.poll(() => focusedIs(page, '.confirm-modal-box .modal-cancel')).toBe(true)
    if (row.screenshot) await keepScreenshotsAtBothSizes(page, row.screenshot)
    await page.keyboard.press('Enter')
    await expect.poll(() => box.count()).toBe(0)
    expect(await row.counts(page)).toBe(row.before)

    await row.open(page)
    await expect.poll(() => focusedIs(page, '.confirm-modal-box .modal-cancel')).toBe(true)
    await page.keyboard.press('Tab')
    expect(await focusedIs(page, '.confirm-modal-box .modal-ok')).toBe(true)
    await page.keyboard.press('Enter')
    await expect.poll(() => row.counts(page)).toBe(row.after)
    expect(errors).toEqual([])
  })
})

// The ring of the focused element as drawn: its style and width.
const focusRing = (page) => page.evaluate(() => {
  const style = getComputedStyle(document.activeElement)
  return { className: document.activeElement.className, style: style.outlineStyle, width: Number.parseFloat(style.outlineWidth) }
})

describe('asked for with the mouse', () => {
  test.each([
    { name: 'removing a shared folder', open: '.remove-root' },
    { name: 'clearing the access log', native: withLog, open: '.log-clear' },
  ])('$name: the safe button that Enter presses shows its focus ring from the start', async (row) => {
    const { page } = await harness.openDesktop(row.native?.() ?? signedInWithFolders())
    await page.locator('.entry-card').first().waitFor()
    await page.locator(row.open).click()
    await page.locator('.confirm-modal-mask.show .confirm-modal-box').waitFor()
    await expect.poll(() => focusedIs(page, '.confirm-modal-box .modal-cancel')).toBe(true)
    expect(await focusRing(page)).toMatchObject({ className: expect.stringContaining('modal-cancel'), style: 'solid', width: 2 })
  })
})
