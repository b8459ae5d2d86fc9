// The remote panel on the desktop route against the test cloud's other computers and the fake
// native side: the computer list, access requests, browsing, previews, ticked saves, drops.
import { describe, expect, test } from 'vitest'
import { keepScreenshot, keepScreenshotsAtBothSizes, nativeCalls, pageFramesPassed, pageGotAnswers, pageTimersReachedCloud, useHarness } from './harness.js'
import { DEVICE_ID, signedInWithFolders } from './desktop_seed.js'
import { solidPng } from './solid_png.js'

const harness = useHarness()

const device = (id, name, more = {}) => ({
  id, name, platform: 'windows', status: 'online', authorizationStatus: 'authorized', canHostFiles: true, lanHost: '192.168.1.30', ...more,
})
const entry = (name, kind = 'other', dir = '', size = 4096) => {
  const relativePath = dir ? `${dir}\\${name}` : name
  return { id: relativePath, name, kind, size, modifiedAt: '1700000000', relativePath }
}
const SHARE = { id: 'D:\\Share', name: 'Share', pathHint: '\\\\?\\D:\\Share' }
// A folder that a Windows computer names by its extended-length path.
const PHOTOS = { id: 'E:\\Photos', name: '\\\\?\\E:\\Photos', pathHint: 'E:\\Photos' }

// One computer of the account with two folders; images in Share, a nested folder in it.
function addHome({ lan } = {}) {
  const cloud = harness.cloud
  return cloud.remote.addComputer({
    device: device('desktop:home', '家里电脑'),
    roots: [SHARE, PHOTOS],
    listings: {
      [`${SHARE.id}|`]: [entry('a.jpg', 'image'), entry('b.png', 'image'), entry('notes.txt', 'document'), entry('trip', 'folder')],
      [`${SHARE.id}|trip`]: [entry('day1', 'folder', 'trip'), entry('c.jpg', 'image', 'trip')],
      [`${SHARE.id}|trip\\day1`]: [entry('d.mp4', 'video', 'trip\\day1')],
      [`${PHOTOS.id}|`]: [entry('report.pdf', 'document')],
    },
    lan,
  })
}

// Previews served by the test cloud's relay as LAN addresses would be, one colour per name.
function servedPreviews() {
  const colours = { 'a.jpg': [59, 130, 246], 'b.png': [16, 185, 129], 'trip\\c.jpg': [245, 158, 11] }
  return {
    plan: async ({ path }) => {
      const id = `preview-${encodeURIComponent(path)}`
      return harness.cloud.origin + harness.cloud.relay.sourcePath(id, solidPng(64, 64, colours[path] ?? [148, 163, 184]))
    },
    uploadTicket: async () => null,
  }
}

// The desktop route with the tab "远程共享目录" open.
async function openRemote(seed = signedInWithFolders()) {
  const opened = await harness.openDesktop(seed)
  await opened.page.locator('.workspace-tab.tab-remote').click()
  await opened.page.locator('.remote-box').waitFor()
  return opened
}

const tabNames = (page) => page.locator('.remote-device-tab .tab-name').allTextContents()
const tileNames = (page) => page.locator('.remote-box .file-card .file-name').allTextContents()
const crumbs = (page) => page.locator('.remote-box .crumb').allTextContents()
const toastText = (page) => page.locator('.toast.show').textContent()

async function dropOn(page, selector, paths) {
  const box = await page.locator(selector).boundingBox()
  const position = { x: box.x + box.width / 2, y: box.y + box.height / 2 }
  await page.evaluate(([at, dropped]) => {
    window.__PALOMIR__.__event('palomir://drag-enter', { paths: dropped, position: at })
  }, [position, paths])
  const overlay = await page.locator('.remote-box .native-file-drop-overlay').count()
  await page.evaluate(([at, dropped]) => {
    window.__PALOMIR__.__event('palomir://drag-drop', { paths: dropped, position: at })
  }, [position, paths])
  return overlay
}

