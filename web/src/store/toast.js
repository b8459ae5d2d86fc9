import { ref } from 'vue'

const TOAST_MS = 3000
const ERROR_TOAST_MS = 8000 // errors stay longer: they usually need reading

// A newer toast replaces the shown one at once and gets its full time. Hiding leaves the
// text in place so the toast fades out with it.
export function createToast() {
  const toastText = ref('')
  const toastVisible = ref(false)
  const toastIsError = ref(false)
  let hideTimer = null

  function showToast(text, isError = false, duration) {
    toastText.value = text
    toastIsError.value = isError
    toastVisible.value = true
    clearTimeout(hideTimer)
    hideTimer = setTimeout(() => {
      toastVisible.value = false
    }, duration || (isError ? ERROR_TOAST_MS : TOAST_MS))
  }

  return { toastText, toastVisible, toastIsError, showToast }
}
