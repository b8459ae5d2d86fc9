import { describe, expect, test } from 'vitest'
import { nativeCalls, pageTimersPassed, useHarness } from './harness.js'

const SIGNED_IN = {
  desktopState: {
    deviceId: 'desktop:1', deviceName: '书房电脑', authToken: 'token-1', authUserId: '7',
    authAccount: '13800000000', authDisplayName: '小王', connectedPhones: [], logs: [],
  },
  accounts: { '13800000000': { state: { deviceId: 'desktop:1700000000123456789', connectedPhones: [], logs: [] } } },
}

const harness = useHarness()
const open = harness.open

describe('routes', () => {
  test('"/" shows the sign-in page when nobody is signed in, and no browser menu opens', async () => {
    const { page, errors } = await open('/')
    await page.waitForURL('**/login')
    await page.locator('.login-card').waitFor()
    expect(await page.title()).toBe('Palomir 手机电脑辅助工具')
    expect(await page.locator('html').getAttribute('lang')).toBe('zh-CN')
    const menuSuppressed = await page.evaluate(() => {
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
      document.querySelector('.login-card').dispatchEvent(event)
      return event.defaultPrevented
    })
    expect(menuSuppressed).toBe(true)
    expect(errors).toEqual([])
    expect(harness.cloud.log).toEqual([])
  })

  test('a restored sign-in goes on to the desktop route', async () => {
    const { page, errors } = await open('/', SIGNED_IN)
    await page.waitForURL('**/desktop')
    const switched = await nativeCalls(page, 'switch_authorized_roots_account')
    expect(switched.map((call) => call.args.accountId)).toEqual(['13800000000'])
    expect(errors).toEqual([])
  })

  test.each([
    ['signed out', '/login', {}],
    ['signed in', '/desktop', SIGNED_IN],
  ])('a reload at "/desktop" while %s lands on %s', async (_name, landing, seed) => {
    const { page } = await open('/desktop', seed)
    await page.waitForURL(`**${landing}`)
    await page.reload()
    await page.waitForURL(`**${landing}`)
    expect(new URL(page.url()).pathname).toBe(landing)
  })
})

describe('state saving', () => {
  test('the start-up log entry is saved once, 300 ms after it was made, under the loaded account', async () => {
    // Unaccepted, the socket adds no log entry of its own.
    harness.cloud.desktop.holdAcceptance()
    const { page } = await open('/', SIGNED_IN)
    await page.waitForFunction(() => window.__fakeNative.callsOf('save_desktop_account_state').length > 0)
    const [lanCall] = await nativeCalls(page, 'get_lan_host')
    const [stateSave] = await nativeCalls(page, 'save_desktop_state')
    const [accountSave] = await nativeCalls(page, 'save_desktop_account_state')
    expect(stateSave.at - lanCall.at).toBeGreaterThanOrEqual(300)
    expect(accountSave.args.accountId).toBe('13800000000')
    expect(accountSave.args.state.deviceId).toBe('desktop:1700000000123456789')
    expect(accountSave.args.state.logs.map((e) => [e.type, e.action, e.detail])).toEqual([
      ['connection', '检测局域网地址', '192.168.1.20'],
    ])
    expect(stateSave.args.state).toMatchObject({
      deviceName: '书房电脑', authToken: 'token-1', authUserId: '7', authAccount: '13800000000',
      authDisplayName: '小王', connectedPhones: [], logs: [],
    })
    // "Once" can only be seen by letting a second debounce period pass without a save, on the
    // page's own clock, which a loaded machine may run late.
    await pageTimersPassed(page, 700)
    expect(await nativeCalls(page, 'save_desktop_state')).toHaveLength(1)
    expect(await nativeCalls(page, 'save_desktop_account_state')).toHaveLength(1)
  })
})

