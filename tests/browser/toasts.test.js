// What the toast says about itself and where it stands: a notice of work under way is neither
// a success nor an error, a failure carries its own mark, and on the home page a toast covers
// no control at the window's smallest and at a large size, with or without the header's update
// mark. The native side's save texts come as they are (the kept-part suffix is theirs).
import { describe, expect, test } from 'vitest'
import { keepScreenshot, nativeCalls, pageFramesPassed, useHarness } from './harness.js'
import { signedInWithFolders } from './desktop_seed.js'

const harness = useHarness()
const SIZES = [{ width: 980, height: 640 }, { width: 1440, height: 900 }]
const SHARE = { id: 'D:\\Share', name: 'Share', pathHint: 'D:\\Share' }
const SAVE_REFUSED = '创建临时文件失败：Permission denied (os error 13)'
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
  text: toast.textContent.trim(),
}))

describe('toasts on the home page', () => {
  test.each(SIZES.flatMap((size) => [{ size, mark: false }, { size, mark: true }]))(
    'at $size.width × $size.height (update mark shown: $mark) a failed save\'s toast covers no control',
    async ({ size, mark }) => {
      addHome()
      const seed = { ...signedInWithFolders(), failures: { save_url_to_path_with_progress: SAVE_REFUSED } }
      if (mark) seed.linuxUpdate = UPDATE
      const { page, errors } = await harness.openDesktop(seed, { viewport: size })
      if (mark) {
        await page.locator('.sudo-card .sudo-later').click()
        await page.locator('.status-update-btn').waitFor()
      } else {
        await expect.poll(() => nativeCalls(page, 'linux_update_prepare')).toHaveLength(1)
      }
      await page.locator('.workspace-tab.tab-remote').click()
      await page.locator('.remote-box .file-card', { hasText: 'notes.txt' }).locator('.file-select input').check()
      await page.evaluate(() => window.__fakeNative.queueDialogAnswer('/usr/share'))
      await page.locator('.remote-save-button').click()
      await expect.poll(async () => (await toastLook(page)).text).toContain(SAVE_REFUSED)
      expect(await toastLook(page)).toMatchObject({ error: true, tick: false })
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
