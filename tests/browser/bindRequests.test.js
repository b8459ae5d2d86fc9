// Devices asking to be bound, and the visitors that the test cloud keeps: cards pushed by the
// cloud, allowing with a choice of folders, refusing, answers while offline, revoking and
// per-folder grants, against the fake native side.
import { describe, expect, test } from 'vitest'
import { keepScreenshot, useHarness, wheelUntilRest } from './harness.js'
import { DEVICE_ID, DOCS, PHOTOS, signedInWithFolders } from './desktop_seed.js'

const MUSIC = { id: '/home/u/music', name: 'music', path: '/home/u/music' }
const harness = useHarness()
const openOnline = (seed = signedInWithFolders({ roots: [PHOTOS, DOCS, MUSIC] })) =>
  harness.openDesktop(seed, { onlineAs: DEVICE_ID })

const toastText = (page) => page.locator('.toast.show').textContent()
const cardTitles = (page) => page.locator('.pending-title').allTextContents()
const visitorNames = (page) => page.locator('.visitor-name').allTextContents()

async function pushedCard(page, request) {
  const pushed = harness.cloud.visitors.pushBindRequest(request)
  await expect.poll(() => cardTitles(page)).toContain(`${request.clientName} 请求连接这台电脑`)
  return pushed
}

describe('bind requests', () => {
  test('a pushed request shows a card whose name is text, not mark-up', async () => {
    const { page } = await openOnline()
    await pushedCard(page, { clientId: 'phone:1', clientName: '<img src=x onerror="window.hacked=1">小米' })
    expect(await page.locator('.pending-meta').textContent()).toBe('手机设备 · phone:1 · 需要你确认授权')
    expect(await page.locator('.pending-card img').count()).toBe(0)
    expect(await page.evaluate(() => window.hacked)).toBeUndefined()
  })

  test('allowing 2 of 3 folders sends exactly those ids, and the visitor is listed', async () => {
    const { page } = await openOnline()
    const { requestId } = await pushedCard(page, { clientId: 'phone:2', clientName: '妈妈的手机' })
    await page.locator('.pending-allow').click()
    expect(await page.locator('.allow-bind-dialog .modal-title').textContent()).toBe('选择「妈妈的手机」可访问的目录')
    expect(await page.locator('.picker-count').textContent()).toBe('已选 3 / 3')
    await page.locator('.picker-item', { hasText: 'docs' }).click()
    expect(await page.locator('.picker-count').textContent()).toBe('已选 2 / 3')
    await page.locator('.allow-bind-confirm').click()
    await expect.poll(() => harness.cloud.visitors.responses).toEqual([
      { type: 'bind.response', requestId, clientId: 'phone:2', accepted: true, rootIds: [PHOTOS.id, MUSIC.id] },
    ])
    expect(await toastText(page)).toBe('已允许「妈妈的手机」访问本机（限 2 个目录）')
    expect(await page.locator('.pending-card').count()).toBe(0)
    // The 2 s poll brings the cloud's record: online now.
    await expect.poll(() => page.locator('.visitor-row:not(.offline) .visitor-name').allTextContents(), { timeout: 5000 }).toEqual(['妈妈的手机'])
    expect(await page.locator('.visitor-count').textContent()).toContain('1 台')
  })

  test('nothing ticked cannot be confirmed; "全选" ticks every folder again', async () => {
    const { page } = await openOnline()
    await pushedCard(page, { clientId: 'phone:3', clientName: '平板' })
    await page.locator('.pending-allow').click()
    for (const name of ['photos', 'docs', 'music']) await page.locator('.picker-item', { hasText: name }).click()
    expect(await page.locator('.allow-bind-confirm').isDisabled()).toBe(true)
    await page.locator('.picker-select-all').click()
    await page.locator('.allow-bind-confirm').click()
    await expect.poll(() => harness.cloud.visitors.responses.map((r) => r.rootIds)).toEqual([[]])
  })

  test('refusing asks first; cancelled, the card stays', async () => {
    const { page } = await openOnline()
    const { requestId } = await pushedCard(page, { clientId: 'desktop:9', clientName: '办公室电脑', clientType: 'desktop' })
    expect(await page.locator('.pending-meta').textContent()).toContain('电脑设备')
    await page.locator('.pending-reject').click()
    expect(await page.locator('.confirm-modal-message').textContent()).toBe('确定要拒绝「办公室电脑」的连接请求吗？该设备将无法访问本机。')
    await page.locator('.modal-cancel').click()
    expect(await page.locator('.pending-card').count()).toBe(1)
    await page.locator('.pending-reject').click()
    await page.locator('.modal-ok').click()
    await expect.poll(() => harness.cloud.visitors.responses).toEqual([
      { type: 'bind.response', requestId, clientId: 'desktop:9', accepted: false, rootIds: [] },
    ])
    expect(await toastText(page)).toBe('已拒绝「办公室电脑」访问本机')
  })

  test('an answer while the socket is down is not lost: the card stays and can be answered once online', async () => {
    const { page } = await openOnline()
    const { requestId } = await pushedCard(page, { clientId: 'phone:4', clientName: '旧手机' })
    // The cloud stays out of reach until the answer has been tried: the page's reconnect 3 s on
    // cannot end the outage before a loaded machine gets to the click.
    harness.cloud.desktop.refuseConnections()
    harness.cloud.desktop.drop()
    await expect.poll(() => page.locator('.status-title').textContent()).toBe('正在连接')
    await page.locator('.pending-allow').click()
    await page.locator('.allow-bind-confirm').click()
    expect(await toastText(page)).toBe('当前未连接到文件服务。')
    expect(await page.locator('.pending-card').count()).toBe(1)
    expect(await page.locator('.visitor-row').count()).toBe(0)
    harness.cloud.desktop.refuseConnections(false)
    await expect.poll(() => harness.cloud.desktop.isOnline(DEVICE_ID)).toBe(true)
    await page.locator('.pending-allow').click()
    await page.locator('.allow-bind-confirm').click()
    await expect.poll(() => harness.cloud.visitors.responses.map((r) => r.requestId)).toEqual([requestId])
  })
})

