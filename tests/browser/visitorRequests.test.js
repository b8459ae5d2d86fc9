// Visitors served through the test cloud from the page: folder listings in their wire shapes,
// the cloud told of every folder change, and the serving overlay of a LAN download with its
// stop button, against the fake native side.
import { describe, expect, test } from 'vitest'
import { keepScreenshot, nativeCalls, useHarness } from './harness.js'
import { DEVICE_ID, DOCS, PHOTOS, signedInWithFolders } from './desktop_seed.js'

const harness = useHarness()
const openOnline = () => harness.openDesktop(signedInWithFolders(), { onlineAs: DEVICE_ID })

const rootsChanged = () => harness.cloud.desktop.received.filter((m) => m.type === 'fs.roots.changed')

describe('visitors served through the cloud', () => {
  test('every change of the folder list is told to the cloud', async () => {
    const { page } = await openOnline()
    await page.evaluate(() => window.__fakeNative.queueDialogAnswer('/home/u/新资料'))
    await page.locator('.add-root-button').click()
    await expect.poll(() => rootsChanged().length).toBe(1)
    await page.locator('.root-item.active .root-more').click()
    await page.locator('.root-menu button', { hasText: '重命名' }).click()
    await page.locator('.rename-input').fill('工作资料')
    await page.locator('.rename-dialog button', { hasText: '保存' }).click()
    await expect.poll(() => rootsChanged().length).toBe(2)
    await page.locator('.remove-root').click()
    await page.locator('.modal-ok').click()
    await expect.poll(() => rootsChanged().length).toBe(3)
    expect(rootsChanged()).toEqual([{ type: 'fs.roots.changed' }, { type: 'fs.roots.changed' }, { type: 'fs.roots.changed' }])
  })

  test('folders and their entries go out in their wire shapes', async () => {
    await openOnline()
    const roots = await harness.cloud.desktop.request({ type: 'fs.roots.request' })
    expect(roots).toMatchObject({ type: 'fs.roots.response', roots: [{ id: PHOTOS.id, name: 'photos', pathHint: PHOTOS.path }, { id: DOCS.id, name: 'docs', pathHint: DOCS.path }] })
    const listing = await harness.cloud.desktop.request({ type: 'fs.list.request', rootId: PHOTOS.id, path: 'trip' })
    expect(listing.entries).toEqual([{ id: 'trip\\b.jpg', relativePath: 'trip\\b.jpg', name: 'b.jpg', kind: 'image', size: 2048, modifiedAt: '1700000000' }])
    const refused = await harness.cloud.desktop.request({ type: 'fs.list.request', rootId: '/nope' })
    expect(refused).toMatchObject({ type: 'device.error', message: '目录未授权。' })
  })

  test('a LAN download opens the serving overlay, follows its progress and closes when finished', async () => {
    const { page } = await openOnline()
    const ready = await harness.cloud.desktop.request({
      type: 'lan.transfer.request', token: 'abcdefghijklmnop-1', direction: 'download',
      rootId: PHOTOS.id, path: 'trip\\b.jpg', fileName: '', transferId: 'lan-1', totalSize: 4 * 1024 * 1024,
    })
    expect(ready).toMatchObject({ type: 'lan.transfer.ready', endpoint: 'http://192.168.1.20:40123/lan-transfer/abcdefghijklmnop-1', offset: 0 })
    const mask = page.locator('.desktop-transfer-mask')
    await expect.poll(() => mask.count()).toBe(1)
    expect(await page.locator('.desktop-transfer-name').textContent()).toBe('b.jpg')
    const [registration] = await nativeCalls(page, 'register_lan_transfer_token')
    await page.evaluate((channel) => window.__fakeNative.sendToChannel(channel, { savedBytes: 1048576, totalBytes: 4194304, percent: 25 }), registration.args.onProgress)
    await expect.poll(() => page.locator('.desktop-transfer-percent').textContent()).toBe('25%')
    expect(await page.locator('.desktop-transfer-bytes').textContent()).toBe('1.0 MB / 4.0 MB')
    await keepScreenshot(page, 'browser-serving-overlay')
    harness.cloud.desktop.send({ type: 'lan.transfer.finished', transferId: 'lan-1' })
    await expect.poll(() => mask.count()).toBe(0)
  })

  test('the stop button asks, cancels the transfer and closes the overlay', async () => {
    const { page } = await openOnline()
    await harness.cloud.desktop.request({
      type: 'lan.transfer.request', token: 'abcdefghijklmnop-2', direction: 'download',
      rootId: PHOTOS.id, path: 'a.jpg', fileName: 'a.jpg', transferId: 'lan-2', totalSize: 100,
    })
    await page.locator('.desktop-transfer-cancel').click()
    await expect.poll(() => page.locator('.confirm-modal-message').textContent())
      .toBe('确定要停止传输吗？当前传输会立即停止，已经保存的部分会保留，下次可以继续。')
    await page.locator('.modal-ok').click()
    await expect.poll(() => page.locator('.desktop-transfer-mask').count()).toBe(0)
    expect(await nativeCalls(page, 'cancel_active_transfer')).toHaveLength(1)
    await expect.poll(() => page.locator('.toast.show').textContent()).toContain('已停止传输')
  })
})
