import { ref } from 'vue'
import { createChannel, invoke } from '../native/bridge.js'
import { registerDesktopHandlers } from '../connection/desktopHandlers.js'
import { openConfirm } from '../store/confirm.js'
import { showToast } from '../store/toast.js'
import { appendLog } from '../store/session.js'
import { activeRootId, currentPath, sharedFolders } from './folders.js'
import { createServingOverlay } from './servingOverlay.js'
import { createTransferOverlay } from './transferOverlay.js'
import { createVisitorFileHandlers } from './visitorFileRequests.js'
import { createLanTransferHandlers } from './lanTransferRequests.js'

// Serving this computer to visitors: the overlay of the file being served, the handlers of
// the visitors' requests on the desktop socket, and the overlay's view shared with the save
// of a remote file.

export const servingOverlay = createServingOverlay()

// The save of a remote file (its own screen fills these) takes the overlay while it runs.
export const remoteSaving = ref(false)
export const remoteSaveFileName = ref('')
export const remoteSaveSavedBytes = ref(0)
export const remoteSaveTotalBytes = ref(0)
export const remoteSavePercent = ref(0)
export const remoteSaveRate = ref(0)

export const transferOverlay = createTransferOverlay({
  serving: servingOverlay,
  save: {
    remoteSaving,
    fileName: remoteSaveFileName,
    savedBytes: remoteSaveSavedBytes,
    totalBytes: remoteSaveTotalBytes,
    percent: remoteSavePercent,
    rate: remoteSaveRate,
  },
  invoke,
  openConfirm,
  showToast,
})

// Wrapped so that the modules may load in any order.
const log = (type, action, detail) => appendLog(type, action, detail)
const label = (rootId, path) => sharedFolders.rootPathLabel(rootId, path)

const visitorFiles = createVisitorFileHandlers({
  invoke,
  createChannel,
  appendLog: log,
  rootPathLabel: label,
  activeRootId,
  currentPath,
  listDirectory: (path) => sharedFolders.listDirectory(path),
  overlay: servingOverlay,
})

const lanTransfers = createLanTransferHandlers({
  invoke,
  createChannel,
  appendLog: log,
  rootPathLabel: label,
  overlay: servingOverlay,
})

registerDesktopHandlers({ ...visitorFiles.handlers, ...lanTransfers })
