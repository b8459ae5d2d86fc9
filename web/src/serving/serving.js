import { createServingOverlay } from './servingOverlay.js'
import { createTransferOverlay } from './transferOverlay.js'
import { createVisitorFileHandlers } from './visitorFileRequests.js'
import { createLanTransferHandlers } from './lanTransferRequests.js'

// Serving this computer to visitors: the overlay of the file being served, the handlers of
// the visitors' requests on the desktop socket, and the overlay's view shared with the save
// of a remote file.
//
// deps: invoke, createChannel, confirm, showToast, appendLog; folders (the shared folders:
// rootPathLabel, activeRootId, currentPath, listDirectory); save (the remote save's refs
// remoteSaving, uploading, transferRun, fileName, savedBytes, totalBytes, percent, rate).
// Returns the transfer overlay's members and `handlers`, the desktop socket's handlers of
// the visitors' requests.
export function createServing({ invoke, createChannel, confirm, showToast, appendLog, folders, save }) {
  const servingOverlay = createServingOverlay()
  const transferOverlay = createTransferOverlay({ serving: servingOverlay, save, invoke, confirm, showToast })

  const visitorFiles = createVisitorFileHandlers({
    invoke,
    createChannel,
    appendLog,
    rootPathLabel: folders.rootPathLabel,
    activeRootId: folders.activeRootId,
    currentPath: folders.currentPath,
    listDirectory: folders.listDirectory,
    overlay: servingOverlay,
  })
  const lanTransfers = createLanTransferHandlers({
    invoke,
    createChannel,
    appendLog,
    rootPathLabel: folders.rootPathLabel,
    overlay: servingOverlay,
  })

  return { ...transferOverlay, handlers: { ...visitorFiles.handlers, ...lanTransfers } }
}
