import { ref } from 'vue'

const TOAST_MS = 3000
const ERROR_TOAST_MS = 8000 // errors stay longer: they usually need reading

// The second argument of showToast for a notice that is neither a success nor an error: work
// under way ("正在上传…"), an instruction ("请选择保存位置") or a choice the user called off
// ("已取消选择保存位置"). It carries neither the tick nor the error's mark.
export const TOAST_INFO = 'info'

// A newer toast replaces the shown one at once and gets its full time. Hiding leaves the
// text in place so the toast fades out with it.
export function createToast() {
  const toastText = ref('')
  // A part of the text, a path, that the toast may shorten in its middle when the whole text
  // does not fit; the caller keeps the whole text in the access log.
  const toastPath = ref('')
  const toastVisible = ref(false)
  const toastIsError = ref(false)
  const toastIsInfo = ref(false)
  let hideTimer = null
  // Numbers the toasts shown, so that a toast's own dismissal never hides a later one.
  let shownCount = 0

  function hide() {
    clearTimeout(hideTimer)
    toastVisible.value = false
  }

  // kind: false for a success, true for an error, TOAST_INFO for a neutral notice.
  // Answers a function that hides this toast while it is still the one shown: an instruction
  // goes once what it asked for has happened.
  function showToast(text, kind = false, duration, { path = '' } = {}) {
    const isError = kind !== TOAST_INFO && Boolean(kind)
    toastText.value = text
    toastPath.value = path
    toastIsError.value = isError
    toastIsInfo.value = kind === TOAST_INFO
    toastVisible.value = true
    clearTimeout(hideTimer)
    hideTimer = setTimeout(() => {
      toastVisible.value = false
    }, duration || (isError ? ERROR_TOAST_MS : TOAST_MS))
    const shown = ++shownCount
    return () => {
      if (shown === shownCount) hide()
    }
  }

  // A toast about a screen goes with that screen: the screen that is left hides it.
  function hideToast() {
    hide()
  }

  return { toastText, toastPath, toastVisible, toastIsError, toastIsInfo, showToast, hideToast }
}
