// What the toast says about itself and where it stands: a notice of work under way, an
// instruction or a choice called off is neither a success nor an error, a failure carries its
// own mark and says in the user's words what happened and what to do (the access log keeps the
// native text), and on the home page a toast covers no control, never leaves the window and
// never reaches the tab bar at the window's smallest and at a large size, with or without the
// header's update mark: a long path is shortened in its middle, the log keeps it whole.
import { describe, expect, test } from 'vitest'
import { keepScreenshot, nativeCalls, pageFramesPassed, useHarness } from './harness.js'
import { signedInWithFolders } from './desktop_seed.js'

const harness = useHarness()
const SIZES = [{ width: 980, height: 640 }, { width: 1440, height: 900 }]
const SHARE = { id: 'D:\\Share', name: 'Share', pathHint: 'D:\\Share' }
const SAVE_REFUSED = '创建临时文件失败：Permission denied (os error 13)'
const SAVE_REFUSED_TOLD = '没有权限写入文件夹「/usr/share」，请选择其它文件夹。'
const UPDATE = { version: '1.2.0', path: '/tmp/palomir-update/palomir_1.2.0_amd64.deb' }

function addHome() {
  harness.cloud.remote.addComputer({
    device: {
      id: 'desktop:home', name: '家里电脑', platform: 'linux', status: 'online', authorizationStatus: 'authorized',
      canHostFiles: true, lanHost: '192.168.1.30',
    },
    roots: [SHARE],
    listings: { [`${SHARE.id}|`]: [{ id: 'notes.txt', name: 'notes.txt', kind: 'document', size: 4096, modifiedAt: '1700000000', relativePath: 'notes.txt' }] },
  })
}

// The visible controls that the shown toast's box overlaps, by their class and text.
function controlsUnderToast() {
  const toast = document.querySelector('.toast.show').getBoundingClientRect()
  const controls = 'button, input, select, textarea, a[href], [role="button"], [tabindex]:not([tabindex="-1"]), .file-card'
  return [...document.querySelectorAll(controls)]
    .filter((element) => !element.closest('.toast'))
    .filter((element) => {
      const box = element.getBoundingClientRect()
      if (box.width === 0 || box.height === 0 || getComputedStyle(element).visibility === 'hidden') return false
      return box.left < toast.right && toast.left < box.right && box.top < toast.bottom && toast.top < box.bottom
    })
    .map((element) => `${element.className} "${element.textContent.trim().slice(0, 20)}"`)
}

const toastLook = (page) => page.locator('.toast.show').evaluate((toast) => ({
  error: toast.classList.contains('error'),
  tick: toast.querySelector('.success-icon') !== null,
  neutral: toast.classList.contains('info') && toast.querySelector('.info-icon') !== null,
  text: toast.textContent.trim(),
}))
// The access log's newest entries as the log bar shows them, "action：detail".
const latestLogs = (page) => page.locator('.log-preview-item .log-text').allTextContents()

// Where the shown toast stands against the window and the tab bar, and whether its text box
// shows all it holds.
function toastPlace() {
  const toast = document.querySelector('.toast.show').getBoundingClientRect()
  const tabs = document.querySelector('.workspace-tabs').getBoundingClientRect()
  const text = document.querySelector('.toast.show > span')
  return {
    inWindow: toast.top >= 0 && toast.left >= 0 && toast.right <= innerWidth && toast.bottom <= innerHeight,
    aboveTabs: toast.bottom <= tabs.top,
    wholeTextShown: text.scrollHeight <= text.clientHeight + 1,
  }
}

// The shown toast once its slide has ended, measured in that same turn: a success toast goes
// after 3 s, which a loaded machine can spend between separate looks from the test.
function settledToast(page) {
  return page.evaluate(`(async () => {
    const toastPlace = ${toastPlace}
    const controlsUnderToast = ${controlsUnderToast}
    const toast = document.querySelector('.toast.show')
    if (!toast) return { gone: 'no toast was shown to measure' }
    await Promise.all(toast.getAnimations({ subtree: true }).map((slide) => slide.finished.catch(() => {})))
    if (!toast.classList.contains('show')) return { gone: 'the toast went before its slide ended' }
    return { text: toast.textContent.trim(), place: toastPlace(), controls: controlsUnderToast() }
  })()`)
}

