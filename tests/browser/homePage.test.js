// The home page in Chromium: its frame, tabs, strip buttons, side panel and log bar, the
// sizes and layers of the visual design at the window's sizes, and screenshots to judge by eye.
import { describe, expect, test } from 'vitest'
import { keepScreenshot, keepScreenshotsAtBothSizes, nativeCalls, useHarness } from './harness.js'
import { DEVICE_ID, PHOTOS, entry, signedInWithFolders } from './desktop_seed.js'

const harness = useHarness()
const OPENING = { width: 1120, height: 760 }
const NARROW = { width: 1000, height: 760 }
const LOW = { width: 1120, height: 650 }

function seedWithLog(logs = []) {
  const seed = signedInWithFolders()
  seed.accounts['13800000000'].state.logs = logs
  return seed
}

async function openAt(viewport, seed = seedWithLog()) {
  const opened = await harness.openDesktop(seed, { viewport, onlineAs: DEVICE_ID })
  await opened.page.locator('.entry-card').first().waitFor()
  return opened
}

const box = (page, selector) => page.locator(selector).first().boundingBox()
// Laid out at all: an empty text (the version before it is read) still counts as shown.
const shown = (page, selector) => page.locator(selector).first().evaluate((element) => getComputedStyle(element).display !== 'none')

describe('the frame', () => {
  test('three tabs with the local one first active, the hint following the active tab', async () => {
    const { page, errors } = await openAt(OPENING)
    expect(await page.locator('.workspace-tab').allTextContents()).toEqual(['消息', '本机共享目录', '远程共享目录'])
    expect(await page.locator('.workspace-tab.active').textContent()).toBe('本机共享目录')
    expect(await page.locator('.workspace-hint').textContent()).toBe('管理本机授权给手机与其它电脑访问的文件夹')
    await page.locator('.tab-message').click()
    expect(await page.locator('.workspace-hint').textContent()).toBe('与电脑、手机 1 对 1 聊天，可发文字、图片、视频和文件')
    expect(await page.locator('.local-panel').count()).toBe(0)
    await page.locator('.tab-remote').click()
    expect(await page.locator('.tab-remote').getAttribute('title')).toBe('浏览其它已授权电脑共享出来的文件并下载、上传')
    await page.locator('.tab-local').click()
    await page.locator('.local-panel').waitFor()
    expect(errors).toEqual([])
  })

  test('the strip: service status, the website through open_external_url, no badge at 0', async () => {
    const { page } = await openAt(OPENING)
    await expect.poll(() => page.locator('.status-title').textContent()).toBe('服务运行中')
    expect(await page.locator('.status-uptime').textContent()).toMatch(/^已在线 00:00:\d\d$/)
    await page.locator('.status-website-btn').click()
    await expect.poll(() => nativeCalls(page, 'open_external_url')).toHaveLength(1)
    const [call] = await nativeCalls(page, 'open_external_url')
    expect(call.args).toEqual({ url: 'http://cloud.palomir.test/' })
    await page.locator('.status-message-btn').click()
    expect(await page.locator('.status-badge').count()).toBe(0)
    expect(await page.locator('.status-message-btn').getAttribute('title')).toBe('系统消息')
  })

  test('the side panel: name edited and saved (reconnecting while online), "我的电脑" for an empty name, the code copied', async () => {
    const { page } = await openAt(OPENING)
    expect(await page.locator('.device-code').textContent()).toBe('23456789')
    await page.locator('.copy-code').click()
    await expect.poll(() => nativeCalls(page, 'copy_text_to_clipboard')).toHaveLength(1)
    expect((await nativeCalls(page, 'copy_text_to_clipboard'))[0].args).toEqual({ text: '23456789' })
    expect(await page.locator('.toast.show').textContent()).toBe('设备码已复制')

    await page.locator('.edit-name').click()
    await page.locator('.device-name-input').fill('')
    await page.locator('.save-name').click()
    expect(await page.locator('.device-name').textContent()).toBe('我的电脑')
    await page.locator('.edit-name').click()
    await page.locator('.device-name-input').fill('客厅电脑')
    await page.locator('.device-name-input').press('Enter')
    expect(await page.locator('.device-name').textContent()).toBe('客厅电脑')
    // Each save while online reconnects, so the service learns the name.
    await expect.poll(() => harness.cloud.desktop.history.map((c) => c.query.name)).toEqual(['书房电脑', '', '客厅电脑'])
    expect(await page.locator('.account-name').textContent()).toBe('小王')
  })

  test('the log bar: the latest three, the drawer, and clearing after a confirmation', async () => {
    const logs = [1, 2, 3, 4].map((i) => ({ time: `t${i}`, type: i === 1 ? 'error' : 'download', action: `动作${i}`, detail: `详情${i}` }))
    const { page } = await openAt(OPENING, seedWithLog(logs))
    // Start-up adds its own entries first; the bar shows the newest three of whatever is there.
    expect(await page.locator('.log-preview-item').count()).toBe(3)
    expect(await page.locator('.log-toggle').textContent()).toBe('详情 ▴')
    await page.locator('.log-title').click()
    expect(await page.locator('.log-toggle').textContent()).toBe('详情 ▾')
    const rows = page.locator('.log-drawer .log-row')
    expect(await rows.count()).toBeGreaterThanOrEqual(4)
    expect(await rows.filter({ hasText: '动作1' }).locator('.log-dot').evaluate((dot) => getComputedStyle(dot).backgroundColor)).toBe('rgb(239, 68, 68)')
    await keepScreenshot(page, 'browser-home-log-drawer')
    await page.locator('.log-clear').click()
    expect(await page.locator('.confirm-modal-message').textContent()).toBe('确定要清空所有访问日志吗？此操作不可恢复。')
    await page.locator('.modal-ok').click()
    await expect.poll(() => page.locator('.log-drawer .log-row-empty').textContent()).toContain('暂无访问记录')
    expect(await page.locator('.log-empty').textContent()).toBe('暂无访问记录')
    expect(await page.locator('.log-clear').isDisabled()).toBe(true)
  })
})

