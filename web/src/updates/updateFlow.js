import { ref } from 'vue'
import { errorText } from '../errorText.js'
import { formatVersionLabel } from './updateOperations.js'

// The home page's update check: silent 1.5 s after the page opens, normal from the version
// label. The silent check shows nothing while it asks and nothing when it fails (the console
// hears of it); the overlay takes the window once an update was found. The administrator's
// password can be put off with "稍后再说": the update then stays offered by a mark in the
// header (`offeredVersion`), seen at every width, until a check finds it gone; silent checks
// offer nothing more until the next start.

export const SILENT_CHECK_DELAY_MS = 1500
const FAILURE_TOAST_MS = 8000
const MAX_PERCENT_BEFORE_INSTALL = 99 // 100 % is shown only once the installation has finished
const LOG_TAG = '[linux-update]'
const SILENT_FAILURE_TEXT = '自动检查更新失败：'
const POSTPONED_TEXT = '已选择稍后再说，本次运行不再提示更新'

export const UPDATE_TEXTS = {
  upToDate: '当前已是最新版本',
  downloading: '正在下载更新…',
  installingWindows: '正在安装更新，请稍候…',
  restarting: '安装完成，正在重启…',
  checkingLinux: '正在检查更新…',
  downloadingLinux: '正在下载更新… ',
  packageReady: '更新包已下载完成，请输入管理员密码完成安装',
  installingLinux: '正在安装更新…',
  passwordMissing: '请输入管理员密码',
  failedAfterFinding: '更新失败：',
  unnamedVersion: '新版本',
}

// The toast of a check that failed before anything was found, chosen by what went wrong.
export function updateFailureToast(message) {
  const lower = message.toLowerCase()
  if (lower.includes('pubkey') || lower.includes('public key')) return `更新校验失败：公钥配置有问题（${message}）`
  if (lower.includes('signature')) return `更新校验失败：安装包与签名不匹配（${message}）`
  return `检查更新失败：${message}`
}