describe('the computer list', () => {
  test('no computer: the empty line; then groups, the selected name, initials, off-line computers', async () => {
    const { page, errors } = await openRemote()
    await expect.poll(() => page.locator('.remote-device-empty').textContent()).toBe('当前没有可访问的在线电脑')
    await expect.poll(() => page.locator('.files-empty strong').textContent()).toBe('请选择远程目录')

    addHome({ lan: servedPreviews() })
    harness.cloud.remote.addComputer({ device: device('desktop:laptop', '', { status: 'connecting', authorizationStatus: 'pending' }) })
    harness.cloud.remote.addComputer({ device: device(DEVICE_ID, '本机') })
    harness.cloud.remote.addComputer({ device: device('desktop:nas', 'NAS', { canHostFiles: false }) })
    harness.cloud.remote.addComputer({ device: device('desktop:wang', '老王的电脑', { lanHost: '10.1.1.2' }), owner: 'authorized' })
    harness.cloud.remote.addComputer({ device: device('desktop:li', '李工', { authorizationStatus: 'pending' }), owner: 'authorized' })
    await page.locator('.inline-actions button', { hasText: '刷新电脑' }).click()
    await expect.poll(() => tabNames(page)).toEqual(['家里电脑', '?', '老', '李'])
    expect(await page.locator('.remote-device-group').allTextContents()).toEqual(['已授权设备'])
    const laptop = page.locator('.remote-device-tab').nth(1)
    expect(await laptop.getAttribute('class')).toContain('off')
    expect(await laptop.getAttribute('title')).toBe('windows · 连接中 · 待确认')
    expect(await page.locator('.remote-device-tab.active').getAttribute('title')).toBe('家里电脑 · windows · 在线 · 已授权')
    await expect.poll(() => page.locator('.remote-box .root-item .root-path').allTextContents()).toEqual(['D:\\Share', 'E:\\Photos'])
    expect(await page.locator('.remote-box .root-item .root-label').allTextContents()).toEqual(['Share', 'E:\\Photos'])
    expect(await page.locator('.remote-box .root-item').first().getAttribute('title')).toBe('D:\\Share')
    await expect.poll(() => tileNames(page)).toEqual(['trip', 'a.jpg', 'b.png', 'notes.txt'])
    await expect.poll(() => page.locator('.remote-box .file-icon.thumbnail img').count()).toBe(2)
    await keepScreenshot(page, 'browser-remote-computers')
    expect(errors).toEqual([])
  })
})

