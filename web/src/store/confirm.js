import { ref } from 'vue'

// The one confirmation dialog through which every destructive action goes.
export const confirmVisible = ref(false)
export const confirmMessage = ref('')
export const confirmOkText = ref('')
let pendingAction = null

// Opening another confirmation replaces the pending one.
export function openConfirm(message, okText, action) {
  confirmMessage.value = message
  confirmOkText.value = okText
  pendingAction = action
  confirmVisible.value = true
}

export function closeConfirm() {
  confirmVisible.value = false
  pendingAction = null
}

export async function runConfirm() {
  const action = pendingAction
  closeConfirm()
  try {
    await action?.()
  } catch {
    // An action reports its own failures; the dialog adds nothing.
  }
}
