import { describe, expect, test } from 'vitest'
import { holdPageClock, nativeCalls, pageFramesPassed, pageTimersReachedCloud, useHarness } from './harness.js'

const ACCOUNT = '13800000000'
const PASSWORD = 'secret1'
const ACCOUNT_DEVICE_ID = 'desktop:1700000000123456789'
const INSTALLATION_ID = 'install:1700000000000000000'
// The account already has a device id on this computer; the guest account has its own.
const SIGNED_OUT = {
  installationId: INSTALLATION_ID,
  lanHost: '192.168.1.20',
  accounts: {
    guest: { state: { deviceId: 'desktop:1', connectedPhones: [], logs: [] } },
    [ACCOUNT]: { state: { deviceId: ACCOUNT_DEVICE_ID, connectedPhones: [], logs: [] } },
  },
}
const SIGNED_IN = {
  ...SIGNED_OUT,
  desktopState: {
    deviceId: '', deviceName: '书房电脑', authToken: 'token-88-restored', authUserId: '88',
    authAccount: ACCOUNT, authDisplayName: '小王', connectedPhones: [], logs: [],
  },
}
const RECONNECT_DELAY_MS = 3000
// The page times its reconnect on a monotonic clock, the test cloud stamps connections with
// the wall clock, which the system may slew by a millisecond or so over a few seconds.
const CLOCK_SLEW_MS = 5
// The slack above the reconnect delay for the page to see the cut, open its new socket and
// the cloud to take it on a loaded machine.
const RECONNECT_SLACK_MS = 1500

const harness = useHarness()
const open = harness.open

const toast = (page) => page.locator('.toast.show')

async function fillForm(page, { account, password, code }) {
  if (account !== undefined) await page.locator('.login-account').fill(account)
  if (password !== undefined) await page.locator('.login-password').fill(password)
  if (code !== undefined) await page.locator('.login-code').fill(code)
}

async function signIn(page) {
  harness.cloud.auth.seedAccount({ account: ACCOUNT, password: PASSWORD, id: 88, displayName: '小王' })
  await fillForm(page, { account: ACCOUNT, password: ` ${PASSWORD} ` })
  await page.locator('.login-submit').click()
  await page.waitForURL('**/desktop', { timeout: 10_000 })
}

async function signedInPage(seed = SIGNED_OUT) {
  const opened = await open('/login', seed)
  await signIn(opened.page)
  await expect.poll(() => harness.cloud.desktop.isOnline(ACCOUNT_DEVICE_ID)).toBe(true)
  return opened
}

describe('validation', () => {
  test.each([
    ['sign-in with nothing typed', 'login', {}, '.login-submit', '请输入账号和密码'],
    ['sign-in with a blank password', 'login', { account: ACCOUNT, password: '      ' }, '.login-submit', '请输入账号和密码'],
    ['a code for a short number', 'register', { account: '1380000' }, '.login-code-button', '请输入正确的手机号码'],
    ['registration with a short password', 'register', { account: ACCOUNT, password: '12345', code: '1234' }, '.login-submit', '密码至少需要 6 位'],
    ['reset with a short password', 'reset', { account: ACCOUNT, password: '12345', code: '1234' }, '.login-submit', '新密码至少需要 6 位'],
    ['registration with a bad code', 'register', { account: ACCOUNT, password: PASSWORD, code: '12' }, '.login-submit', '请输入正确的短信验证码'],
  ])('%s shows its error and sends nothing', async (_name, mode, typed, button, message) => {
    const { page } = await open('/login', SIGNED_OUT)
    if (mode !== 'login') await page.locator(mode === 'register' ? '.login-to-register' : '.login-to-reset').click()
    await fillForm(page, typed)
    await page.locator(button).click()
    await expect.poll(() => toast(page).textContent()).toBe(message)
    expect(await toast(page).getAttribute('class')).toContain('error')
    expect(harness.cloud.log.filter((entry) => entry.kind === 'request')).toEqual([])
  })

  test('the page opens with the account field focused, ready for typing', async () => {
    const { page } = await open('/login', SIGNED_OUT)
    await expect.poll(() => page.locator('.login-account').evaluate((field) => field === document.activeElement)).toBe(true)
    await page.keyboard.type(ACCOUNT)
    expect(await page.locator('.login-account').inputValue()).toBe(ACCOUNT)
  })

  test('without the agreement tick, Enter shows the agreement toast and sends nothing', async () => {
    const { page } = await open('/login', SIGNED_OUT)
    await fillForm(page, { account: ACCOUNT, password: PASSWORD })
    await page.locator('.login-agreement input').uncheck()
    expect(await page.locator('.login-submit').isDisabled()).toBe(true)
    await page.locator('.login-account').press('Enter')
    await expect.poll(() => toast(page).textContent()).toBe('请先阅读并同意用户协议和隐私政策')
    expect(harness.cloud.log).toEqual([])
  })

  test("a refused sign-in shows the cloud's message and stays", async () => {
    const { page } = await open('/login', SIGNED_OUT)
    harness.cloud.auth.seedAccount({ account: ACCOUNT, password: 'another1' })
    await fillForm(page, { account: ACCOUNT, password: PASSWORD })
    await page.locator('.login-submit').click()
    await expect.poll(() => toast(page).textContent()).toBe('账号或密码错误')
    expect(new URL(page.url()).pathname).toBe('/login')
    expect(await page.locator('.login-submit').textContent()).toBe('登录')
    expect(harness.cloud.desktop.history).toEqual([])
  })
})