async function openWithHome(size, extra = {}, mark = false) {
  addHome()
  const seed = { ...signedInWithFolders(), ...extra }
  if (mark) seed.linuxUpdate = UPDATE
  const opened = await harness.openDesktop(seed, { viewport: size })
  if (mark) {
    await opened.page.locator('.sudo-card .sudo-later').click()
    await opened.page.locator('.status-update-btn').waitFor()
  } else {
    await expect.poll(() => nativeCalls(opened.page, 'linux_update_prepare')).toHaveLength(1)
  }
  await opened.page.locator('.workspace-tab.tab-remote').click()
  await opened.page.locator('.remote-box .file-card', { hasText: 'notes.txt' }).waitFor()
  return opened
}

async function saveNotesInto(page, folder) {
  await page.locator('.remote-box .file-card', { hasText: 'notes.txt' }).locator('.file-select input').check()
  await page.evaluate((path) => window.__fakeNative.queueDialogAnswer(path), folder)
  await page.locator('.remote-save-button').click()
}

describe('toasts on the home page', () => {
  test.each(SIZES.flatMap((size) => [{ size, mark: false }, { size, mark: true }]))(
    'at $size.width × $size.height (update mark shown: $mark) a failed save\'s toast covers no control',
    async ({ size, mark }) => {
      const { page, errors } = await openWithHome(size, { failures: { save_url_to_path_with_progress: SAVE_REFUSED } }, mark)
      await saveNotesInto(page, '/usr/share')
      await expect.poll(async () => (await toastLook(page)).error).toBe(true)
      expect(await toastLook(page)).toMatchObject({ tick: false, text: SAVE_REFUSED_TOLD })
      expect(await latestLogs(page)).toContain(`保存远程文件失败：/usr/share · ${SAVE_REFUSED}`)
      await pageFramesPassed(page, 20) // the toast's slide has ended
      expect(await page.evaluate(controlsUnderToast)).toEqual([])
      if (mark) await keepScreenshot(page, `toast-failed-save-${size.width}x${size.height}`)
      expect(errors).toEqual([])
    },
  )

  test.each(SIZES)('at $width × $height the upload under way is told without a tick or an error mark', async (size) => {
    addHome()
    const seed = { ...signedInWithFolders(), holds: ['upload_local_file_to_url'], localFileSize: 5 * 1024 ** 2 }
    const { page } = await harness.openDesktop(seed, { viewport: size })
    await expect.poll(() => nativeCalls(page, 'linux_update_prepare')).toHaveLength(1)
    await page.locator('.workspace-tab.tab-remote').click()
    await page.locator('.remote-box .file-card').first().waitFor()
    await page.evaluate(() => window.__fakeNative.queueDialogAnswer('/home/u/视频/holiday.mkv'))
    await page.locator('.remote-box .btn-primary', { hasText: '传送文件' }).click()
    await expect.poll(async () => (await toastLook(page)).text).toBe('正在上传「holiday.mkv」…')
    expect(await toastLook(page)).toMatchObject({ error: false, tick: false })
    expect(await page.locator('.toast.show.info .info-icon').count()).toBe(1)
    await keepScreenshot(page, `toast-upload-under-way-${size.width}x${size.height}`)
    await page.evaluate(() => window.__fakeNative.release('upload_local_file_to_url'))
  })
})

describe('instructions and choices called off', () => {
  // Neither is a success: they carry the neutral look. The instruction to choose goes once the
  // dialog answers: a folder save then tells of the save under way, as a single save does.
  test.each(SIZES)('at $width × $height they are neutral, and the save under way follows the chosen folder', async (size) => {
    const { page, errors } = await openWithHome(size, { holds: ['plugin:dialog|open', 'save_url_to_path_with_progress'] })
    await page.locator('.remote-box .file-card', { hasText: 'notes.txt' }).locator('.file-select input').check()
    await page.locator('.remote-save-button').click()
    await expect.poll(async () => (await toastLook(page)).text).toBe('请选择保存位置')
    expect(await toastLook(page)).toMatchObject({ neutral: true, tick: false, error: false })
    await keepScreenshot(page, `toast-instruction-${size.width}x${size.height}`)

    await page.evaluate(() => {
      window.__fakeNative.queueDialogAnswer('/home/u/下载')
      window.__fakeNative.release('plugin:dialog|open')
    })
    await page.locator('.desktop-transfer-mask').waitFor()
    await expect.poll(async () => (await toastLook(page)).text).toBe('正在保存「notes.txt」…')
    expect(await toastLook(page)).toMatchObject({ neutral: true, tick: false })
    await page.evaluate(() => window.__fakeNative.release('save_url_to_path_with_progress'))
    await expect.poll(async () => (await toastLook(page)).text).toBe('已保存 1 个项目到 /home/u/下载')

    await page.locator('.remote-save-button').click()
    await expect.poll(async () => (await toastLook(page)).text).toBe('已取消选择保存位置')
    expect(await toastLook(page)).toMatchObject({ neutral: true, tick: false, error: false })

    await page.locator('.workspace-tab.tab-local').click()
    await page.evaluate(() => window.__fakeNative.queueLostDialog())
    await page.locator('.add-root-button').click()
    await expect.poll(async () => (await toastLook(page)).text).toBe('请选择要授权的文件夹')
    expect(await toastLook(page)).toMatchObject({ neutral: true, tick: false, error: false })
    expect(errors).toEqual([])
  })
})