describe('asking for access', () => {
  test('a pending computer: request card, one request however often clicked; then a device code', async () => {
    harness.cloud.remote.addComputer({ device: device('desktop:wang', '老王的电脑', { authorizationStatus: 'none' }), deviceCode: 'AB12CD34' })
    // The request waits for the test: the button is seen while it is on its way.
    harness.cloud.remote.hold('bind')
    const { page } = await openRemote()
    await expect.poll(() => page.locator('.remote-empty-card strong').textContent()).toBe('老王的电脑')
    expect(await page.locator('.files-empty strong').textContent()).toBe('等待授权')
    const button = page.locator('.remote-empty-card button')
    await button.click()
    await expect.poll(() => button.textContent()).toContain('申请中...')
    expect(await button.isDisabled()).toBe(true)
    await button.dispatchEvent('click')
    await expect.poll(() => harness.cloud.requests('POST', '/api/palomir/devices/desktop%3Awang/bind-requests').length).toBe(1)
    // The second click's request, had it been sent, has had time to reach the cloud.
    await pageTimersReachedCloud(page, 0)
    expect(harness.cloud.remote.release('bind')).toBe(1)
    await expect.poll(() => toastText(page)).toBe('已向「老王的电脑」发起授权申请')
    expect(harness.cloud.remote.bindRequests).toEqual([
      { deviceId: 'desktop:wang', clientId: 'desktop:1700000000123456789', clientName: '书房电脑', clientType: 'desktop' },
    ])
    await expect.poll(() => button.textContent()).toContain('申请授权')

    await page.locator('.inline-actions button', { hasText: '设备码连接' }).click()
    const field = page.locator('.device-code-input')
    await field.pressSequentially(' ab12cd34 ')
    await expect.poll(() => field.inputValue()).toBe('AB12CD34')
    await page.locator('.device-code-submit').click()
    await expect.poll(() => harness.cloud.remote.deviceCodeRequests.map((r) => r.deviceCode)).toEqual(['AB12CD34'])
    await expect.poll(() => page.locator('.device-code-modal').count()).toBe(0)
    await page.locator('.inline-actions button', { hasText: '设备码连接' }).click()
    expect(await field.inputValue()).toBe('')
    await page.locator('.device-code-submit').click()
    await expect.poll(() => page.locator('.toast.show.error').textContent()).toBe('请输入设备码')
  })

  test('a computer asked for by device code takes the place of the one shown, its folders and files included', async () => {
    addHome()
    harness.cloud.remote.addComputer({ device: device('desktop:wang', '老王的电脑', { authorizationStatus: 'pending' }), owner: 'authorized', deviceCode: 'WANG0001' })
    const { page } = await openRemote()
    await expect.poll(() => tileNames(page)).toEqual(['trip', 'a.jpg', 'b.png', 'notes.txt'])
    await page.locator('.inline-actions button', { hasText: '设备码连接' }).click()
    await page.locator('.device-code-input').fill('wang0001')
    await page.locator('.device-code-submit').click()
    await expect.poll(() => page.locator('.remote-device-tab.active .tab-name').textContent()).toBe('老王的电脑')
    expect(await page.locator('.remote-box .root-item').count()).toBe(0)
    expect(await page.locator('.files-empty strong').textContent()).toBe('等待授权')
    expect(await crumbs(page)).toEqual(['老王的电脑', '根目录'])
    expect(await page.locator('.inline-actions button', { hasText: '传送文件' }).isDisabled()).toBe(true)
  })
})

