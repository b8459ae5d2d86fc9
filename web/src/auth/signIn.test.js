import { describe, expect, test } from 'vitest'
import { createSignInActions } from './signIn.js'

// The actions over holders and fakes that write every call, in order, into one journal.
function setup({ account = ' 13800000000 ', password = ' secret1 ', cloud = {}, failing = {}, activeRootId = 'root-1' } = {}) {
  const journal = []
  const toasts = []
  const state = {
    loginAccount: { value: account },
    loginPassword: { value: password },
    authSession: { value: { token: 'old-token', userId: '1', account: '13900000000', displayName: 'old' } },
    deviceName: { value: '书房电脑' },
    activeRootId: { value: activeRootId },
  }
  const step = (name, result) => async (...args) => {
    journal.push([name, ...args])
    if (name in failing) throw new Error(failing[name])
    return result
  }
  const actions = createSignInActions({
    state,
    clientPlatform: 'Linux x86_64',
    cloudRequest: async (path, request) => {
      journal.push(['cloud', path, request.method, JSON.parse(request.body)])
      if (path in failing) throw new Error(failing[path])
      return path in cloud ? cloud[path] : null
    },
    invoke: step('invoke', { deviceId: 'desktop:1700000000123456789', connectedPhones: [], logs: [] }),
    showToast: (...toast) => toasts.push(toast),
    startSession: (record) => {
      state.authSession.value = record
    },
    clearLoginPassword: () => {
      state.loginPassword.value = ''
    },
    saveAccountState: step('saveAccountState'),
    switchAccount: step('switchAccount'),
    listDirectory: step('listDirectory'),
    connectDesktopSocket: (...args) => journal.push(['connectDesktopSocket', ...args]),
    waitForOnline: step('waitForOnline'),
    scheduleStateSave: (...args) => journal.push(['scheduleStateSave', ...args]),
    refreshRemoteDevices: step('refreshRemoteDevices'),
  })
  return { actions, state, journal, toasts }
}

const LOGIN_REPLY = { token: 'token-2', user: { id: 88, account: '13800000000', displayName: '小王', name: 'wang' } }

describe('validation', () => {
  test.each([
    ['sign-in without account', 'login', '  ', 'secret1', '', '请输入账号和密码'],
    ['sign-in with six spaces for password', 'login', '13800000000', '      ', '', '请输入账号和密码'],
    ['code request with a short number', 'code', '1380000000', '', '', '请输入正确的手机号码'],
    ['code request with a number starting 12', 'code', '12800000000', '', '', '请输入正确的手机号码'],
    ['registration with a bad number', 'register', '23800000000', 'secret1', '1234', '请输入正确的手机号码'],
    ['registration with six spaces for password', 'register', '13800000000', '      ', '1234', '密码至少需要 6 位'],
    ['reset with a five-letter password', 'reset', '13800000000', 'abcde', '1234', '新密码至少需要 6 位'],
    ['registration with a three-digit code', 'register', '13800000000', 'secret1', '123', '请输入正确的短信验证码'],
    ['reset with a nine-digit code', 'reset', '13800000000', 'secret1', '123456789', '请输入正确的短信验证码'],
    ['registration with a code of letters', 'register', '13800000000', 'secret1', 'abcd', '请输入正确的短信验证码'],
  ])('%s: error toast, nothing sent', async (_name, action, account, password, code, expected) => {
    const { actions, journal, toasts, state } = setup({ account, password })
    const run = {
      login: () => actions.loginDesktop(),
      code: () => actions.requestAuthCode('register'),
      register: () => actions.registerDesktopAccount(code),
      reset: () => actions.resetDesktopPassword(code),
    }[action]
    expect(await run()).toBe(action === 'code' ? 0 : false)
    expect(toasts).toEqual([[expected, true]])
    expect(journal).toEqual([])
    expect(actions.authLoading.value).toBe(false)
  })
})

