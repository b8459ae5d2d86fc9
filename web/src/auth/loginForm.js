// The sign-in page's own state and operations: the three modes, the typed SMS code, the
// agreement tick and the code countdown. The component only lays them out.
import { computed, ref } from 'vue'

export const TEXT_AGREEMENT_REQUIRED = '请先阅读并同意用户协议和隐私政策'
const POLICY_PAGE_PATH = '/services/privacy.html'
const COUNTDOWN_TICK_MS = 1000

const MODE_TEXTS = {
  login: {
    title: 'Palomir桌面端',
    subtitle: '登录后进入文件主页面，继续管理本机共享与远程访问。',
    passwordPlaceholder: '密码',
    submit: '登录',
  },
  register: {
    title: '注册Palomir账号',
    subtitle: '使用手机号和短信验证码完成身份验证。',
    passwordPlaceholder: '密码',
    submit: '立即注册',
  },
  reset: {
    title: '修改登录密码',
    subtitle: '使用手机号和短信验证码完成身份验证。',
    passwordPlaceholder: '请输入新密码',
    submit: '确认修改密码',
  },
}

// deps: actions (the sign-in actions: loginDesktop, requestAuthCode, registerDesktopAccount,
// resetDesktopPassword and their authLoading and authCodeLoading), clearPassword (empties the
// password field), showToast, goDesktop (leaves for the desktop route), openExternalUrl (which
// never fails) and the cloud origin apiBaseUrl.
export function createLoginForm(deps) {
  const mode = ref('login')
  const code = ref('')
  const agreed = ref(true)
  const countdown = ref(0)
  let countdownTimer = null

  const texts = computed(() => MODE_TEXTS[mode.value])
  const usesCode = computed(() => mode.value !== 'login')
  const codeButtonDisabled = computed(() => countdown.value > 0 || deps.actions.authCodeLoading.value)
  const codeButtonText = computed(() => {
    if (deps.actions.authCodeLoading.value) return '发送中'
    if (countdown.value > 0) return `${countdown.value}s`
    return '获取验证码'
  })
  const submitText = computed(() => (deps.actions.authLoading.value ? '处理中...' : texts.value.submit))
  const submitDisabled = computed(() => deps.actions.authLoading.value || !agreed.value)

  function stopCountdown() {
    clearInterval(countdownTimer)
    countdownTimer = null
  }

  function startCountdown(seconds) {
    stopCountdown()
    countdown.value = Math.max(1, Math.ceil(seconds))
    countdownTimer = setInterval(() => {
      countdown.value = Math.max(0, countdown.value - 1)
      if (countdown.value <= 0) stopCountdown()
    }, COUNTDOWN_TICK_MS)
  }

  function setMode(next) {
    mode.value = next
    deps.clearPassword()
    code.value = ''
  }

  async function submit() {
    if (!agreed.value) {
      deps.showToast(TEXT_AGREEMENT_REQUIRED, true)
      return
    }
    // Enter in a field submits too; it must not start a second run beside the disabled button.
    if (deps.actions.authLoading.value) return
    if (mode.value === 'register') {
      if (await deps.actions.registerDesktopAccount(code.value)) setMode('login')
    } else if (mode.value === 'reset') {
      if (await deps.actions.resetDesktopPassword(code.value)) setMode('login')
    } else if (await deps.actions.loginDesktop()) {
      deps.goDesktop()
    }
  }

  async function sendCode() {
    if (codeButtonDisabled.value) return
    const seconds = await deps.actions.requestAuthCode(mode.value === 'reset' ? 'reset' : 'register')
    if (seconds > 0) startCountdown(seconds)
  }

  // anchor: "agreement" or "privacy". The page is the cloud's; a failure to open it shows nothing.
  function openPolicy(anchor) {
    deps.openExternalUrl(`${deps.apiBaseUrl}${POLICY_PAGE_PATH}#${anchor}`)
  }

  return {
    mode,
    code,
    agreed,
    countdown,
    texts,
    usesCode,
    codeButtonText,
    codeButtonDisabled,
    submitText,
    submitDisabled,
    submit,
    sendCode,
    setMode,
    startCountdown,
    stopCountdown,
    openPolicy,
  }
}
