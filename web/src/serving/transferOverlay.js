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
// ends a stop through `clearTransferCancelPending`; `save.transferRun` tells one save or upload
// from the next, and `save.stopRemoteTransfer` stops the one named, at whatever step it is.
// A served file is stopped by the cancel every served transfer watches.
// confirm (message, okText, ended) resolves true when the user confirms, false once `ended()`.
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

  // The transfer a stop would be about: the save or upload running now, else the served
  // file shown. A question about it lasts only as long as that transfer is the one running.
  function shownTransfer() {
    if (saving()) return { kind: 'save', run: save.transferRun.value }
    return { kind: 'serving', id: serving.transferId.value, name: serving.fileName.value }
  }

  function stillRunning(transfer) {
    if (transfer.kind === 'save') return saving() && save.transferRun.value === transfer.run
    return !saving() && serving.visible.value && serving.transferId.value === transfer.id
  }

  // A save or upload reports its own end ("已上传「…」", "已保存「…」"); a served file whose
  // overlay went away (not one that another served file took over) is told here, since
  // nothing else would say why the question went away.
  function tellServingEnded(transfer) {
    if (transfer.kind === 'serving' && !serving.visible.value) showToast(`「${transfer.name}」的传输已结束`)
  }

  async function stopTransfer(transfer, label) {
    if (!stillRunning(transfer)) {
      tellServingEnded(transfer)
      return
    }
    transferCancelPending.value = true
    // A save or upload is stopped by its name alone, and from here on starts no later step.
    const stop = transfer.kind === 'save' ? { transfer: save.stopRemoteTransfer(transfer.run) } : undefined
    try {
      await invoke('cancel_active_transfer', stop)
    } catch (error) {
      transferCancelPending.value = false
      showToast(errorText(error), true)
      return
    }
    if (transfer.kind === 'serving') {
      transferCancelPending.value = false
      // A served file that ended during the stop's round trip is told as ended, as it was.
      if (!stillRunning(transfer)) {
        tellServingEnded(transfer)
        return
      }
      // Still shown: its overlay goes at once, without waiting for the transfer to notice.
      if (serving.isWatchedLanDownload(transfer.id)) serving.finishLanDownload(transfer.id)
      else serving.closeServingOverlay(transfer.id)
      showToast('已停止传输')
      return
    }
    // The save or upload clears the pending mark itself when it ends. One that ended before
    // the stop reached it stopped nothing, and has already said how it ended.
    if (stillRunning(transfer)) showToast(`正在${label}…`, TOAST_INFO)
  }

  // A save or upload that ended, however it ended, has no stop left to carry out.
  function clearTransferCancelPending() {
    transferCancelPending.value = false
  }

  // An upload's bytes on the other computer are kept under the transfer id the cloud gave it,
  // and the cloud gives the next upload of the file a new one: it starts over, and says so.
  function stopQuestion(label) {
    const after = transferOverlayUpload.value ? '再次上传时将从头开始。' : '已经保存的部分会保留，下次可以继续。'
    return `确定要${label}吗？当前传输会立即停止，${after}`
  }

  async function confirmCancelTransfer() {
    if (!transferOverlayVisible.value || transferCancelPending.value) return
    const transfer = shownTransfer()
    const label = transferOverlayCancelLabel.value
    const confirmed = await confirm(stopQuestion(label), `确认${label}`, () => !stillRunning(transfer))
    if (confirmed) await stopTransfer(transfer, label)
    else if (!stillRunning(transfer)) tellServingEnded(transfer)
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