// What the first frames say while the page does not yet know: the start-up is held at the LAN
// address, after the saved session and its folders are read and before the folder is listed
// or the service asked. Until then nothing is told as known; once known, the truth.
describe('the first frame after a restart with a saved session', () => {
  const FOUR_ITEMS = ['a.jpg', 'b.jpg', 'notes.txt', 'trip'].map((name) => entry(name, name === 'trip' ? 'folder' : 'other'))
  // The status and whether its dot is the green of a running service, the local panel's state line and the visitors' card.
  const whatIsTold = () => ({
    status: document.querySelector('.status-title')?.textContent,
    greenDot: getComputedStyle(document.querySelector('.status-dot')).backgroundColor === 'rgb(16, 185, 129)',
    panel: document.querySelector('.local-panel .panel-state strong')?.textContent ?? null,
    visitors: document.querySelector('.visitors-card .visitors-empty span')?.textContent ?? null,
    count: document.querySelector('.visitors-card .visitor-count')?.textContent.trim() ?? null,
  })

  test.each([{ width: 980, height: 640 }, { width: 1440, height: 900 }])('at $width × $height', async (size) => {
    const seed = signedInWithFolders({ listings: { [`${PHOTOS.id}|`]: FOUR_ITEMS } })
    const { page, errors } = await harness.openDesktop({ ...seed, holds: ['get_lan_host'] }, { viewport: size })
    await page.locator('.local-panel').waitFor()
    expect(await page.evaluate(whatIsTold)).toEqual({
      status: '正在连接', greenDot: false, panel: '正在读取目录', visitors: '正在读取已授权设备…', count: null,
    })
    await keepScreenshot(page, `first-frame-${size.width}x${size.height}`)

    await page.evaluate(() => window.__fakeNative.release('get_lan_host'))
    await expect.poll(() => page.evaluate(whatIsTold)).toEqual({
      status: '服务运行中', greenDot: true, panel: null, visitors: '暂无已授权设备', count: '0 台',
    })
    expect(await page.locator('.entry-card').count()).toBe(FOUR_ITEMS.length)
    expect(errors).toEqual([])
  })
})