describe('loginDesktop', () => {
  test('runs its steps in order with the trimmed values and the known device id', async () => {
    const { actions, state, journal, toasts } = setup({ cloud: { '/api/auth/login': LOGIN_REPLY } })
    expect(await actions.loginDesktop()).toBe(true)
    const accountState = { deviceId: 'desktop:1700000000123456789', connectedPhones: [], logs: [] }
    expect(journal).toEqual([
      ['invoke', 'load_desktop_account_state', { accountId: '13800000000' }],
      ['cloud', '/api/auth/login', 'POST', {
        account: '13800000000', password: 'secret1', appCode: 'palomir', clientId: 'desktop:1700000000123456789',
        deviceType: 'desktop', platform: 'Linux x86_64', brand: '', model: '书房电脑',
      }],
      ['saveAccountState'],
      ['switchAccount', '13800000000', accountState],
      ['listDirectory', ''],
      ['connectDesktopSocket'],
      ['waitForOnline'],
      ['scheduleStateSave'],
      ['refreshRemoteDevices'],
    ])
    expect(state.authSession.value).toEqual({ token: 'token-2', userId: '88', account: '13800000000', displayName: '小王' })
    expect(state.loginPassword.value).toBe('')
    expect(actions.authLoading.value).toBe(false)
    expect(toasts).toEqual([['账号已登录']])
  })

  test('an account that is no mobile number is sent as typed; no active folder, no listing', async () => {
    const { actions, journal } = setup({ account: 'admin', activeRootId: '' })
    await actions.loginDesktop()
    expect(journal.find((entry) => entry[0] === 'cloud')[3].account).toBe('admin')
    expect(journal.map((entry) => entry[0])).not.toContain('listDirectory')
  })

  test.each([
    ['displayName', { id: 1, account: '13700000000', displayName: 'D', name: 'N' }, { userId: '1', account: '13700000000', displayName: 'D' }],
    ['name', { id: '2', account: '13700000000', name: 'N' }, { userId: '2', account: '13700000000', displayName: 'N' }],
    ['the account', { id: 3, account: '13700000000' }, { userId: '3', account: '13700000000', displayName: '13700000000' }],
    ['the typed account', { id: 4 }, { userId: '4', account: '13800000000', displayName: '13800000000' }],
  ])('the shown name falls back to %s', async (_name, user, expected) => {
    const { actions, state, journal } = setup({ cloud: { '/api/auth/login': { token: 't', user } } })
    await actions.loginDesktop()
    expect(state.authSession.value).toEqual({ token: 't', ...expected })
    expect(journal.find((entry) => entry[0] === 'switchAccount')[1]).toBe(expected.account)
  })

  test.each([
    ['the account state cannot be read', 'invoke', 'invoke', 'Command failed'],
    ['the service refuses', '/api/auth/login', 'cloud', '账号或密码错误'],
    ["the previous account's state cannot be saved", 'saveAccountState', 'saveAccountState', '磁盘已满'],
    ["the new account's state cannot be switched to", 'switchAccount', 'switchAccount', '切换失败'],
  ])('when %s the previous sign-in stays and nothing follows', async (_name, failingStep, journalEntry, message) => {
    const { actions, state, journal, toasts } = setup({ cloud: { '/api/auth/login': LOGIN_REPLY }, failing: { [failingStep]: message } })
    expect(await actions.loginDesktop()).toBe(false)
    expect(journal.at(-1)[0]).toBe(journalEntry)
    expect(state.authSession.value.token).toBe('old-token')
    expect(state.loginPassword.value).toBe(' secret1 ')
    expect(toasts).toEqual([[message, true]])
    expect(actions.authLoading.value).toBe(false)
  })
})

describe('SMS codes, registration and reset', () => {
  test.each([
    ['register', '/api/auth/register/send-code', { retryAfterSeconds: 45 }, 45],
    ['reset', '/api/auth/password-reset/send-code', { retryAfterSeconds: '30' }, 30],
    ['register', '/api/auth/register/send-code', { retryAfterSeconds: 12.2 }, 12.2],
    ['register', '/api/auth/register/send-code', { retryAfterSeconds: 0 }, 60],
    ['register', '/api/auth/register/send-code', {}, 60],
    ['reset', '/api/auth/password-reset/send-code', null, 60],
  ])('a %s code goes to %s; reply %j gives %d s', async (mode, path, reply, seconds) => {
    const { actions, state, journal, toasts } = setup({ cloud: { [path]: reply } })
    expect(await actions.requestAuthCode(mode)).toBe(seconds)
    expect(journal).toEqual([['cloud', path, 'POST', { account: '13800000000' }]])
    expect(toasts).toEqual([['验证码已发送，5分钟内有效']])
    expect(actions.authCodeLoading.value).toBe(false)
  })

  test('a refused code request shows the error and gives 0', async () => {
    const { actions, state, toasts } = setup({ failing: { '/api/auth/register/send-code': '发送过于频繁' } })
    expect(await actions.requestAuthCode('register')).toBe(0)
    expect(toasts).toEqual([['发送过于频繁', true]])
    expect(actions.authCodeLoading.value).toBe(false)
  })

  test.each([
    ['registerDesktopAccount', '/api/auth/register', '注册成功，请登录'],
    ['resetDesktopPassword', '/api/auth/password-reset', '密码修改成功，请登录'],
  ])('%s posts the trimmed form to %s and clears the password', async (action, path, doneText) => {
    const { actions, state, journal, toasts } = setup()
    expect(await actions[action](' 123456 ')).toBe(true)
    expect(journal).toEqual([['cloud', path, 'POST', { account: '13800000000', password: 'secret1', verifyCode: '123456' }]])
    expect(state.loginPassword.value).toBe('')
    expect(toasts).toEqual([[doneText]])
    expect(actions.authLoading.value).toBe(false)
  })

  test('a refused registration keeps the password and shows the error', async () => {
    const { actions, state, toasts } = setup({ failing: { '/api/auth/register': '验证码错误' } })
    expect(await actions.registerDesktopAccount('1234')).toBe(false)
    expect(state.loginPassword.value).toBe(' secret1 ')
    expect(toasts).toEqual([['验证码错误', true]])
  })
})