describe('bridge channels and dropped files', () => {
  const FIXTURE = '/test-fixtures/frame-fixture.html'

  test("a channel's records reach the page's handler in send order, past a throwing handler", async () => {
    const { page } = await open(FIXTURE)
    await page.waitForFunction(() => window.fixtureBridge)
    const received = await page.evaluate(() => {
      const records = []
      const channel = window.fixtureBridge.createChannel((record) => {
        records.push(record.index)
        if (record.index === 1) throw new Error('handler failure')
      })
      const id = Number(channel.value.slice('__CHANNEL__:'.length))
      for (const index of [2, 0, 3, 1]) window.__PALOMIR__.__channelMessage(id, index, { index })
      channel.release()
      window.__PALOMIR__.__channelMessage(id, 4, { index: 4 })
      return { records, value: channel.value, open: window.__fakeNative.openChannels() }
    })
    expect(received.value).toMatch(/^__CHANNEL__:\d+$/)
    expect(received.records).toEqual([0, 1, 2, 3])
    expect(received.open).toEqual([])
  })

  // The target is 200 × 100 page pixels at (100, 100); at scale factor 2 the window reports
  // positions in physical pixels, twice the page's.
  const at = (x, y) => ({ x: x * 2, y: y * 2 })
  const drag = (page, name, payload) =>
    page.evaluate(([event, data]) => window.__PALOMIR__.__event(event, data), [`palomir://drag-${name}`, payload])

  test('a drop on the target at scale factor 2 reaches the watcher with its cleaned paths', async () => {
    const { page } = await open(FIXTURE, { scaleFactor: 2 })
    const target = page.locator('#drop-target')
    await page.waitForFunction(() => window.__fakeNative.listenerCount('palomir://drag-drop') === 1)

    await drag(page, 'enter', { paths: ['/home/u/a.txt'], position: at(150, 150) })
    await expect.poll(() => target.getAttribute('class')).toBe('drag-active')
    await drag(page, 'over', { position: at(350, 150) })
    await expect.poll(() => target.getAttribute('class')).toBe('')
    await drag(page, 'over', { position: at(300, 200) }) // the far corner counts as inside
    await expect.poll(() => target.getAttribute('class')).toBe('drag-active')
    await drag(page, 'drop', { paths: [' /home/u/a.txt ', '', '/home/u/b 2.png', '/home/u/a.txt'], position: at(100, 100) })
    await expect.poll(() => page.evaluate(() => window.fixtureDrops)).toEqual([['/home/u/a.txt', '/home/u/b 2.png']])
    expect(await target.getAttribute('class')).toBe('')
  })

  test.each([
    ['outside the target', { position: at(99, 150) }, true],
    ['on a disabled target', { position: at(150, 150) }, false],
    ['with only blank paths', { position: at(150, 150), paths: ['  ', ''] }, true],
  ])('a drop %s calls nothing and clears the drag state', async (_name, drop, enabled) => {
    const { page } = await open(FIXTURE, { scaleFactor: 2 })
    const target = page.locator('#drop-target')
    await page.waitForFunction(() => window.__fakeNative.listenerCount('palomir://drag-drop') === 1)
    await drag(page, 'enter', { paths: ['/x'], position: at(150, 150) })
    await expect.poll(() => target.getAttribute('class')).toBe('drag-active')
    await page.evaluate((value) => window.fixtureControls.setEnabled(value), enabled)
    await drag(page, 'drop', { paths: ['/x'], ...drop })
    await expect.poll(() => target.getAttribute('class')).toBe('')
    expect(await page.evaluate(() => window.fixtureDrops)).toEqual([])
  })

  test('leaving clears the drag state, and an unmounted watcher stops listening', async () => {
    const { page } = await open(FIXTURE, { scaleFactor: 2 })
    const target = page.locator('#drop-target')
    await page.waitForFunction(() => window.__fakeNative.listenerCount('palomir://drag-leave') === 1)
    await drag(page, 'enter', { paths: ['/x'], position: at(150, 150) })
    await expect.poll(() => target.getAttribute('class')).toBe('drag-active')
    await drag(page, 'leave', null)
    await expect.poll(() => target.getAttribute('class')).toBe('')
    await page.evaluate(() => window.fixtureControls.unmountTarget())
    await page.locator('#unmounted').waitFor()
    const listening = await page.evaluate(() =>
      ['enter', 'over', 'drop', 'leave'].map((name) => window.__fakeNative.listenerCount(`palomir://drag-${name}`)),
    )
    expect(listening).toEqual([0, 0, 0, 0])
  })
})
