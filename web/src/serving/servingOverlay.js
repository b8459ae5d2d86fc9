import { ref } from 'vue'
import { createTransferRateSample, resetTransferRate, sampleTransferRate } from '../store/transferRate.js'

export const DEFAULT_SHARED_FILE_NAME = '共享文件'
// A LAN download whose visitor never reports its end still lets the overlay go after this.
export const LAN_DOWNLOAD_WATCH_MS = 600_000
// Lets the full bar show for a moment before the overlay goes.
export const CLOSE_AFTER_COMPLETE_MS = 250

function nonNegative(value) {
  return Math.max(Number(value) || 0, 0)
}

// The overlay that shows the one file this computer is serving right now (a LAN download or
// a relay send), and the watches that close it for LAN downloads. Opening it for another
// transfer takes it over: the earlier transfer's records and end no longer touch it.
export function createServingOverlay() {
  const visible = ref(false)
  const transferId = ref('')
  const fileName = ref('')
  const savedBytes = ref(0)
  const totalBytes = ref(0)
  const percent = ref(0)
  const rate = ref(0)
  const rateSample = createTransferRateSample()
  const lanDownloadWatches = new Map()

  function shows(id) {
    return visible.value && transferId.value !== '' && transferId.value === String(id ?? '')
  }

  function openServingOverlay(id, name, total, done = 0) {
    const key = String(id ?? '')
    if (!key) return
    const totalValue = nonNegative(total)
    const doneValue = nonNegative(done)
    visible.value = true
    transferId.value = key
    fileName.value = name || DEFAULT_SHARED_FILE_NAME
    savedBytes.value = doneValue
    totalBytes.value = totalValue
    percent.value = totalValue > 0 ? Math.min(Math.round((doneValue * 100) / totalValue), 100) : 0
    resetTransferRate(rateSample, rate)
  }

  function updateServingOverlay(id, record) {
    if (!shows(id)) return
    savedBytes.value = nonNegative(record?.savedBytes)
    sampleTransferRate(rateSample, rate, savedBytes.value)
    totalBytes.value = Math.max(totalBytes.value, Number(record?.totalBytes) || 0)
    percent.value = Math.min(nonNegative(record?.percent), 100)
    const key = String(id)
    if (percent.value >= 100 && lanDownloadWatches.has(key)) {
      setTimeout(() => finishLanDownload(key), CLOSE_AFTER_COMPLETE_MS)
    }
  }

  function closeServingOverlay(id) {
    if (!shows(id)) return
    visible.value = false
    transferId.value = ''
    fileName.value = ''
    savedBytes.value = 0
    totalBytes.value = 0
    percent.value = 0
    resetTransferRate(rateSample, rate)
  }

  // `onEnd` runs once when the watch of this transfer ends, however it ends: at once when
  // there is nothing to watch, and with the running watch when one is already kept, which
  // a repeated request joins without restarting it.
  function watchLanDownload(id, name, total, onEnd = () => {}) {
    const key = String(id ?? '')
    if (!key) {
      onEnd()
      return
    }
    const running = lanDownloadWatches.get(key)
    if (running) {
      running.ends.push(onEnd)
      return
    }
    openServingOverlay(key, name, total, 0)
    const timer = setTimeout(() => finishLanDownload(key), LAN_DOWNLOAD_WATCH_MS)
    lanDownloadWatches.set(key, { timer, ends: [onEnd] })
  }

  function finishLanDownload(id) {
    const key = String(id ?? '')
    const watch = lanDownloadWatches.get(key)
    if (!watch) return
    clearTimeout(watch.timer)
    lanDownloadWatches.delete(key)
    closeServingOverlay(key)
    for (const end of watch.ends) end()
  }

  function isWatchedLanDownload(id) {
    return lanDownloadWatches.has(String(id ?? ''))
  }

  return {
    visible,
    transferId,
    fileName,
    savedBytes,
    totalBytes,
    percent,
    rate,
    openServingOverlay,
    updateServingOverlay,
    closeServingOverlay,
    watchLanDownload,
    finishLanDownload,
    isWatchedLanDownload,
  }
}