describe('visitors', () => {
  const seeded = [
    { deviceId: 'phone:a', deviceName: '甲', online: false, rootIds: [] },
    { deviceId: 'phone:b', deviceName: '乙', online: true, rootIds: [PHOTOS.id] },
    { deviceId: 'phone:c', deviceName: '丙', online: false, rootIds: [PHOTOS.id, DOCS.id] },
    { deviceId: 'desktop:d', deviceName: '丁', online: true, deviceType: 'desktop', rootIds: [] },
  ]

  async function withVisitors() {
    harness.cloud.visitors.seedVisitors(seeded)
    const opened = await openOnline()
    await expect.poll(() => visitorNames(opened.page)).toEqual(['乙', '丁', '甲', '丙'])
    return opened
  }

  async function openGrants(page, folderName) {
    await page.locator('.root-item', { hasText: folderName }).locator('.root-more').click()
    await page.locator('.root-menu button', { hasText: '授权管理' }).click()
  }

  test('the grants dialog lists the visitors in the service\'s order, ticked by their folders, and saves the changes', async () => {
    const { page } = await withVisitors()
    await openGrants(page, 'photos')
    expect(await page.locator('.root-grant-dialog .modal-title').textContent()).toBe('「photos」允许哪些设备访问')
    const rows = page.locator('.root-grant-dialog .picker-item')
    expect(await rows.locator('.picker-name').allTextContents()).toEqual(['甲', '乙', '丙', '丁'])
    expect(await rows.locator('input').evaluateAll((boxes) => boxes.map((b) => b.checked))).toEqual([true, true, true, true])
    await rows.filter({ hasText: '甲' }).click()
    await rows.filter({ hasText: '丙' }).click()
    await page.locator('.root-grant-save').click()
    await expect.poll(() => page.locator('.root-grant-dialog').count()).toBe(0)
    const sent = harness.cloud.visitors.requests.filter((m) => m.type === 'device.visitor.roots.request')
    expect(sent.map((m) => [m.visitorDeviceId, m.rootIds])).toEqual([['phone:a', [DOCS.id, MUSIC.id]], ['phone:c', [DOCS.id]]])
    expect(await toastText(page)).toBe('已更新「photos」的授权设备')
    await openGrants(page, 'photos')
    expect(await rows.locator('input').evaluateAll((boxes) => boxes.map((b) => b.checked))).toEqual([false, true, false, true])
  })

  test("a visitor's only folder stays: nothing is sent for it and the toast says how to remove it", async () => {
    const { page } = await withVisitors()
    await openGrants(page, 'photos')
    await page.locator('.root-grant-dialog .picker-item', { hasText: '乙' }).click()
    await page.locator('.root-grant-save').click()
    expect(await toastText(page)).toBe('「乙」至少要保留一个可访问的目录；要取消它的全部访问，请在「已授权访问设备」中点它那一行的「×」移除授权')
    expect(harness.cloud.visitors.requests.filter((m) => m.type === 'device.visitor.roots.request')).toEqual([])
    expect(await page.locator('.root-grant-dialog').count()).toBe(1)
  })

  test('a refused revoke puts the visitor back and says why', async () => {
    const { page } = await withVisitors()
    harness.cloud.visitors.fail('device.visitor.revoke.request', { message: '无权操作', times: 1 })
    // The row's "×" goes by the name that the advice above uses.
    await page.locator('.visitor-row', { hasText: '甲' }).getByRole('button', { name: '移除授权', exact: true }).click()
    expect(await page.locator('.confirm-modal-message').textContent()).toBe('确定要移除设备「甲」的访问授权吗？移除后它将无法访问本机。')
    await page.locator('.modal-ok').click()
    await expect.poll(() => toastText(page)).toBe('移除失败：无权操作')
    expect(await visitorNames(page)).toEqual(['乙', '丁', '甲', '丙'])
    await page.locator('.visitor-row', { hasText: '丁' }).locator('.kick-phone').click()
    expect(await page.locator('.confirm-modal-message').textContent()).toContain('移除电脑「丁」')
    await page.locator('.modal-ok').click()
    await expect.poll(() => visitorNames(page)).toEqual(['乙', '甲', '丙'])
    // The page drops the row before the cloud has the revoke.
    await expect.poll(() => harness.cloud.visitors.table.map((v) => v.deviceId)).toEqual(['phone:a', 'phone:b', 'phone:c'])
  })
})

