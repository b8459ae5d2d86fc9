import { ref } from 'vue'

// The one confirmation dialog through which every destructive action goes. `confirm` resolves
// true once the user confirms and false when the dialog is closed, so a caller reads
// `if (await confirm(text, okText)) …`. Opening another confirmation answers the pending one
// with false.
export function createConfirm() {
  const confirmVisible = ref(false)
  const confirmMessage = ref('')
  const confirmOkText = ref('')
  let answer = null

  function settle(confirmed) {
    const resolve = answer
    answer = null
    confirmVisible.value = false
    resolve?.(confirmed)
  }

  function confirm(message, okText) {
    settle(false)
    confirmMessage.value = message
    confirmOkText.value = okText
    confirmVisible.value = true
    return new Promise((resolve) => {
      answer = resolve
    })
  }

  return {
    confirmVisible,
    confirmMessage,
    confirmOkText,
    confirm,
    closeConfirm: () => settle(false),
    runConfirm: () => settle(true),
  }
}
