import { ref, watch } from 'vue'

// The one confirmation dialog through which every destructive action goes. `confirm` resolves
// true once the user confirms and false when the dialog is closed, so a caller reads
// `if (await confirm(text, okText)) …`. Opening another confirmation answers the pending one
// with false.
//
// A question about something that can end by itself (a transfer) passes `ended`, a function
// of reactive state that turns true once it has: the dialog then closes at once, answered
// false, since neither answer would mean anything any more. It is watched synchronously, so
// no click can confirm between the end and the close.
export function createConfirm() {
  const confirmVisible = ref(false)
  const confirmMessage = ref('')
  const confirmOkText = ref('')
  let answer = null
  let stopFollowing = null

  function settle(confirmed) {
    const resolve = answer
    answer = null
    stopFollowing?.()
    stopFollowing = null
    confirmVisible.value = false
    resolve?.(confirmed)
  }

  function confirm(message, okText, ended) {
    settle(false)
    if (ended?.()) return Promise.resolve(false)
    confirmMessage.value = message
    confirmOkText.value = okText
    confirmVisible.value = true
    const answered = new Promise((resolve) => {
      answer = resolve
    })
    if (ended) stopFollowing = watch(ended, (over) => over && settle(false), { flush: 'sync' })
    return answered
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
