import { computed, ref } from 'vue'
import { formatTransferRate } from '../store/labels.js'
import { errorText } from '../errorText.js'

export const SAVING_TITLE = '正在保存文件'
export const SERVING_TITLE = '正在提供共享文件'
export const CANCEL_SAVE_LABEL = '取消保存'
export const STOP_SERVING_LABEL = '停止传输'

// The one transfer overlay of the page: a save of a remote file takes it while it runs; the
// file this computer serves shows otherwise. `save` holds the save's values (remoteSaving,
// fileName, savedBytes, totalBytes, percent, rate), `serving` the serving overlay. The save
// ends a stop through `clearTransferCancelPending`.
// confirm (message, okText) resolves true when the user confirms.
export function createTransferOverlay({ serving, save, invoke, confirm, showToast }) {
  const saving = () => Boolean(save.remoteSaving.value)
  const pick = (fromSave, fromServing) => computed(() => (saving() ? fromSave.value : fromServing.value))

  const transferOverlayVisible = computed(() => saving() || serving.visible.value)
  const transferOverlayTitle = computed(() => (saving() ? SAVING_TITLE : SERVING_TITLE))
  const transferOverlayFileName = pick(save.fileName, serving.fileName)
  const transferOverlaySavedBytes = pick(save.savedBytes, serving.savedBytes)
  const transferOverlayTotalBytes = pick(save.totalBytes, serving.totalBytes)
  const transferOverlayPercent = pick(save.percent, serving.percent)
  const transferOverlayRateLabel = computed(() => formatTransferRate(saving() ? save.rate.value : serving.rate.value))
  const transferOverlayCancelLabel = computed(() => (saving() ? CANCEL_SAVE_LABEL : STOP_SERVING_LABEL))
  const transferCancelPending = ref(false)

  async function stopTransfer() {
    const whileSaving = saving()
    transferCancelPending.value = true
    try {
      await invoke('cancel_active_transfer')
    } catch (error) {
      transferCancelPending.value = false
      showToast(errorText(error), true)
      return
    }
    if (serving.visible.value) {
      const shown = serving.transferId.value
      if (serving.isWatchedLanDownload(shown)) serving.finishLanDownload(shown)
      else serving.closeServingOverlay(shown)
    }
    if (whileSaving) {
      // The save clears the pending mark itself when it ends.
      showToast('正在取消保存…')
    } else {
      showToast('已停止传输')
      transferCancelPending.value = false
    }
  }

  // A save or upload that ended, however it ended, has no stop left to carry out.
  function clearTransferCancelPending() {
    transferCancelPending.value = false
  }

  async function confirmCancelTransfer() {
    if (!transferOverlayVisible.value || transferCancelPending.value) return
    const label = transferOverlayCancelLabel.value
    const confirmed = await confirm(
      `确定要${label}吗？当前传输会立即停止，已经保存的部分会保留，下次可以继续。`,
      `确认${label}`,
    )
    if (confirmed) await stopTransfer()
  }

  return {
    transferOverlayVisible,
    transferOverlayTitle,
    transferOverlayFileName,
    transferOverlaySavedBytes,
    transferOverlayTotalBytes,
    transferOverlayPercent,
    transferOverlayRateLabel,
    transferOverlayCancelLabel,
    transferCancelPending,
    clearTransferCancelPending,
    confirmCancelTransfer,
  }
}