// deps: operations (updateOperations.js), showToast, log (console-like), setTimeout.
export function createUpdateFlow({ operations, showToast, log = console, setTimer = setTimeout }) {
  const versionLabel = ref('')
  const checkingUpdate = ref(false)
  const updateOverlayVisible = ref(false)
  const updateFound = ref(false)
  const updateRetry = ref(false)
  const updateStage = ref(UPDATE_TEXTS.downloading)
  const updatePercent = ref(0)
  const updateVersion = ref('')
  const passwordDialogVisible = ref(false)
  const packagePath = ref('')
  // Lives only here and in the install command's argument: never logged or stored.
  const password = ref('')
  const passwordError = ref('')
  const installing = ref(false)
  // The version of an update that was found and put off; "" when none waits.
  const offeredVersion = ref('')

  // The check that runs: { silent, linux }. Only one runs at a time.
  let running = null
  // Set by "稍后再说": silent checks offer nothing more until the next start.
  let postponed = false

  function setPassword(value) {
    password.value = value
  }

  function showLinuxChecking() {
    updatePercent.value = 0
    updateStage.value = UPDATE_TEXTS.checkingLinux
    updateOverlayVisible.value = true
  }

  async function runLinuxPreparation(check) {
    check.linux = true
    if (!check.silent) showLinuxChecking()
    log.info(`${LOG_TAG} 开始检查并下载`)
    const prepared = await operations.prepareLinuxUpdate((percent) => {
      updatePercent.value = Math.min(MAX_PERCENT_BEFORE_INSTALL, Number(percent) || 0)
      updateStage.value = `${UPDATE_TEXTS.downloadingLinux}${percent}%`
      // The package is coming: an update was found, the silent check shows it too.
      updateOverlayVisible.value = true
    })
    if (!prepared) {
      updateFound.value = false
      offeredVersion.value = ''
      updateOverlayVisible.value = false
      if (!check.silent) showToast(UPDATE_TEXTS.upToDate)
      return
    }
    log.info(`${LOG_TAG} 下载完成`, prepared)
    updateVersion.value = String(prepared.version ?? '')
    updateFound.value = true
    updatePercent.value = 100
    updateStage.value = UPDATE_TEXTS.packageReady
    packagePath.value = String(prepared.path ?? '')
    password.value = ''
    passwordError.value = ''
    updateOverlayVisible.value = true
    passwordDialogVisible.value = true
  }

  async function runShellUpdater(check) {
    const update = await operations.checkForUpdate()
    if (!update) {
      updateFound.value = false
      offeredVersion.value = ''
      if (!check.silent) showToast(UPDATE_TEXTS.upToDate)
      return
    }
    updateVersion.value = update.version
    updateFound.value = true
    updatePercent.value = 0
    updateStage.value = UPDATE_TEXTS.downloading
    updateOverlayVisible.value = true
    await operations.downloadAndInstallUpdate((record) => {
      if (record.total > 0) updatePercent.value = Math.min(MAX_PERCENT_BEFORE_INSTALL, record.percent)
      if (record.percent >= 100) updateStage.value = UPDATE_TEXTS.installingWindows
    })
    updateStage.value = UPDATE_TEXTS.restarting
    updatePercent.value = 100
  }

  function showFailure(failure, silent) {
    const message = errorText(failure)
    if (updateFound.value) {
      updateOverlayVisible.value = true
      updateRetry.value = true
      updateStage.value = `${UPDATE_TEXTS.failedAfterFinding}${message}`
      return
    }
    updateOverlayVisible.value = false
    if (silent) log.info(`${LOG_TAG} ${SILENT_FAILURE_TEXT}${message}`)
    else showToast(updateFailureToast(message), true, FAILURE_TOAST_MS)
  }

  // The user's check while a silent one runs: that one becomes the user's, shown as it goes
  // and reported when it ends.
  function makeVisible(check) {
    check.silent = false
    checkingUpdate.value = true
    if (check.linux && !updateOverlayVisible.value) showLinuxChecking()
  }

  // One check at a time: ignored while one runs (the user's check shows a silent one) or
  // while the overlay shows; after "稍后再说" silent checks are ignored too.
  async function checkUpdate(silent = false) {
    if (running) {
      if (!silent && running.silent) makeVisible(running)
      return
    }
    if (updateOverlayVisible.value || (silent && postponed)) return
    const check = { silent, linux: false }
    running = check
    checkingUpdate.value = !silent
    updateRetry.value = false
    try {
      if (await operations.isLinux()) await runLinuxPreparation(check)
      else await runShellUpdater(check)
    } catch (failure) {
      showFailure(failure, check.silent)
    } finally {
      running = null
      checkingUpdate.value = false
    }
  }

  function retryUpdate() {
    updateOverlayVisible.value = false
    updateRetry.value = false
    updateFound.value = false
    return checkUpdate(false)
  }

  // The password dialog's button or Enter. The password is taken as typed, blanks included.
  async function installUpdate() {
    if (installing.value) return
    if (password.value === '') {
      passwordError.value = UPDATE_TEXTS.passwordMissing
      return
    }
    installing.value = true
    passwordError.value = ''
    updateStage.value = UPDATE_TEXTS.installingLinux
    try {
      await operations.installLinuxUpdate(packagePath.value, password.value)
    } catch (failure) {
      passwordError.value = errorText(failure)
      return
    } finally {
      installing.value = false
    }
    passwordDialogVisible.value = false
    password.value = ''
    updateStage.value = UPDATE_TEXTS.restarting
    updatePercent.value = 100
    try {
      await operations.restart()
    } catch (failure) {
      // Installed but still running the old program: the overlay says so and offers a retry.
      showFailure(failure)
    }
  }

  // "稍后再说" (or Esc) in the password dialog: the window is the user's again, and the
  // header's mark offers the update until a check opens it again.
  function postponeUpdate() {
    if (installing.value) return
    postponed = true
    offeredVersion.value = updateVersion.value || UPDATE_TEXTS.unnamedVersion
    passwordDialogVisible.value = false
    password.value = ''
    passwordError.value = ''
    packagePath.value = ''
    updateFound.value = false
    updateOverlayVisible.value = false
    log.info(`${LOG_TAG} ${POSTPONED_TEXT}`)
  }

  // The home page's mount: the version label, then the silent check shortly after.
  async function startForHomePage() {
    setTimer(() => checkUpdate(true), SILENT_CHECK_DELAY_MS)
    versionLabel.value = formatVersionLabel(await operations.readAppVersion())
  }

  return {
    versionLabel,
    checkingUpdate,
    updateOverlayVisible,
    updateFound,
    updateRetry,
    updateStage,
    updatePercent,
    updateVersion,
    passwordDialogVisible,
    password,
    passwordError,
    installing,
    offeredVersion,
    setPassword,
    checkUpdate,
    retryUpdate,
    installUpdate,
    postponeUpdate,
    startForHomePage,
  }
}