describe('sign-in', () => {
  test('sends the exact request, announces the computer, is accepted and goes to the desktop', async () => {
    const { page, errors } = await signedInPage()
    const platform = await page.evaluate(() => navigator.platform || 'Desktop')
    const [login] = harness.cloud.requests('POST', '/api/auth/login')
    expect(login.body).toEqual({
      account: ACCOUNT, password: PASSWORD, appCode: 'palomir', clientId: ACCOUNT_DEVICE_ID,
      deviceType: 'desktop', platform, brand: '', model: '办公室电脑',
    })
    expect(login.headers['content-type']).toBe('application/json')
    for (const header of ['authorization', 'x-palomir-client-id', 'x-palomir-lan-host']) expect(login.headers).not.toHaveProperty(header)

    expect(harness.cloud.desktop.history.map((connection) => connection.query)).toEqual([{
      deviceId: ACCOUNT_DEVICE_ID, installationId: INSTALLATION_ID, name: '办公室电脑', platform,
      lanHost: '192.168.1.20', userId: '88',
    }])
    expect(harness.cloud.desktop.received[0]).toEqual({ type: 'device.online', deviceId: ACCOUNT_DEVICE_ID, name: '办公室电脑', platform, userId: '88' })
    await expect.poll(() => toast(page).textContent()).toBe('账号已登录')

    // The sign-in is saved with the account's own state.
    await expect.poll(async () => (await nativeCalls(page, 'save_desktop_state')).at(-1)?.args.state).toMatchObject({
      authToken: expect.stringMatching(/^token-88-/), authUserId: '88', authAccount: ACCOUNT, authDisplayName: '小王',
    })
    expect(errors).toEqual([])
  })

  test('a socket that is not accepted within 3 s holds the sign-in back no longer', async () => {
    harness.cloud.desktop.holdAcceptance()
    const { page } = await open('/login', SIGNED_OUT)
    const started = Date.now()
    await signIn(page)
    await expect.poll(() => toast(page).textContent(), { timeout: 8000 }).toBe('账号已登录')
    const took = Date.now() - started
    expect(took).toBeGreaterThanOrEqual(3000)
    expect(took).toBeLessThan(10_000)
    expect(harness.cloud.desktop.history).toHaveLength(1)
  })

  test('after a wrong password, the right one: the sign-in\'s error toast is gone once the home page shows', async () => {
    const { page } = await open('/login', SIGNED_OUT)
    harness.cloud.auth.seedAccount({ account: ACCOUNT, password: PASSWORD, id: 88, displayName: '小王' })
    await fillForm(page, { account: ACCOUNT, password: 'wrong11' })
    await page.locator('.login-submit').click()
    await expect.poll(() => toast(page).textContent()).toBe('账号或密码错误')
    // The home page shows before the sign-in has finished: the socket is held back.
    harness.cloud.desktop.holdAcceptance()
    await fillForm(page, { password: PASSWORD })
    await page.locator('.login-submit').click()
    await page.locator('.app .status-strip').waitFor()
    expect(await toast(page).count()).toBe(0)
    await expect.poll(() => toast(page).textContent(), { timeout: 8000 }).toBe('账号已登录')
  })

  // The first state load is held: until it answers, the window shows neither page.
  test.each([
    { what: 'a saved session opened at the start', path: '/', seed: SIGNED_IN, lands: '/desktop', shown: '.app .status-strip' },
    { what: 'no session, the desktop route reloaded', path: '/desktop', seed: SIGNED_OUT, lands: '/login', shown: '.login-card' },
  ])('$what: neither the sign-in form nor the home page shows before the session is known', async ({ path, seed, lands, shown }) => {
    const { page } = await open(path, { ...seed, holds: ['load_desktop_state'] })
    await expect.poll(() => nativeCalls(page, 'load_desktop_state')).toHaveLength(1)
    await pageFramesPassed(page, 5)
    expect(await page.locator('.login-page, .app').count()).toBe(0)
    // Every page the window shows from here on is recorded as it appears.
    await page.evaluate(() => {
      window.__pagesShown = []
      new MutationObserver(() => {
        const now = document.querySelector('.login-page') ? 'login' : document.querySelector('.app') ? 'desktop' : null
        if (now && window.__pagesShown.at(-1) !== now) window.__pagesShown.push(now)
      }).observe(document.body, { childList: true, subtree: true })
    })
    await page.evaluate(() => window.__fakeNative.release('load_desktop_state'))
    await page.locator(shown).waitFor()
    expect(new URL(page.url()).pathname).toBe(lands)
    expect(await page.evaluate(() => window.__pagesShown)).toEqual([lands === '/desktop' ? 'desktop' : 'login'])
  })

  test('a restored sign-in goes straight to the desktop and connects with the account state', async () => {
    const { page } = await open('/', SIGNED_IN)
    await page.waitForURL('**/desktop')
    await expect.poll(() => harness.cloud.desktop.isOnline(ACCOUNT_DEVICE_ID)).toBe(true)
    expect(harness.cloud.desktop.history[0].query).toMatchObject({ deviceId: ACCOUNT_DEVICE_ID, name: '书房电脑', userId: '88' })
    expect(harness.cloud.requests('POST', '/api/auth/login')).toEqual([])
  })
})