describe('browsing', () => {
  test('every choice of the remote tab reads the folders again, the tab already shown included', async () => {
    addHome()
    const { page } = await openRemote()
    const rootReads = () => harness.cloud.requests('GET', '/api/palomir/devices/desktop%3Ahome/roots').length
    await expect.poll(() => tileNames(page)).toEqual(['trip', 'a.jpg', 'b.png', 'notes.txt'])
    // Start-up reads them once, and so does opening the tab.
    await expect.poll(rootReads).toBe(2)
    await page.locator('.workspace-tab.tab-remote').click()
    await expect.poll(rootReads).toBe(3)
    await page.locator('.workspace-tab.tab-local').click()
    await page.locator('.workspace-tab.tab-remote').click()
    await expect.poll(rootReads).toBe(4)
    // A read more, had one been sent, has had time to reach the cloud.
    await pageTimersReachedCloud(page, 0)
    expect(rootReads()).toBe(4)
  })

  test('folders, breadcrumbs and the parent button', async () => {
    addHome()
    const { page } = await openRemote()
    await expect.poll(() => crumbs(page)).toEqual(['Share', '根目录'])
    await page.locator('.remote-box .file-card', { hasText: 'trip' }).locator('.file-open').click()
    await expect.poll(() => tileNames(page)).toEqual(['day1', 'c.jpg'])
    await page.locator('.remote-box .file-card', { hasText: 'day1' }).locator('.file-open').click()
    await expect.poll(() => crumbs(page)).toEqual(['Share', 'trip', 'day1'])
    await page.locator('.remote-box .crumb').nth(1).click()
    await expect.poll(() => crumbs(page)).toEqual(['Share', 'trip'])
    await page.locator('.remote-box .back-btn').click()
    await expect.poll(() => crumbs(page)).toEqual(['Share', '根目录'])
    expect(await page.locator('.remote-box .back-btn').isDisabled()).toBe(true)
    await page.locator('.remote-box .root-item', { hasText: 'Photos' }).click()
    await expect.poll(() => tileNames(page)).toEqual(['report.pdf'])
    expect(await crumbs(page)).toEqual(['E:\\Photos', '根目录'])
    const paths = harness.cloud.requests('GET', '/api/palomir/devices/desktop%3Ahome/files').map((r) => r.query.path ?? '')
    // Start-up lists the top level, and so does opening the tab.
    expect(paths).toEqual(['', '', 'trip', 'trip\\day1', 'trip', '', ''])
  })

  test('previews that answer after a switch to another folder are dropped', async () => {
    addHome({ lan: servedPreviews() })
    // The plans answer when the test lets them: the earlier runs' once another folder shows.
    harness.cloud.remote.hold('plan')
    const { page } = await openRemote()
    const thumbnails = () => page.locator('.remote-box .file-icon.thumbnail').count()
    await expect.poll(() => tileNames(page)).toEqual(['trip', 'a.jpg', 'b.png', 'notes.txt'])
    const planRequests = () => harness.cloud.requests('POST', '/api/palomir/devices/desktop%3Ahome/lan-transfer-plan').length
    // Once for the listing shown when the tab opens, once for the listing the opening reads.
    await expect.poll(planRequests).toBe(4)
    await page.locator('.remote-box .root-item', { hasText: 'Photos' }).click()
    await expect.poll(() => tileNames(page)).toEqual(['report.pdf'])
    // The earlier runs' answers come while Photos is shown: dropped.
    expect(harness.cloud.remote.release('plan')).toBe(4)
    await pageGotAnswers(page, '/lan-transfer-plan', 4)
    expect(await thumbnails()).toBe(0)
    await page.locator('.remote-box .root-item', { hasText: 'Share' }).click()
    await expect.poll(() => tileNames(page)).toEqual(['trip', 'a.jpg', 'b.png', 'notes.txt'])
    await expect.poll(planRequests).toBe(6)
    expect(await thumbnails()).toBe(0)
    // The last run's answers land.
    expect(harness.cloud.remote.release('plan')).toBe(2)
    await expect.poll(() => page.locator('.remote-box .file-icon.thumbnail img').count()).toBe(2)
    await page.locator('.remote-box .root-item', { hasText: 'Photos' }).click()
    await expect.poll(() => tileNames(page)).toEqual(['report.pdf'])
    expect(await thumbnails()).toBe(0)
    expect(harness.cloud.remote.release('plan')).toBe(0)
  })
})

