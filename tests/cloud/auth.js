// The test cloud's accounts: sign-in, SMS codes, registration and password reset under
// /api/auth/. Accounts are seeded by the test or registered through the page; codes are
// issued in order ("100001", "100002", …) so a test can read and type them.

const DEFAULT_RETRY_SECONDS = 60

function failure(status, message) {
  return { status, body: { message } }
}

export function createAuthService() {
  const accounts = new Map()
  const codes = new Map()
  const sessions = new Map()
  let nextUserId = 1000
  let nextCode = 100001
  let nextToken = 1
  let retryAfterSeconds = DEFAULT_RETRY_SECONDS

  function issueCode(purpose, account) {
    const code = String(nextCode++)
    codes.set(`${purpose} ${account}`, code)
    return { body: retryAfterSeconds === undefined ? {} : { retryAfterSeconds } }
  }

  function spendCode(purpose, account, verifyCode) {
    const key = `${purpose} ${account}`
    if (!codes.has(key) || codes.get(key) !== verifyCode) return false
    codes.delete(key)
    return true
  }

  const routes = {
    'POST /api/auth/login': ({ account, password, clientId }) => {
      const user = accounts.get(account)
      if (!user || user.password !== password) return failure(401, '账号或密码错误')
      const token = `token-${user.id}-${nextToken++}`
      sessions.set(token, { userId: user.id, account, clientId })
      return { body: { token, user: { id: user.id, account, displayName: user.displayName, name: user.name } } }
    },
    'POST /api/auth/register/send-code': ({ account }) =>
      accounts.has(account) ? failure(409, '该手机号已注册') : issueCode('register', account),
    'POST /api/auth/password-reset/send-code': ({ account }) =>
      accounts.has(account) ? issueCode('reset', account) : failure(404, '账号不存在'),
    'POST /api/auth/register': ({ account, password, verifyCode }) => {
      if (accounts.has(account)) return failure(409, '该手机号已注册')
      if (!spendCode('register', account, verifyCode)) return failure(400, '验证码错误')
      accounts.set(account, { id: nextUserId++, password, displayName: '', name: '' })
      return { body: { ok: true } }
    },
    'POST /api/auth/password-reset': ({ account, password, verifyCode }) => {
      if (!accounts.has(account)) return failure(404, '账号不存在')
      if (!spendCode('reset', account, verifyCode)) return failure(400, '验证码错误')
      accounts.get(account).password = password
      return { body: { ok: true } }
    },
  }

  return {
    // The reply for a logged request of one of these paths, or undefined for any other path.
    handle(entry) {
      const route = routes[`${entry.method} ${entry.path}`]
      return route && route(entry.body ?? {})
    },
    seedAccount({ account, password, id = nextUserId++, displayName = '', name = '' }) {
      accounts.set(account, { id, password, displayName, name })
    },
    account: (account) => accounts.get(account),
    codeFor: (purpose, account) => codes.get(`${purpose} ${account}`),
    session: (token) => sessions.get(token),
    tokens: () => [...sessions.keys()],
    // The retryAfterSeconds of code replies; undefined leaves the member out.
    setRetryAfterSeconds(seconds) {
      retryAfterSeconds = seconds
    },
    reset() {
      accounts.clear()
      codes.clear()
      sessions.clear()
      retryAfterSeconds = DEFAULT_RETRY_SECONDS
    },
  }
}