describe('the cards beside the workspace', () => {
  // The card list, its cards and the tab body as laid out: every card's share that shows
  // inside the list's box, and the main area's own height.
  const layout = (page) => page.evaluate(() => {
    const box = (element) => element.getBoundingClientRect()
    const list = document.querySelector('.pending-cards')
    const main = document.querySelector('.main')
    const style = getComputedStyle(main)
    const inner = box(main).height - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom)
    const view = box(list)
    const cards = [...list.querySelectorAll('.pending-card')].map((card) => {
      const { top, bottom, height } = box(card)
      return { height: Math.round(height), shown: Math.round(Math.max(0, Math.min(bottom, view.bottom) - Math.max(top, view.top))) }
    })
    return { cards, mainHeight: inner, bodyHeight: box(document.querySelector('.workspace-body')).height, scrollTop: list.scrollTop }
  })
  // Cards either show whole or not at all.
  const wholeOrHidden = (cards) => cards.every((card) => card.shown === 0 || card.shown === card.height)

  test.each([
    ['the smallest window, 3 cards', 2, { width: 980, height: 640 }, 3],
    ['the smallest window, 5 cards', 2, { width: 980, height: 640 }, 5],
    ['the opening size, 3 cards', 3, { width: 1120, height: 760 }, 3],
    ['the opening size, 5 cards', 3, { width: 1120, height: 760 }, 5],
    ['a large window, 5 cards', 4, { width: 1440, height: 900 }, 5],
  ])('at %s: %i whole cards at once, the tab body at least half the height', async (what, shownAtOnce, viewport, pushed) => {
    const { page } = await harness.openDesktop(signedInWithFolders(), { viewport, onlineAs: DEVICE_ID })
    const names = ['妈妈的手机', '爸爸的手机', '办公室主机', '平板', '客厅电脑'].slice(0, pushed)
    for (const [i, clientName] of names.entries()) harness.cloud.visitors.pushBindRequest({ clientId: `phone:${i}`, clientName, clientType: i === 2 ? 'desktop' : 'mobile' })
    await expect.poll(() => cardTitles(page).then((titles) => titles.length)).toBe(pushed)

    const first = await layout(page)
    expect(first.cards.filter((card) => card.shown > 0)).toHaveLength(shownAtOnce)
    expect(wholeOrHidden(first.cards)).toBe(true)
    expect(first.bodyHeight).toBeGreaterThanOrEqual(first.mainHeight / 2)
    if (viewport.width === 980 && pushed === 3) await keepScreenshot(page, 'browser-request-cards-980x640')

    // The wheel moves the list by whole cards, down to the last one.
    for (let turn = 0; turn < pushed; turn++) {
      await wheelUntilRest(page, '.pending-cards', 40)
      expect(wholeOrHidden((await layout(page)).cards)).toBe(true)
    }
    const last = await layout(page)
    expect(last.cards.at(-1).shown).toBe(last.cards.at(-1).height)
  })
})
