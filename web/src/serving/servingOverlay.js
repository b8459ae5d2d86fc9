import { ref } from 'vue'
import { createTransferProgress } from '../store/transferProgress.js'

export const DEFAULT_SHARED_FILE_NAME = '共享文件'
// A LAN download whose visitor never reports its end still lets the overlay go after this.
export const LAN_DOWNLOAD_WATCH_MS = 600_000
// Lets the full bar show for a moment before the overlay goes.
export const CLOSE_AFTER_COMPLETE_MS = 250

// The overlay that shows the one file this computer is serving right now (a LAN download or
// a relay send), and the watches that close it for LAN downloads. Opening it for another
// transfer takes it over: the earlier transfer's records and end no longer touch it.
export function createServingOverlay() {
  const visible = ref(false)
  const transferId = ref('')
  const progress = createTransferProgress()
  const lanDownloadWatches = new Map()

  function shows(id) {
    return visible.value && transferId.value !== '' && transferId.value === String(id ?? '')
  }

  function openServingOverlay(id, name, total, done = 0) {
    const key = String(id ?? '')
    if (!key) return
    visible.value = true
    transferId.value = key
    progress.showFile(name || DEFAULT_SHARED_FILE_NAME, total, done)
  }

  function updateServingOverlay(id, record) {
    if (!shows(id)) return
    progress.applyRecord(record, progress.totalBytes.value)
    const key = String(id)
    if (progress.percent.value >= 100 && lanDownloadWatches.has(key)) {
      setTimeout(() => finishLanDownload(key), CLOSE_AFTER_COMPLETE_MS)
    }
  }

  function closeServingOverlay(id) {
    if (!shows(id)) return
    visible.value = false
    transferId.value = ''
    progress.showFile('', 0)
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
    fileName: progress.fileName,
    savedBytes: progress.savedBytes,
    totalBytes: progress.totalBytes,
    percent: progress.percent,
    rate: progress.rate,
    openServingOverlay,
    updateServingOverlay,
    closeServingOverlay,
    watchLanDownload,
    finishLanDownload,
    isWatchedLanDownload,
  }
}
