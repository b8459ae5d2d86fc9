import { ref } from 'vue'

const TOAST_MS = 3000
const ERROR_TOAST_MS = 8000 // errors stay longer: they usually need reading

// The second argument of showToast for a notice of work under way ("正在上传…"): neither a
// success nor an error, so it carries neither the tick nor the error's mark.
export const TOAST_INFO = 'info'

// A newer toast replaces the shown one at once and gets its full time. Hiding leaves the
// text in place so the toast fades out with it.
export function createToast() {
  const toastText = ref('')
  const toastVisible = ref(false)
  const toastIsError = ref(false)
  const toastIsInfo = ref(false)
  let hideTimer = null

  // kind: false for a success, true for an error, TOAST_INFO for work under way.
  function showToast(text, kind = false, duration) {
    const isError = kind !== TOAST_INFO && Boolean(kind)
    toastText.value = text
    toastIsError.value = isError
    toastIsInfo.value = kind === TOAST_INFO
    toastVisible.value = true
    clearTimeout(hideTimer)
    hideTimer = setTimeout(() => {
      toastVisible.value = false
    }, duration || (isError ? ERROR_TOAST_MS : TOAST_MS))
  }

  // A toast about a screen goes with that screen: the screen that is left hides it.
  function hideToast() {
    clearTimeout(hideTimer)
    toastVisible.value = false
  }

  return { toastText, toastVisible, toastIsError, toastIsInfo, showToast, hideToast }
}
