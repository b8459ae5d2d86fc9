import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { ref } from 'vue'
import { createLoginForm } from './loginForm.js'

function setup({ codeSeconds = 60, outcome = true } = {}) {
  const calls = []
  const toasts = []
  const loginPassword = ref('secret1')
  const deps = {
    clearPassword: () => {
      loginPassword.value = ''
    },
    showToast: (...toast) => toasts.push(toast),
    goDesktop: () => calls.push(['goDesktop']),
    openExternalUrl: async (url) => calls.push(['open', url]),
    apiBaseUrl: 'https://cloud.palomir.test',
    actions: {
      authLoading: ref(false),
      authCodeLoading: ref(false),
      loginDesktop: async () => (calls.push(['loginDesktop']), outcome),
      requestAuthCode: async (mode) => (calls.push(['requestAuthCode', mode]), codeSeconds),
      registerDesktopAccount: async (code) => (calls.push(['registerDesktopAccount', code]), outcome),
      resetDesktopPassword: async (code) => (calls.push(['resetDesktopPassword', code]), outcome),
    },
  }
  return { form: createLoginForm(deps), deps, loginPassword, calls, toasts }
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('submit', () => {
  test.each([
    ['login', true, [['loginDesktop'], ['goDesktop']], 'login'],
    ['login', false, [['loginDesktop']], 'login'],
    ['register', true, [['registerDesktopAccount', '1234']], 'login'],
    ['register', false, [['registerDesktopAccount', '1234']], 'register'],
    ['reset', true, [['resetDesktopPassword', '1234']], 'login'],
    ['reset', false, [['resetDesktopPassword', '1234']], 'reset'],
  ])('in %s mode, an outcome of %s calls %j and ends in %s mode', async (mode, outcome, expected, endMode) => {
    const { form, calls } = setup({ outcome })
    form.setMode(mode)
    form.code.value = '1234'
    await form.submit()
    expect(calls).toEqual(expected)
    expect(form.mode.value).toBe(endMode)
  })

  test('without the agreement tick only the toast shows', async () => {
    const { form, calls, toasts } = setup()
    form.agreed.value = false
    expect(form.submitDisabled.value).toBe(true)
    await form.submit()
    expect(calls).toEqual([])
    expect(toasts).toEqual([['请先阅读并同意用户协议和隐私政策', true]])
  })

  test('while a run is in flight the button reads 处理中... and a second submit does nothing', async () => {
    const { form, deps, calls } = setup()
    deps.actions.authLoading.value = true
    expect(form.submitText.value).toBe('处理中...')
    expect(form.submitDisabled.value).toBe(true)
    await form.submit()
    expect(calls).toEqual([])
  })
})

describe('modes', () => {
  test.each([
    ['login', 'Palomir桌面端', '密码', '登录', false],
    ['register', '注册Palomir账号', '密码', '立即注册', true],
    ['reset', '修改登录密码', '请输入新密码', '确认修改密码', true],
  ])('%s mode shows its texts', (mode, title, placeholder, submit, usesCode) => {
    const { form } = setup()
    form.setMode(mode)
    expect([form.texts.value.title, form.texts.value.passwordPlaceholder, form.submitText.value, form.usesCode.value])
      .toEqual([title, placeholder, submit, usesCode])
  })

  test('a mode change clears password and code but keeps the countdown', async () => {
    const { form, loginPassword } = setup()
    form.setMode('register')
    form.code.value = '1234'
    await form.sendCode()
    form.setMode('reset')
    expect(loginPassword.value).toBe('')
    expect(form.code.value).toBe('')
    expect(form.countdown.value).toBe(60)
    expect(form.codeButtonDisabled.value).toBe(true)
  })
})

describe('SMS code countdown', () => {
  test.each([
    ['register', 'register', 60, 60],
    ['reset', 'reset', 12.2, 13],
    ['login', 'register', 0.3, 1],
  ])('in %s mode asks for a %s code; %d s counts from %d', async (mode, asked, seconds, shown) => {
    const { form, calls } = setup({ codeSeconds: seconds })
    form.setMode(mode)
    await form.sendCode()
    expect(calls).toEqual([['requestAuthCode', asked]])
    expect(form.countdown.value).toBe(shown)
    expect(form.codeButtonText.value).toBe(`${shown}s`)
    vi.advanceTimersByTime(1000 * (shown - 1))
    expect(form.countdown.value).toBe(1)
    vi.advanceTimersByTime(1000)
    expect(form.countdown.value).toBe(0)
    expect(form.codeButtonText.value).toBe('获取验证码')
    vi.advanceTimersByTime(5000)
    expect(form.countdown.value).toBe(0)
  })

  test('a failed request starts no countdown; requests are ignored while one runs or is in flight', async () => {
    const failed = setup({ codeSeconds: 0 })
    await failed.form.sendCode()
    expect(failed.form.countdown.value).toBe(0)

    const { form, deps, calls } = setup()
    deps.actions.authCodeLoading.value = true
    expect(form.codeButtonText.value).toBe('发送中')
    await form.sendCode()
    expect(calls).toEqual([])
    deps.actions.authCodeLoading.value = false
    await form.sendCode()
    await form.sendCode()
    expect(calls).toEqual([['requestAuthCode', 'register']])
  })

  test('a new countdown replaces the running one; stopping freezes it', () => {
    const { form } = setup()
    form.startCountdown(10)
    vi.advanceTimersByTime(3000)
    form.startCountdown(5)
    vi.advanceTimersByTime(1000)
    expect(form.countdown.value).toBe(4)
    form.stopCountdown()
    vi.advanceTimersByTime(10_000)
    expect(form.countdown.value).toBe(4)
  })
})

test.each([
  ['agreement', 'https://cloud.palomir.test/services/privacy.html#agreement'],
  ['privacy', 'https://cloud.palomir.test/services/privacy.html#privacy'],
])('the %s button opens %s and leaves the tick alone', (anchor, url) => {
  const { form, calls } = setup()
  form.openPolicy(anchor)
  expect(calls).toEqual([['open', url]])
  expect(form.agreed.value).toBe(true)
})
