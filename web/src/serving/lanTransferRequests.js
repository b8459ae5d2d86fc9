import { errorText } from '../errorText.js'
import { DEFAULT_SHARED_FILE_NAME } from './servingOverlay.js'
import { numberOrZero } from './wireRecords.js'
import { pathSegments } from '../paths.js'

// The name the overlay shows: the file name, else the last named segment of the path.
export function lanDisplayName(fileName, path) {
  if (fileName) return String(fileName)
  return pathSegments(path).at(-1) || DEFAULT_SHARED_FILE_NAME
}

// Handlers of the cloud's LAN transfer messages. A visitor on the local network fetches from
// or sends to this computer's LAN server directly; the page only opens the one-time token and
// follows a download in the serving overlay.
// Handlers are called as handler(message, socket) and reply through socket.sendDesktopMessage.
// deps: invoke, createChannel, appendLog, rootPathLabel, overlay.
export function createLanTransferHandlers({ invoke, createChannel, appendLog, rootPathLabel, overlay }) {
  async function handleTransferRequest(message, socket) {
    const { requestId, token, direction, rootId, path, fileName, transferId } = message
    const totalSize = numberOrZero(message.totalSize)
    const followed = direction === 'download' && totalSize > 0
    const channel = createChannel((record) => {
      if (followed) overlay.updateServingOverlay(transferId, record)
    })
    // The channel is let go once nothing reads it any more: at once when its records are
    // dropped, else when the download's watch ends.
    if (followed) overlay.watchLanDownload(transferId, lanDisplayName(fileName, path), totalSize, channel.release)
    else channel.release()

    let result
    try {
      result = await invoke('register_lan_transfer_token', {
        registration: {
          token,
          direction,
          rootId,
          relativePath: path || '',
          fileName: fileName || '',
          transferId: transferId || '',
          totalSize,
        },
        onProgress: channel.value,
      })
    } catch (error) {
      if (followed) overlay.finishLanDownload(transferId)
      const text = errorText(error)
      appendLog('error', '局域网直传失败', text)
      socket.sendDesktopMessage({ type: 'device.error', requestId, message: text })
      return
    }
    socket.sendDesktopMessage({
      type: 'lan.transfer.ready',
      requestId,
      endpoint: result?.endpoint,
      expiresAt: result?.expiresAt,
      offset: result?.offset ?? 0,
    })
    if (direction !== 'probe') {
      appendLog(direction === 'upload' ? 'upload' : 'download', '开启局域网直传', rootPathLabel(rootId, path))
    }
  }

  function handleTransferFinished(message) {
    overlay.finishLanDownload(message.transferId)
  }

  return {
    'lan.transfer.request': handleTransferRequest,
    'lan.transfer.finished': handleTransferFinished,
  }
}