describe('the desktop socket after sign-in', () => {
  test('a dropped socket reconnects once, after 3 s', async () => {
    const { page } = await signedInPage()
    harness.cloud.desktop.drop()
    await expect.poll(() => harness.cloud.desktop.history.length).toBe(2)
    const [first, second] = harness.cloud.desktop.history
    // Timed from the cut, the earliest moment the page could learn of it: a page or a cloud
    // that a loaded machine slows can only make the wait look longer, never shorter.
    const delay = second.openedAt - first.cutAt
    expect(delay).toBeGreaterThanOrEqual(RECONNECT_DELAY_MS - CLOCK_SLEW_MS)
    expect(delay).toBeLessThan(RECONNECT_DELAY_MS + RECONNECT_SLACK_MS)
    await expect.poll(() => harness.cloud.desktop.isOnline(ACCOUNT_DEVICE_ID)).toBe(true)
    await pageTimersReachedCloud(page, RECONNECT_DELAY_MS)
    expect(harness.cloud.desktop.history).toHaveLength(2)
  })

  test('close code 4001 shows its text and never reconnects', async () => {
    const { page } = await signedInPage()
    // The sign-in has finished (its own toast is up), so no later toast of it hides the one
    // under test.
    await expect.poll(() => toast(page).textContent()).toBe('账号已登录')
    harness.cloud.desktop.close(4001, 'another client')
    await expect.poll(() => toast(page).textContent()).toBe('本机已有另一个Palomir桌面端在线')
    // The page has seen the close: a reconnect timed from it would have run by now.
    await pageTimersReachedCloud(page, RECONNECT_DELAY_MS)
    expect(harness.cloud.desktop.history).toHaveLength(1)
  })

  test('sign-out closes the socket normally and nothing reconnects', async () => {
    const { page } = await signedInPage()
    await page.locator('.logout-button').click()
    await page.waitForURL('**/login')
    await expect.poll(() => harness.cloud.desktop.history[0].code).toBe(1000)
    expect(harness.cloud.desktop.history[0].reason).toBe('account switched')
    await pageTimersReachedCloud(page, RECONNECT_DELAY_MS)
    expect(harness.cloud.desktop.history).toHaveLength(1)
    expect(harness.cloud.desktop.isOnline(ACCOUNT_DEVICE_ID)).toBe(false)
  })
})