describe('system errors in words the user can act on', () => {
  test.each(SIZES)('at $width × $height a file to send that is gone is told so by its name; the log keeps the native text', async (size) => {
    const GONE = '读取本地文件失败：No such file or directory (os error 2)'
    const { page } = await openWithHome(size, { failures: { describe_local_path: GONE } })
    await page.evaluate(() => window.__fakeNative.queueDialogAnswer('/home/u/视频/holiday.mkv'))
    await page.locator('.remote-box .btn-primary', { hasText: '传送文件' }).click()
    await expect.poll(async () => (await toastLook(page)).error).toBe(true)
    expect((await toastLook(page)).text).toBe('文件「holiday.mkv」已不存在，可能已被移动或删除，请重新选择。')
    expect(await latestLogs(page)).toContain(`传送文件失败：holiday.mkv · ${GONE}`)
    const { gone, place } = await settledToast(page)
    expect(gone).toBeUndefined()
    expect(place).toEqual({ inWindow: true, aboveTabs: true, wholeTextShown: true })
  })
})

describe('long toasts', () => {
  const LONG_FOLDER = '/home/u/文档/二〇二四年度/项目资料/客户交付物/最终版本/归档备份/来自家里电脑的照片和视频/二〇二四年夏天去海边旅行时拍的全部原始照片'
  // What a shortened folder keeps of its end, however narrow the toast.
  const FOLDER_END = '旅行时拍的全部原始照片'
  const LONG_ERROR = `临时文件保存失败：500 Internal Server Error，${'服务器暂时无法处理这个请求'.repeat(20)}`
  // cut: whether the folder cannot show whole in two lines at that width.
  test.each([
    { what: 'a long folder', size: SIZES[0], mark: false, cut: true },
    { what: 'a long folder', size: SIZES[0], mark: true, cut: true },
    { what: 'a long folder', size: SIZES[1], mark: false, cut: false },
  ])('at $size.width × $size.height (update mark shown: $mark) $what stays in the window above the tabs, shortened in its middle; the log keeps it whole',
    async ({ size, mark, cut }) => {
      const { page, errors } = await openWithHome(size, {}, mark)
      await saveNotesInto(page, LONG_FOLDER)
      await expect.poll(async () => (await toastLook(page)).text).toMatch(/^已保存 1 个项目到 /)
      const { gone, text: shown, place, controls } = await settledToast(page)
      expect(gone).toBeUndefined()
      expect(place).toEqual({ inWindow: true, aboveTabs: true, wholeTextShown: true })
      expect(controls).toEqual([])
      if (cut) {
        expect(shown).toMatch(/^已保存 1 个项目到 \/.*…/)
        expect(shown.length).toBeLessThan(`已保存 1 个项目到 ${LONG_FOLDER}`.length)
      } else {
        expect(shown).toBe(`已保存 1 个项目到 ${LONG_FOLDER}`)
      }
      expect(shown.endsWith(FOLDER_END), shown).toBe(true)
      expect(await latestLogs(page)).toContain(`保存远程文件：家里电脑 · notes.txt → ${LONG_FOLDER}`)
      await keepScreenshot(page, `toast-long-path-${size.width}x${size.height}${mark ? '-update-mark' : ''}`)
      expect(errors).toEqual([])
    },
  )

  test('at 980 × 640 with the update mark a long error is clamped to the header and stays in the window', async () => {
    const { page } = await openWithHome(SIZES[0], { failures: { save_url_to_path_with_progress: LONG_ERROR } }, true)
    await saveNotesInto(page, '/home/u/下载')
    await expect.poll(async () => (await toastLook(page)).error).toBe(true)
    await pageFramesPassed(page, 20)
    expect(await page.evaluate(toastPlace)).toMatchObject({ inWindow: true, aboveTabs: true })
    const header = await page.locator('.status-strip').boundingBox()
    const toast = await page.locator('.toast.show').boundingBox()
    expect(toast.y + toast.height).toBeLessThanOrEqual(header.y + header.height)
  })
})
