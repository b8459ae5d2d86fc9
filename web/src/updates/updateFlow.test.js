import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { SILENT_CHECK_DELAY_MS, createUpdateFlow, updateFailureToast } from './updateFlow.js'
import { UPDATE_PROGRESS_EVENT, createUpdateOperations, formatVersionLabel } from './updateOperations.js'
import { deferred } from '../testing/fakeNative.js'

// A scripted native side: each command answers from `answers` (a function, a value, or an
// Error-like text to reject with), and every call, subscription and unsubscription is logged
// in order.
function fakePlatform(answers) {
  const log = []
  const listeners = new Map()
  const channels = new Map()
  let nextChannel = 1
  return {
    log,
    emit: (name, payload) => listeners.get(name)?.({ event: name, payload }),
    sendToChannel: (message) => [...channels.values()].at(-1)?.(message),
    subscribed: (name) => listeners.has(name),
    platform: {
      async invoke(name, args) {
        log.push(name === 'install_update_deb' ? `invoke ${name} ${args.path}` : `invoke ${name}`)
        const answer = answers[name]
        const value = typeof answer === 'function' ? await answer(args) : answer
        if (value instanceof Rejection) throw value.text
        return value ?? null
      },
      async listen(name, handler) {
        log.push(`listen ${name}`)
        listeners.set(name, handler)
        return () => {
          log.push(`unlisten ${name}`)
          listeners.delete(name)
        }
      },
      createChannel(handler) {
        const id = nextChannel++
        channels.set(id, handler)
        return { value: `__CHANNEL__:${id}`, release: () => channels.delete(id) }
      },
    },
  }
}

class Rejection {
  constructor(text) {
    this.text = text
  }
}
const reject = (text) => new Rejection(text)

function setup(answers) {
  const fake = fakePlatform({ 'plugin:app|version': '1.1.19', ...answers })
  const toasts = []
  const consoleLines = []
  const flow = createUpdateFlow({
    operations: createUpdateOperations(fake.platform),
    showToast: (text, isError = false, duration) => toasts.push({ text, isError, duration }),
    log: { info: (...parts) => consoleLines.push(parts.map((p) => (typeof p === 'string' ? p : JSON.stringify(p))).join(' ')) },
  })
  return { fake, flow, toasts, consoleLines }
}

function overlayOf(flow) {
  return {
    visible: flow.updateOverlayVisible.value,
    found: flow.updateFound.value,
    retry: flow.updateRetry.value,
    stage: flow.updateStage.value,
    percent: flow.updatePercent.value,
    checking: flow.checkingUpdate.value,
  }
}

describe('version label', () => {
  it.each([
    ['a plain version', '1.1.19', 'v1.1.19'],
    ['a leading v', 'v1.1.19', 'v1.1.19'],
    ['a leading capital V with blanks', '  V1.1.19 ', 'v1.1.19'],
    ['only one v is taken off', 'vv2', 'vv2'],
    ['nothing left', ' v ', ''],
    ['no version', null, ''],
  ])('%s', (_, version, label) => {
    expect(formatVersionLabel(version)).toBe(label)
  })

  it('is empty when the shell cannot say its version', async () => {
    const { flow } = setup({ 'plugin:app|version': reject('refused'), is_linux: false })
    await flow.startForHomePage()
    expect(flow.versionLabel.value).toBe('')
  })
})

