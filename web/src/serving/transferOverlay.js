import { computed, ref } from 'vue'
import { formatTransferRate } from '../store/labels.js'
import { errorText } from '../errorText.js'
import { TOAST_INFO } from '../store/toast.js'

export const SAVING_TITLE = '正在保存文件'
export const UPLOADING_TITLE = '正在上传文件'
export const SERVING_TITLE = '正在提供共享文件'
export const CANCEL_SAVE_LABEL = '取消保存'
export const CANCEL_UPLOAD_LABEL = '取消上传'
export const STOP_SERVING_LABEL = '停止传输'

// The one transfer overlay of the page: a save of a remote file takes it while it runs; the
// file this computer serves shows otherwise. `save` holds the save's values (remoteSaving,
// uploading, fileName, savedBytes, totalBytes, percent, rate), `serving` the serving overlay.
// An upload to another computer runs in the save's place and is named as an upload. The save
// ends a stop through `clearTransferCancelPending`.
// confirm (message, okText) resolves true when the user confirms.
export function createTransferOverlay({ serving, save, invoke, confirm, showToast }) {
  const saving = () => Boolean(save.remoteSaving.value)
  const pick = (fromSave, fromServing) => computed(() => (saving() ? fromSave.value : fromServing.value))

  const transferOverlayVisible = computed(() => saving() || serving.visible.value)
  const transferOverlayUpload = computed(() => saving() && Boolean(save.uploading.value))
  const bySide = (forSave, forUpload, forServing) =>
    computed(() => (transferOverlayUpload.value ? forUpload : saving() ? forSave : forServing))
  const transferOverlayTitle = bySide(SAVING_TITLE, UPLOADING_TITLE, SERVING_TITLE)
  const transferOverlayFileName = pick(save.fileName, serving.fileName)
  const transferOverlaySavedBytes = pick(save.savedBytes, serving.savedBytes)
  const transferOverlayTotalBytes = pick(save.totalBytes, serving.totalBytes)
  const transferOverlayPercent = pick(save.percent, serving.percent)
  const transferOverlayRateLabel = computed(() => formatTransferRate(saving() ? save.rate.value : serving.rate.value))
  const transferOverlayCancelLabel = bySide(CANCEL_SAVE_LABEL, CANCEL_UPLOAD_LABEL, STOP_SERVING_LABEL)
  const transferCancelPending = ref(false)

  async function stopTransfer() {
    const whileSaving = saving()
    const label = transferOverlayCancelLabel.value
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
      // The save or upload clears the pending mark itself when it ends.
      showToast(`正在${label}…`, TOAST_INFO)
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
    transferOverlayUpload,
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
