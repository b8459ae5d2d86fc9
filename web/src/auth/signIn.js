// The store's sign-in actions: signing in with a mobile number and password, asking for an SMS
// code, registering and resetting the password. Each validates first, shows its failure as an
// error toast and resolves to a plain outcome instead of failing.
import { ref } from 'vue'
import { errorText } from '../errorText.js'
import { text } from '../valueText.js'

export const APP_CODE = 'palomir'
const DEVICE_TYPE = 'desktop'
const MIN_PASSWORD_LENGTH = 6
// The service's own wait between two codes for one number; used when it names none.
const DEFAULT_CODE_RETRY_SECONDS = 60

const MOBILE_NUMBER = /^1[3-9]\d{9}$/
const SMS_CODE = /^\d{4,8}$/

export const TEXT_ACCOUNT_AND_PASSWORD = '请输入账号和密码'
export const TEXT_MOBILE_NUMBER = '请输入正确的手机号码'
export const TEXT_PASSWORD_SHORT = '密码至少需要 6 位'
export const TEXT_NEW_PASSWORD_SHORT = '新密码至少需要 6 位'
export const TEXT_SMS_CODE = '请输入正确的短信验证码'

// Each check gives the text of its first failed rule, or the empty text.
export function signInProblem(account, password) {
  return account.trim() && password.trim() ? '' : TEXT_ACCOUNT_AND_PASSWORD
}

export function accountProblem(account) {
  return MOBILE_NUMBER.test(account.trim()) ? '' : TEXT_MOBILE_NUMBER
}

export function codeFormProblem(mode, account, password, code) {
  if (accountProblem(account)) return TEXT_MOBILE_NUMBER
  if (password.trim().length < MIN_PASSWORD_LENGTH) return mode === 'reset' ? TEXT_NEW_PASSWORD_SHORT : TEXT_PASSWORD_SHORT
  if (!SMS_CODE.test(code.trim())) return TEXT_SMS_CODE
  return ''
}

const CODE_FORMS = {
  register: { path: '/api/auth/register', sendCodePath: '/api/auth/register/send-code', doneText: '注册成功，请登录' },
  reset: { path: '/api/auth/password-reset', sendCodePath: '/api/auth/password-reset/send-code', doneText: '密码修改成功，请登录' },
}

// deps:
//   state: { loginAccount, loginPassword, deviceName, activeRootId } — `{ value }`
//          holders (the session's and the folders' refs in the page), read only
//   clientPlatform; cloudRequest, invoke, showToast
//   startSession, clearLoginPassword, saveAccountState, switchAccount, scheduleStateSave: the
//   session's actions; listDirectory: the folders'; connectDesktopSocket, waitForOnline: the
//   desktop socket's; refreshRemoteDevices: the remote computers'
export function createSignInActions(deps) {
  const { state, showToast } = deps
  const authLoading = ref(false)
  const authCodeLoading = ref(false)

  function postJson(path, body) {
    return deps.cloudRequest(path, { method: 'POST', body: JSON.stringify(body) })
  }

  // One action of the sign-in form: a problem found in the form is shown and ends it before
  // it starts; `busy` is set while it runs; a failure is shown as an error toast. Resolves
  // what `work` resolves, or `failed`.
  async function runAction(problem, busy, failed, work) {
    if (problem) {
      showToast(problem, true)
      return failed
    }
    busy.value = true
    try {
      return await work()
    } catch (failure) {
      showToast(errorText(failure), true)
      return failed
    } finally {
      busy.value = false
    }
  }

  function loginDesktop() {
    const problem = signInProblem(state.loginAccount.value, state.loginPassword.value)
    return runAction(problem, authLoading, false, async () => {
      const typedAccount = state.loginAccount.value.trim()
      // The device id this account already has on this computer travels as its clientId.
      const accountState = await deps.invoke('load_desktop_account_state', { accountId: typedAccount })
      const reply = await postJson('/api/auth/login', {
        account: typedAccount,
        password: state.loginPassword.value.trim(),
        appCode: APP_CODE,
        clientId: text(accountState?.deviceId),
        deviceType: DEVICE_TYPE,
        platform: deps.clientPlatform,
        brand: '',
        model: state.deviceName.value,
      })
      // The account being left is saved before the new sign-in takes effect; a failure up to
      // here leaves the previous sign-in in force.
      await deps.saveAccountState()
      const user = reply?.user ?? {}
      const account = text(user.account) || typedAccount
      // The account's state (its device id) comes in before its token: the chat restarts on
      // every change of either, and the token beside the previous account's device id would
      // open a chat socket under a mixed identity.
      await deps.switchAccount(account, accountState)
      deps.startSession({
        token: text(reply?.token),
        userId: text(user.id),
        account,
        displayName: text(user.displayName) || text(user.name) || account,
      })
      if (state.activeRootId.value) await deps.listDirectory('')
      deps.connectDesktopSocket()
      await deps.waitForOnline()
      deps.clearLoginPassword()
      deps.scheduleStateSave()
      await deps.refreshRemoteDevices()
      showToast('账号已登录')
      return true
    })
  }

  // Resolves the seconds to wait before the next code, or 0 when no code was sent.
  function requestAuthCode(mode) {
    return runAction(accountProblem(state.loginAccount.value), authCodeLoading, 0, async () => {
      const form = mode === 'reset' ? CODE_FORMS.reset : CODE_FORMS.register
      const reply = await postJson(form.sendCodePath, { account: state.loginAccount.value.trim() })
      showToast('验证码已发送，5分钟内有效')
      return Number(reply?.retryAfterSeconds) || DEFAULT_CODE_RETRY_SECONDS
    })
  }

  function submitCodeForm(mode, code) {
    const problem = codeFormProblem(mode, state.loginAccount.value, state.loginPassword.value, code)
    return runAction(problem, authLoading, false, async () => {
      await postJson(CODE_FORMS[mode].path, {
        account: state.loginAccount.value.trim(),
        password: state.loginPassword.value.trim(),
        verifyCode: code.trim(),
      })
      deps.clearLoginPassword()
      showToast(CODE_FORMS[mode].doneText)
      return true
    })
  }

  return {
    authLoading,
    authCodeLoading,
    loginDesktop,
    requestAuthCode,
    registerDesktopAccount: (code) => submitCodeForm('register', code),
    resetDesktopPassword: (code) => submitCodeForm('reset', code),
  }
}