describe('update check on Linux', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('runs silently 1.5 s after the home page opens: nothing offered shows nothing', async () => {
    const { fake, flow, toasts } = setup({ is_linux: true, linux_update_prepare: null })
    await flow.startForHomePage()
    expect(flow.versionLabel.value).toBe('v1.1.19')
    await vi.advanceTimersByTimeAsync(1499)
    expect(fake.log).not.toContain('invoke linux_update_prepare')
    await vi.advanceTimersByTimeAsync(1)
    expect(fake.log).toContain('invoke linux_update_prepare')
    expect(toasts).toEqual([])
    expect(overlayOf(flow)).toMatchObject({ visible: false, found: false, checking: false })
  })

  it('a manual check with nothing offered says so', async () => {
    const { flow, toasts } = setup({ is_linux: true, linux_update_prepare: null })
    await flow.checkUpdate(false)
    expect(toasts).toEqual([{ text: '当前已是最新版本', isError: false, duration: undefined }])
  })

  it('subscribes before the command, follows progress up to 99, and unsubscribes when it settles', async () => {
    const answer = deferred()
    const { fake, flow, consoleLines } = setup({ is_linux: true, linux_update_prepare: () => answer.promise })
    const check = flow.checkUpdate(false)
    await vi.waitFor(() => expect(fake.log).toContain('invoke linux_update_prepare'))
    expect(fake.log).toEqual(['invoke is_linux', `listen ${UPDATE_PROGRESS_EVENT}`, 'invoke linux_update_prepare'])
    expect(overlayOf(flow)).toMatchObject({ visible: true, stage: '正在检查更新…', percent: 0, checking: true })

    fake.emit(UPDATE_PROGRESS_EVENT, 42)
    expect(overlayOf(flow)).toMatchObject({ stage: '正在下载更新… 42%', percent: 42 })
    fake.emit(UPDATE_PROGRESS_EVENT, 120)
    expect(flow.updatePercent.value).toBe(99)

    answer.resolve({ version: '1.2.0', path: '/tmp/palomir-update/palomir_1.2.0_amd64.deb' })
    await check
    expect(fake.log.at(-1)).toBe(`unlisten ${UPDATE_PROGRESS_EVENT}`)
    expect(fake.subscribed(UPDATE_PROGRESS_EVENT)).toBe(false)
    expect(overlayOf(flow)).toMatchObject({ visible: true, found: true, percent: 100, stage: '更新包已下载完成，请输入管理员密码完成安装', checking: false })
    expect(flow.passwordDialogVisible.value).toBe(true)
    expect(flow.updateVersion.value).toBe('1.2.0')
    expect(consoleLines).toEqual([
      '[linux-update] 开始检查并下载',
      '[linux-update] 下载完成 {"version":"1.2.0","path":"/tmp/palomir-update/palomir_1.2.0_amd64.deb"}',
    ])
  })

  it.each([
    ['a null answer', null],
    ['a failure', reject('拉取更新清单失败')],
  ])('unsubscribes after %s', async (_, answer) => {
    const { fake, flow } = setup({ is_linux: true, linux_update_prepare: answer })
    await flow.checkUpdate(true)
    expect(fake.log.slice(-2)).toEqual(['invoke linux_update_prepare', `unlisten ${UPDATE_PROGRESS_EVENT}`])
  })

  it('ignores a check while one runs or while the overlay shows', async () => {
    const answer = deferred()
    const { fake, flow } = setup({ is_linux: true, linux_update_prepare: () => answer.promise })
    const first = flow.checkUpdate(true)
    await flow.checkUpdate(false)
    answer.resolve({ version: '1.2.0', path: '/p.deb' })
    await first
    await flow.checkUpdate(false)
    expect(fake.log.filter((line) => line === 'invoke linux_update_prepare')).toHaveLength(1)
  })

  it('an empty password calls nothing; a wrong one shows the error and keeps the field; a right one installs and restarts', async () => {
    const attempts = []
    const { fake, flow } = setup({
      is_linux: true,
      linux_update_prepare: { version: '1.2.0', path: "/tmp/it's.deb" },
      install_update_deb: ({ password }) => {
        attempts.push(password)
        return password === 'right one' ? 'ok' : reject('安装失败：密码错误')
      },
    })
    await flow.checkUpdate(false)

    await flow.installUpdate()
    expect(flow.passwordError.value).toBe('请输入管理员密码')
    expect(fake.log).not.toContain("invoke install_update_deb /tmp/it's.deb")

    flow.setPassword(' wrong')
    await flow.installUpdate()
    expect(attempts).toEqual([' wrong'])
    expect(flow.passwordError.value).toBe('安装失败：密码错误')
    expect(flow.password.value).toBe(' wrong')
    expect(flow.passwordDialogVisible.value).toBe(true)
    expect(flow.installing.value).toBe(false)

    flow.setPassword('right one')
    await flow.installUpdate()
    expect(attempts).toEqual([' wrong', 'right one'])
    expect(fake.log.slice(-2)).toEqual(["invoke install_update_deb /tmp/it's.deb", 'invoke plugin:process|restart'])
    expect(flow.password.value).toBe('')
    expect(flow.passwordDialogVisible.value).toBe(false)
    expect(overlayOf(flow)).toMatchObject({ visible: true, stage: '安装完成，正在重启…', percent: 100 })
  })

  it('runs one installation at a time', async () => {
    const answer = deferred()
    const { fake, flow } = setup({ is_linux: true, linux_update_prepare: { version: '2', path: '/p.deb' }, install_update_deb: () => answer.promise })
    await flow.checkUpdate(false)
    flow.setPassword('pw')
    const first = flow.installUpdate()
    await flow.installUpdate()
    answer.resolve('ok')
    await first
    expect(fake.log.filter((line) => line.startsWith('invoke install_update_deb'))).toHaveLength(1)
  })

  it.each([
    ['the silent check tells only the console', true, [], ['[linux-update] 自动检查更新失败：签名校验失败：signature mismatch']],
    ['the user\'s check shows the error toast', false,
      [{ text: '更新校验失败：安装包与签名不匹配（签名校验失败：signature mismatch）', isError: true, duration: 8000 }], []],
  ])('a failed check hides the overlay: %s', async (_, silent, shown, failureLines) => {
    const { flow, toasts, consoleLines } = setup({ is_linux: true, linux_update_prepare: reject('签名校验失败：signature mismatch') })
    await flow.checkUpdate(silent)
    expect(overlayOf(flow)).toMatchObject({ visible: false, found: false, checking: false })
    expect(toasts).toEqual(shown)
    expect(consoleLines.filter((line) => line.includes('失败'))).toEqual(failureLines)
  })

  it('the silent check shows nothing while it asks; the overlay comes with the first piece of a found update', async () => {
    const answer = deferred()
    const { fake, flow } = setup({ is_linux: true, linux_update_prepare: () => answer.promise })
    const check = flow.checkUpdate(true)
    await vi.waitFor(() => expect(fake.log).toContain('invoke linux_update_prepare'))
    expect(overlayOf(flow)).toMatchObject({ visible: false, checking: false })
    fake.emit(UPDATE_PROGRESS_EVENT, 3)
    expect(overlayOf(flow)).toMatchObject({ visible: true, stage: '正在下载更新… 3%', percent: 3, checking: false })
    answer.resolve({ version: '1.2.0', path: '/p.deb' })
    await check
    expect(overlayOf(flow)).toMatchObject({ visible: true, found: true })
    expect(flow.passwordDialogVisible.value).toBe(true)
  })

  it('a click on the version label during the silent check shows that check and reports its end', async () => {
    const answer = deferred()
    const { fake, flow, toasts } = setup({ is_linux: true, linux_update_prepare: () => answer.promise })
    const check = flow.checkUpdate(true)
    await vi.waitFor(() => expect(fake.log).toContain('invoke linux_update_prepare'))
    await flow.checkUpdate(false)
    expect(overlayOf(flow)).toMatchObject({ visible: true, stage: '正在检查更新…', checking: true })
    answer.reject('拉取更新清单失败')
    await check
    expect(overlayOf(flow)).toMatchObject({ visible: false, checking: false })
    expect(toasts).toEqual([{ text: '检查更新失败：拉取更新清单失败', isError: true, duration: 8000 }])
    expect(fake.log.filter((line) => line === 'invoke linux_update_prepare')).toHaveLength(1)
  })

  it('"稍后再说" ends the update for this run: the window is free, silent checks stop, the user may still ask', async () => {
    const { fake, flow, toasts } = setup({ is_linux: true, linux_update_prepare: { version: '1.2.0', path: '/p.deb' } })
    await flow.checkUpdate(true)
    flow.setPassword('half typed')
    flow.passwordError.value = '安装失败：密码错误'
    flow.postponeUpdate()
    expect(overlayOf(flow)).toMatchObject({ visible: false, found: false, checking: false })
    expect([flow.passwordDialogVisible.value, flow.password.value, flow.passwordError.value]).toEqual([false, '', ''])

    await flow.startForHomePage()
    await vi.advanceTimersByTimeAsync(SILENT_CHECK_DELAY_MS)
    expect(fake.log.filter((line) => line === 'invoke linux_update_prepare')).toHaveLength(1)

    await flow.checkUpdate(false)
    expect(fake.log.filter((line) => line === 'invoke linux_update_prepare')).toHaveLength(2)
    expect(flow.passwordDialogVisible.value).toBe(true)
    expect(toasts).toEqual([])
  })

  it('a put-off update stays offered by its version until a check finds nothing', async () => {
    let offered = { version: '1.2.0', path: '/p.deb' }
    const { flow } = setup({ is_linux: true, linux_update_prepare: () => offered })
    expect(flow.offeredVersion.value).toBe('')
    await flow.checkUpdate(true)
    expect(flow.offeredVersion.value).toBe('')
    flow.postponeUpdate()
    expect(flow.offeredVersion.value).toBe('1.2.0')
    await flow.checkUpdate(false)
    expect([flow.updateOverlayVisible.value, flow.passwordDialogVisible.value, flow.offeredVersion.value]).toEqual([true, true, '1.2.0'])
    flow.postponeUpdate()
    offered = null
    await flow.checkUpdate(false)
    expect([flow.updateOverlayVisible.value, flow.offeredVersion.value]).toEqual([false, ''])
  })

  it('"稍后再说" is refused while an installation runs', async () => {
    const answer = deferred()
    const { flow } = setup({ is_linux: true, linux_update_prepare: { version: '2', path: '/p.deb' }, install_update_deb: () => answer.promise })
    await flow.checkUpdate(false)
    flow.setPassword('pw')
    const install = flow.installUpdate()
    flow.postponeUpdate()
    expect(flow.passwordDialogVisible.value).toBe(true)
    answer.resolve('ok')
    await install
  })

  it('a failing is_linux counts as another platform', async () => {
    const { fake, flow } = setup({ is_linux: reject('Command is_linux not found'), 'plugin:updater|check': null })
    await flow.checkUpdate(true)
    expect(fake.log).toEqual(['invoke is_linux', 'invoke plugin:updater|check'])
  })
})