describe('registration and password reset', () => {
  test('registration: code with countdown, then the new account signs in', async () => {
    const account = '13912345678'
    harness.cloud.auth.setRetryAfterSeconds(3)
    const { page } = await open('/login', SIGNED_OUT)
    await page.locator('.login-to-register').click()
    expect(await page.locator('.login-title').textContent()).toBe('注册Palomir账号')
    await fillForm(page, { account, password: 'newpass1' })
    const codeButton = page.locator('.login-code-button')
    // Each second of the countdown is seen, however long a loaded machine takes to look.
    await holdPageClock(page)
    await codeButton.click()
    await expect.poll(() => codeButton.textContent()).toBe('3s')
    expect(await codeButton.isDisabled()).toBe(true)
    expect(harness.cloud.requests('POST', '/api/auth/register/send-code').map((r) => r.body)).toEqual([{ account }])
    await page.clock.runFor(1000)
    await expect.poll(() => codeButton.textContent()).toBe('2s')
    await page.clock.runFor(2000)
    await expect.poll(() => codeButton.textContent()).toBe('获取验证码')
    expect(await codeButton.isDisabled()).toBe(false)
    await page.clock.resume()

    await fillForm(page, { code: harness.cloud.auth.codeFor('register', account) })
    await page.locator('.login-submit').click()
    await expect.poll(() => toast(page).textContent()).toBe('注册成功，请登录')
    expect(await page.locator('.login-title').textContent()).toBe('Palomir桌面端')
    expect(await page.locator('.login-password').inputValue()).toBe('')
    expect(harness.cloud.auth.account(account).password).toBe('newpass1')
  })

  test('reset: a missing retry time counts 60 s, the countdown survives a mode change, the new password is set', async () => {
    harness.cloud.auth.seedAccount({ account: ACCOUNT, password: 'oldpass1' })
    harness.cloud.auth.setRetryAfterSeconds(undefined)
    const { page } = await open('/login', SIGNED_OUT)
    await page.locator('.login-to-reset').click()
    expect(await page.locator('.login-password').getAttribute('placeholder')).toBe('请输入新密码')
    await fillForm(page, { account: ACCOUNT })
    // The first second of the countdown is seen however slowly a loaded machine looks.
    await holdPageClock(page)
    await page.locator('.login-code-button').click()
    await expect.poll(() => page.locator('.login-code-button').textContent()).toBe('60s')
    await page.clock.resume()
    await page.locator('.login-to-login').click()
    await page.locator('.login-to-register').click()
    expect(await page.locator('.login-code-button').isDisabled()).toBe(true)
    await page.locator('.login-to-login').click()
    await page.locator('.login-to-reset').click()

    const code = harness.cloud.auth.codeFor('reset', ACCOUNT)
    await fillForm(page, { password: 'newpass1', code })
    await page.locator('.login-code').press('Enter')
    await expect.poll(() => toast(page).textContent()).toBe('密码修改成功，请登录')
    expect(harness.cloud.requests('POST', '/api/auth/password-reset').map((r) => r.body)).toEqual([
      { account: ACCOUNT, password: 'newpass1', verifyCode: code },
    ])
    expect(harness.cloud.auth.account(ACCOUNT).password).toBe('newpass1')
  })
})
