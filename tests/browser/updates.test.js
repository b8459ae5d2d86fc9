// The update flow on the desktop route against the fake native side: the silent check after
// the page opens, download progress, the administrator password and the restart.
import { describe, expect, test } from 'vitest'
import { keepScreenshot, keepScreenshotsAtBothSizes, nativeCalls, useHarness } from './harness.js'
import { signedInWithFolders } from './desktop_seed.js'

const harness = useHarness()
const PREPARED = { version: '1.2.0', path: '/tmp/palomir-update/palomir_1.2.0_amd64.deb' }
const PASSWORD = 'correct horse'

function updateSeed(extra) {
  return { ...signedInWithFolders(), linuxUpdate: PREPARED, adminPassword: PASSWORD, ...extra }
}

describe('updates', () => {
  test('the silent check downloads with progress, asks for the password, and restarts after installing', async () => {
    // The download lasts until the test ends it, so its progress is seen however slow the machine.
    const { page, errors } = await harness.openDesktop(updateSeed({ holds: ['linux_update_prepare'] }))
    const consoleLines = []
    page.on('console', (message) => consoleLines.push(message.text()))
    await expect.poll(() => page.locator('.brand-version').textContent()).toBe('v1.1.19')

    // While it asks, the silent check shows nothing: the window stays the user's.
    await expect.poll(() => page.evaluate(() => window.__fakeNative.listenerCount('linux-update-progress'))).toBe(1)
    const overlay = page.locator('.update-mask')
    expect(await overlay.count()).toBe(0)
    expect(await page.locator('.brand-version').textContent()).toBe('v1.1.19')
    await page.evaluate(() => window.__PALOMIR__.__event('linux-update-progress', 63))
    await overlay.waitFor()
    expect(await page.locator('.update-stage').textContent()).toBe('正在下载更新… 63%')
    expect(await page.locator('.update-percent').textContent()).toBe('63%')
    await keepScreenshotsAtBothSizes(page, 'update-overlay')

    await page.evaluate(() => window.__fakeNative.release('linux_update_prepare'))
    const dialog = page.locator('.sudo-card')
    await dialog.waitFor()
    expect(await page.evaluate(() => window.__fakeNative.listenerCount('linux-update-progress'))).toBe(0)
    expect(await page.locator('.update-stage').textContent()).toBe('更新包已下载完成，请输入管理员密码完成安装')
    // Neither layer reacts to a click outside its card.
    await page.mouse.click(20, 20)
    expect(await dialog.isVisible()).toBe(true)

    await dialog.locator('.sudo-install').click()
    expect(await dialog.locator('.sudo-error').textContent()).toBe('请输入管理员密码')
    expect(await nativeCalls(page, 'install_update_deb')).toEqual([])

    await dialog.locator('.sudo-password').fill('wrong')
    await dialog.locator('.sudo-password').press('Enter')
    await expect.poll(() => dialog.locator('.sudo-error').textContent()).toBe('安装失败：密码错误')
    expect(await dialog.locator('.sudo-password').inputValue()).toBe('wrong')
    expect(await dialog.locator('.sudo-password').getAttribute('type')).toBe('password')
    await keepScreenshotsAtBothSizes(page, 'update-password-dialog')

    await dialog.locator('.sudo-password').fill(PASSWORD)
    await dialog.locator('.sudo-install').click()
    await expect.poll(() => nativeCalls(page, 'plugin:process|restart')).toHaveLength(1)
    const installs = await nativeCalls(page, 'install_update_deb')
    expect(installs.map((call) => call.args)).toEqual([
      { path: PREPARED.path, password: 'wrong' },
      { path: PREPARED.path, password: PASSWORD },
    ])
    expect(await dialog.count()).toBe(0)
    expect(await page.locator('.update-stage').textContent()).toBe('安装完成，正在重启…')
    expect(consoleLines.filter((line) => line.includes(PASSWORD) || line.includes('wrong'))).toEqual([])
    expect(errors).toEqual([])
  })

  test('with nothing offered the silent check shows nothing and a click on the version says so', async () => {
    const { page } = await harness.openDesktop(updateSeed({ linuxUpdate: null }))
    await expect.poll(() => nativeCalls(page, 'linux_update_prepare')).toHaveLength(1)
    expect(await page.locator('.toast.show').count()).toBe(0)
    await page.locator('.brand-version').click()
    await expect.poll(() => page.locator('.toast.show').textContent()).toContain('当前已是最新版本')
    expect(await page.locator('.update-mask').count()).toBe(0)
  })

  test('a package that fails its check: the silent check says nothing, the version label\'s check shows the error toast', async () => {
    const { page } = await harness.openDesktop(updateSeed({
      holds: ['linux_update_prepare'], failures: { linux_update_prepare: '签名校验失败：Signature verification failed' },
    }))
    const consoleLines = []
    page.on('console', (message) => consoleLines.push(message.text()))
    await expect.poll(() => nativeCalls(page, 'linux_update_prepare')).toHaveLength(1)
    expect(await page.locator('.toast.show, .update-mask, .sudo-card').count()).toBe(0)
    await page.evaluate(() => window.__fakeNative.release('linux_update_prepare'))
    await expect.poll(() => consoleLines.some((line) => line.includes('自动检查更新失败：签名校验失败'))).toBe(true)
    expect(await page.locator('.toast.show, .update-mask, .sudo-card').count()).toBe(0)
    await page.locator('.brand-version').click()
    await expect.poll(() => page.locator('.toast.show.error').textContent())
      .toContain('更新校验失败：安装包与签名不匹配（签名校验失败：Signature verification failed）')
    expect(await page.locator('.update-mask').count()).toBe(0)
    expect(await page.locator('.sudo-card').count()).toBe(0)
  })

  test.each([
    ['its button', (page) => page.locator('.sudo-card .sudo-later').click()],
    ['Esc in the password field', (page) => page.locator('.sudo-card .sudo-password').press('Escape')],
    ['Esc with the focus elsewhere', async (page) => {
      await page.evaluate(() => document.activeElement?.blur())
      await page.keyboard.press('Escape')
    }],
  ])('"稍后再说" by %s leaves the program usable; the version label offers the update again', async (_, putOff) => {
    const { page, errors } = await harness.openDesktop(updateSeed())
    const dialog = page.locator('.sudo-card')
    await dialog.waitFor()
    expect(await dialog.locator('.sudo-later').textContent()).toBe('稍后再说')
    await dialog.locator('.sudo-password').fill('not mine')
    await putOff(page)
    await expect.poll(() => page.locator('.sudo-card, .update-mask').count()).toBe(0)
    await page.locator('.workspace-tab.tab-remote').click()
    await page.locator('.remote-box').waitFor()
    expect(await nativeCalls(page, 'install_update_deb')).toEqual([])

    await page.locator('.brand-version').click()
    await dialog.waitFor()
    expect(await dialog.locator('.sudo-password').inputValue()).toBe('')
    expect(await nativeCalls(page, 'linux_update_prepare')).toHaveLength(2)
    expect(errors).toEqual([])
  })

  // The smallest window hides the version line; the mark of an update that was put off stays.
  test.each([{ width: 980, height: 640 }, { width: 1440, height: 900 }])(
    'at $width × $height a put-off update shows its mark, which opens the same overlay; none when nothing is offered',
    async (size) => {
      const { page, errors } = await harness.openDesktop(updateSeed(), { viewport: size })
      const mark = page.locator('.status-update-btn')
      await page.locator('.sudo-card').waitFor()
      await page.locator('.sudo-card .sudo-later').click()
      await expect.poll(() => page.locator('.sudo-card, .update-mask').count()).toBe(0)
      expect(await mark.isVisible()).toBe(true)
      expect(await mark.textContent()).toContain('新版本 v1.2.0')
      await keepScreenshot(page, `update-mark-${size.width}x${size.height}`)

      await mark.click()
      await page.locator('.sudo-card').waitFor()
      expect(await page.locator('.update-stage').textContent()).toBe('更新包已下载完成，请输入管理员密码完成安装')
      expect(await mark.count()).toBe(0)
      await page.locator('.sudo-card .sudo-later').click()
      await mark.waitFor()

      // The offer withdrawn: the next check finds nothing and the mark goes.
      await page.evaluate(() => { window.__fakeNative.seed.linuxUpdate = null })
      await mark.click()
      await expect.poll(() => page.locator('.toast.show').textContent()).toContain('当前已是最新版本')
      expect(await mark.count()).toBe(0)
      expect(errors).toEqual([])
    },
  )

  // Below 1021 px the header hides its version line; the account card carries the version and
  // its check there. An offer published while the program runs is found from the one shown.
  test.each([
    { width: 980, height: 640, check: '.account-version-check', version: '.account-version-label' },
    { width: 1440, height: 900, check: '.brand-version', version: '.brand-version' },
  ])('at $width × $height an offer published while the page runs is found from the page, and shows its mark once put off',
    async ({ check, version, ...size }) => {
      const { page, errors } = await harness.openDesktop(updateSeed({ linuxUpdate: null }), { viewport: size })
      await expect.poll(() => nativeCalls(page, 'linux_update_prepare')).toHaveLength(1)
      const visibleChecks = await page.evaluate((selectors) => selectors.filter((selector) => {
        const element = document.querySelector(selector)
        return element !== null && element.getClientRects().length > 0
      }), ['.brand-version', '.account-version-check'])
      expect(visibleChecks, 'the update checks the user can see').toEqual([check])
      await expect.poll(() => page.locator(version).textContent()).toContain('v1.1.19')
      await keepScreenshot(page, `update-check-${size.width}x${size.height}`)

      await page.evaluate((offer) => { window.__fakeNative.seed.linuxUpdate = offer }, PREPARED)
      await page.locator(check).click()
      await page.locator('.sudo-card').waitFor()
      expect(await nativeCalls(page, 'linux_update_prepare')).toHaveLength(2)
      await page.locator('.sudo-card .sudo-later').click()
      await expect.poll(() => page.locator('.status-update-btn').textContent()).toContain('新版本 v1.2.0')
      expect(await page.locator('.status-update-btn').isVisible()).toBe(true)
      expect(errors).toEqual([])
    },
  )

  test.each([{ width: 980, height: 640 }, { width: 1440, height: 900 }])('at $width × $height with nothing offered there is no mark', async (size) => {
    const { page } = await harness.openDesktop(updateSeed({ linuxUpdate: null }), { viewport: size })
    await expect.poll(() => nativeCalls(page, 'linux_update_prepare')).toHaveLength(1)
    await page.locator('.workspace-tab.tab-remote').click()
    expect(await page.locator('.status-update-btn').count()).toBe(0)
  })
})