describe('the toast', () => {
  // A failure must not read as a success at a glance: its mark is its own, not a red tick.
  test.each([
    { what: 'a success carries the green tick', failures: {}, text: '设备码已复制', mark: 'success-icon', colour: 'rgb(16, 185, 129)' },
    { what: 'a failure carries the red error mark', failures: { copy_text_to_clipboard: 'no clipboard' }, text: '复制失败', mark: 'error-icon', colour: 'rgb(239, 68, 68)', screenshot: 'error-toast' },
  ])('$what', async ({ failures, text, mark, colour, screenshot }) => {
    const { page } = await openAt(OPENING, { ...seedWithLog(), failures })
    await page.locator('.copy-code').click()
    const toast = page.locator('.toast.show')
    await expect.poll(() => toast.textContent()).toContain(text)
    expect(await toast.locator('svg').count()).toBe(1)
    // The one mark shown, whichever it is: a wrong mark is named, not waited for.
    const shownMark = await toast.locator('svg').evaluate((icon) => ({ mark: icon.getAttribute('class'), colour: getComputedStyle(icon).color }))
    expect(shownMark).toEqual({ mark, colour })
    if (screenshot) await keepScreenshotsAtBothSizes(page, screenshot)
  })
})

describe('the visual design at the window sizes', () => {
  test.each([
    ['the opening size', OPENING, { ops: 286, header: 66, minTile: 108, hidden: false }],
    ['1000 px wide', NARROW, { ops: 264, header: 66, minTile: 108, hidden: true }],
    ['650 px high', LOW, { ops: 286, header: 60, minTile: 102, hidden: false }],
  ])('%s', async (_what, viewport, expected) => {
    const { page } = await openAt(viewport)
    expect((await box(page, '.ops-panel')).width).toBe(expected.ops)
    expect((await box(page, '.status-strip')).height).toBe(expected.header)
    const tiles = await page.locator('.file-card').evaluateAll((cards) => cards.map((c) => c.getBoundingClientRect().width))
    expect(Math.min(...tiles)).toBeGreaterThanOrEqual(expected.minTile)
    for (const selector of ['.brand-version', '.status-uptime', '.workspace-hint']) {
      expect(await shown(page, selector), selector).toBe(!expected.hidden)
    }
    const { height } = await box(page, '.app')
    expect(height).toBe(viewport.height)
  })

  test('a toast stays behind the transfer overlay, and the cancel confirmation shows above it', async () => {
    const { page } = await openAt(OPENING)
    await harness.cloud.desktop.request({
      type: 'lan.transfer.request', token: 'abcdefghijklmnop-9', direction: 'download',
      rootId: PHOTOS.id, path: 'a.jpg', fileName: 'a.jpg', transferId: 'lan-9', totalSize: 100,
    })
    await page.locator('.desktop-transfer-mask').waitFor()
    const topAt = (selector) => page.locator(selector).evaluate((element) => {
      const rect = element.getBoundingClientRect()
      return document.elementFromPoint(rect.x + rect.width / 2, rect.y + rect.height / 2)?.closest('.desktop-transfer-mask, .toast, .confirm-modal-mask')?.className
    })
    await page.locator('.desktop-transfer-cancel').click()
    await expect.poll(() => topAt('.confirm-modal-box')).toContain('confirm-modal-mask')
    await page.locator('.modal-cancel').click()
    await page.locator('.copy-code').evaluate((button) => button.click())
    await page.locator('.toast.show').waitFor()
    // Once the confirmation has faded out, the overlay is what covers the toast.
    await expect.poll(() => topAt('.toast')).toBe('desktop-transfer-mask')
  })

  test.each([
    ['1120x760', OPENING],
    ['1000x760', NARROW],
    ['1120x650', LOW],
  ])('screenshot at %s with a card, a visitor and the log drawer open', async (name, viewport) => {
    harness.cloud.visitors.seedVisitors([
      { deviceId: 'phone:3a9f51', deviceName: '小王的 iPhone', online: true },
      { deviceId: 'desktop:77c2e0', deviceName: '办公室主机', online: false, deviceType: 'desktop' },
    ])
    const { page } = await openAt(viewport)
    harness.cloud.visitors.pushBindRequest({ clientId: 'phone:5d20c7', clientName: '妈妈的手机' })
    await page.locator('.pending-card').waitFor()
    await expect.poll(() => page.locator('.visitor-row').count()).toBe(2)
    await page.locator('.log-toggle').click()
    await keepScreenshot(page, `browser-home-${name}`)
  })
})