describe('failure toast', () => {
  it.each([
    ['a pubkey problem', 'invalid pubkey', '更新校验失败：公钥配置有问题（invalid pubkey）'],
    ['a public key problem in capitals', 'Bad PUBLIC KEY', '更新校验失败：公钥配置有问题（Bad PUBLIC KEY）'],
    ['a signature problem', 'Signature did not match', '更新校验失败：安装包与签名不匹配（Signature did not match）'],
    ['the key wins over the signature', 'signature of public key', '更新校验失败：公钥配置有问题（signature of public key）'],
    ['anything else', '拉取更新清单失败', '检查更新失败：拉取更新清单失败'],
  ])('%s', (_, message, toast) => {
    expect(updateFailureToast(message)).toBe(toast)
  })
})

describe('update check with the shell updater', () => {
  const OFFER = { version: '1.2.0', currentVersion: '1.1.19', body: 'notes', date: '2024-01-01' }

  it('follows the download up to 99 %, then installs and restarts', async () => {
    let stages = []
    const { fake, flow } = setup({
      is_linux: false,
      'plugin:updater|check': OFFER,
      'plugin:updater|download_and_install': () => {
        stages.push(overlayOf(flow))
        fake.sendToChannel({ event: 'Started', data: { contentLength: 200 } })
        fake.sendToChannel({ event: 'Progress', data: { chunkLength: 101 } })
        stages.push(overlayOf(flow))
        fake.sendToChannel({ event: 'Progress', data: { chunkLength: 99 } })
        stages.push(overlayOf(flow))
        fake.sendToChannel({ event: 'Finished' })
        return null
      },
    })
    await flow.checkUpdate(true)
    stages = stages.map(({ percent, stage }) => [percent, stage])
    expect(stages).toEqual([
      [0, '正在下载更新…'],
      [51, '正在下载更新…'],
      [99, '正在安装更新，请稍候…'],
    ])
    expect(fake.log.slice(-1)).toEqual(['invoke plugin:process|restart'])
    expect(overlayOf(flow)).toMatchObject({ visible: true, percent: 100, stage: '安装完成，正在重启…', checking: false })
  })

  it('without a content length the bar stays at 0 %', async () => {
    const { fake, flow } = setup({
      is_linux: false,
      'plugin:updater|check': OFFER,
      'plugin:updater|download_and_install': () => {
        fake.sendToChannel({ event: 'Started', data: {} })
        fake.sendToChannel({ event: 'Progress', data: { chunkLength: 500 } })
        return reject('installer failed')
      },
    })
    await flow.checkUpdate(true)
    expect(overlayOf(flow)).toMatchObject({ visible: true, percent: 0, retry: true, stage: '更新失败：installer failed' })
  })

  it('an update gone at the second look fails with the overlay and a retry that checks again', async () => {
    let looks = 0
    const { fake, flow, toasts } = setup({ is_linux: false, 'plugin:updater|check': () => (looks++ === 0 ? OFFER : null) })
    await flow.checkUpdate(true)
    expect(overlayOf(flow)).toMatchObject({ visible: true, found: true, retry: true, stage: '更新失败：当前没有可用更新' })
    expect(toasts).toEqual([])

    await flow.retryUpdate()
    expect(fake.log.filter((line) => line === 'invoke plugin:updater|check')).toHaveLength(3)
    expect(overlayOf(flow)).toMatchObject({ visible: false, found: false, retry: false })
    expect(toasts).toEqual([{ text: '当前已是最新版本', isError: false, duration: undefined }])
  })
})