describe('saving and sending', () => {
  test('three ticked entries: 保存到本地 (3), a folder tree joined with "/", the overlay while saving', async () => {
    addHome()
    const seed = signedInWithFolders()
    // The saves wait until the overlay has been seen and kept.
    seed.holds = ['save_url_to_path_with_progress']
    const { page } = await openRemote(seed)
    await expect.poll(() => tileNames(page)).toEqual(['trip', 'a.jpg', 'b.png', 'notes.txt'])
    for (const name of ['trip', 'a.jpg', 'notes.txt']) {
      await page.locator('.remote-box .file-card', { hasText: name }).locator('.file-select input').check()
    }
    const save = page.locator('.remote-save-button')
    await expect.poll(() => save.textContent()).toBe('保存到本地 (3)')
    expect(await page.locator('.files-tools .mini-btn', { hasText: '取消选择' }).count()).toBe(1)
    await page.evaluate(() => window.__fakeNative.queueDialogAnswer('/home/u/下载'))
    await save.click()
    await expect.poll(() => page.locator('.desktop-transfer-mask').count()).toBe(1)
    await expect.poll(async () => (await nativeCalls(page, 'save_url_to_path_with_progress')).length).toBe(1)
    const [first] = await nativeCalls(page, 'save_url_to_path_with_progress')
    await page.evaluate((channel) => {
      window.__fakeNative.sendToChannel(channel, { savedBytes: 1536, totalBytes: 4096, percent: 37.5 })
    }, first.args.onProgress)
    await page.waitForTimeout(400) // the bar's width eases in
    await keepScreenshot(page, 'browser-remote-save-overlay')
    await page.evaluate(() => window.__fakeNative.release('save_url_to_path_with_progress'))
    await expect.poll(() => toastText(page)).toBe('已保存 4 个项目到 /home/u/下载')
    const saves = await nativeCalls(page, 'save_url_to_path_with_progress')
    expect(saves.map((c) => c.args.targetPath)).toEqual([
      '/home/u/下载/trip/day1/d.mp4', '/home/u/下载/trip/c.jpg', '/home/u/下载/a.jpg', '/home/u/下载/notes.txt',
    ])
    // Same LAN: each file is planned first; the placeholder LAN address answers the save.
    expect(harness.cloud.remote.plans.filter((p) => p.fileSize !== undefined).map((p) => p.path)).toEqual([
      'trip\\day1\\d.mp4', 'trip\\c.jpg', 'a.jpg', 'notes.txt',
    ])
    expect([...harness.cloud.remote.reservations.values()].map((r) => r.state)).toEqual(['completed', 'completed', 'completed', 'completed'])
    expect(await page.locator('.desktop-transfer-mask').count()).toBe(0)
  })

  test('an upload after a save: its own title, arrow, name and figures from its channel, and 取消上传', async () => {
    addHome()
    const seed = signedInWithFolders()
    const GB = 1024 ** 3
    seed.localFileSize = 6 * GB
    // The save and the upload each wait until the test has seen them.
    seed.holds = ['save_url_to_path_with_progress', 'upload_local_file_to_url']
    const { page } = await openRemote(seed)
    await expect.poll(() => tileNames(page)).toEqual(['trip', 'a.jpg', 'b.png', 'notes.txt'])
    await page.locator('.remote-box .file-card', { hasText: 'notes.txt' }).locator('.file-select input').check()
    await page.evaluate(() => window.__fakeNative.queueDialogAnswer('/home/u/下载'))
    await page.locator('.remote-save-button').click()
    await expect.poll(async () => (await nativeCalls(page, 'save_url_to_path_with_progress')).length).toBe(1)
    const [saved] = await nativeCalls(page, 'save_url_to_path_with_progress')
    await page.evaluate((channel) => window.__fakeNative.sendToChannel(channel, { savedBytes: 2048, totalBytes: 4096, percent: 50 }), saved.args.onProgress)
    await expect.poll(() => page.locator('.desktop-transfer-bytes').textContent()).toBe('2 KB / 4 KB')
    await page.evaluate(() => window.__fakeNative.release('save_url_to_path_with_progress'))
    await expect.poll(() => page.locator('.desktop-transfer-mask').count()).toBe(0)

    await dropOn(page, '.remote-box .files-grid', ['/home/u/视频/holiday.mkv'])
    const overlay = () => page.evaluate(() => {
      const text = (selector) => document.querySelector(`.desktop-transfer-mask ${selector}`)?.textContent.trim()
      return [text('.desktop-transfer-title'), text('.desktop-transfer-name'), text('.desktop-transfer-bytes'), text('.desktop-transfer-percent'), text('.desktop-transfer-cancel')]
    })
    // Nothing of the save is left: the upload's own name from 0 of its size.
    await expect.poll(overlay).toEqual(['正在上传文件', 'holiday.mkv', '0 B / 6.00 GB', '0%', '取消上传'])
    const arrow = await page.locator('.desktop-transfer-icon path').evaluateAll((paths) => paths.map((p) => p.getAttribute('d')))
    expect(arrow).toEqual(['M14 18V4', 'M8 10l6-6 6 6', 'M5 23h18'])
    expect(await page.locator('.desktop-transfer-meta span').first().textContent()).toBe('上传进度')

    await expect.poll(async () => (await nativeCalls(page, 'upload_local_file_to_url')).length).toBe(1)
    const [sent] = await nativeCalls(page, 'upload_local_file_to_url')
    const record = (bytes) => page.evaluate(([channel, savedBytes]) => window.__fakeNative.sendToChannel(channel, {
      savedBytes, totalBytes: 6 * 1024 ** 3, percent: Math.floor((savedBytes * 100) / (6 * 1024 ** 3)),
    }), [sent.args.onProgress, bytes])
    await record(GB)
    await page.waitForTimeout(300) // two records far enough apart give a rate
    await record(1.5 * GB)
    await expect.poll(overlay).toEqual(['正在上传文件', 'holiday.mkv', '1.50 GB / 6.00 GB', '25%', '取消上传'])
    expect(await page.locator('.desktop-transfer-rate').textContent()).toMatch(/^上传速率 [\d.]+ (KB|MB|GB)\/秒$/)
    await page.waitForTimeout(400) // the bar's width eases in
    await keepScreenshotsAtBothSizes(page, 'browser-remote-upload-overlay')

    // The stop asks as an upload and stops the send by the name the upload gave it.
    await page.locator('.desktop-transfer-cancel').click()
    await expect.poll(() => page.locator('.confirm-modal-mask.show .modal-ok').textContent()).toBe('确认取消上传')
    await page.locator('.confirm-modal-mask.show .modal-ok').click()
    await expect.poll(async () => (await nativeCalls(page, 'cancel_active_transfer')).map((c) => c.args)).toEqual([{ transfer: sent.args.transfer }])
    expect(sent.args.transfer).toMatch(/^[0-9a-f-]{36}$/)
    await page.evaluate(() => window.__fakeNative.release('upload_local_file_to_url'))
    await expect.poll(() => page.locator('.desktop-transfer-mask').count()).toBe(0)
    expect(await page.evaluate(() => window.__fakeNative.openChannels())).toEqual([])
  })

  test('drops upload only onto an authorised computer with a folder, and never while saving', async () => {
    addHome()
    harness.cloud.remote.addComputer({ device: device('desktop:wang', '老王的电脑', { authorizationStatus: 'pending' }) })
    const seed = signedInWithFolders()
    // The upload lasts until the test ends it: the second drop comes while it runs.
    seed.holds = ['upload_local_file_to_url']
    const { page } = await openRemote(seed)
    await expect.poll(() => tileNames(page)).toEqual(['trip', 'a.jpg', 'b.png', 'notes.txt'])
    expect(await dropOn(page, '.remote-box .files-grid', ['/tmp/x.bin', ' /tmp/x.bin', '/tmp/y.bin'])).toBe(1)
    await expect.poll(() => page.locator('.desktop-transfer-mask').count()).toBe(1)
    await dropOn(page, '.remote-box .files-grid', ['/tmp/while-saving.bin'])
    await page.evaluate(() => window.__fakeNative.release('upload_local_file_to_url'))
    await expect.poll(async () => (await nativeCalls(page, 'upload_local_file_to_url')).length).toBe(2)
    await expect.poll(() => page.locator('.desktop-transfer-mask').count()).toBe(0)
    const described = (await nativeCalls(page, 'describe_local_path')).map((c) => c.args.path)
    expect(described).toEqual(['/tmp/x.bin', '/tmp/y.bin'])

    await page.locator('.remote-device-tab', { hasText: '老' }).click()
    await expect.poll(() => page.locator('.files-empty strong').textContent()).toBe('等待授权')
    expect(await dropOn(page, '.remote-box .files-grid', ['/tmp/z.bin'])).toBe(0)
    await pageFramesPassed(page)
    expect((await nativeCalls(page, 'describe_local_path')).length).toBe(2)
  })
})
