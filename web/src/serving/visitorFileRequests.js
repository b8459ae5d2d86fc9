import { errorText } from '../errorText.js'
import { numberOrZero, remoteEntry, remoteFileEntry, remoteRoot } from './wireRecords.js'

export const MISSING_UPLOAD_URL = '服务端未提供二进制上传地址，请先升级服务端下载接口。'

// Handlers of the visitors' file requests that the cloud forwards over the desktop socket.
// Each answers by calling one native command and replying on the socket with the request's
// requestId; the visitor's actions are kept in the access log. Relay transfers run on in the
// background after their first reply, one per transferId and direction.
//
// Each handler is called as handler(message, socket) and replies through
// socket.sendDesktopMessage; a relay transfer keeps that socket for its final report.
// deps: invoke, createChannel, appendLog, rootPathLabel (folder id, path), activeRootId and
// currentPath (refs), listDirectory, overlay (the serving overlay).
export function createVisitorFileHandlers(deps) {
  const { invoke, createChannel, appendLog, rootPathLabel, activeRootId, currentPath, listDirectory, overlay } = deps
  const activeRelaySends = new Set()
  const activeRelayReceives = new Set()

  function replyError(socket, requestId, text) {
    socket.sendDesktopMessage({ type: 'device.error', requestId, message: text })
  }

  // Runs a command whose progress nobody reads, releasing its channel when it ends.
  async function withChannel(onRecord, run) {
    const channel = createChannel(onRecord)
    try {
      return await run(channel.value)
    } finally {
      channel.release()
    }
  }

  function refreshAfterUpload(rootId) {
    if (rootId === activeRootId.value) listDirectory(currentPath.value)
  }

  async function rootsRequest({ requestId }, socket) {
    let roots
    try {
      roots = await invoke('list_authorized_roots')
    } catch (error) {
      // Answered rather than left to the cloud's time-out, like every other request.
      replyError(socket, requestId, errorText(error))
      return
    }
    socket.sendDesktopMessage({ type: 'fs.roots.response', requestId, roots: roots.map(remoteRoot) })
  }

  async function listRequest({ requestId, rootId, path }, socket) {
    const label = rootPathLabel(rootId, path)
    let entries
    try {
      entries = await invoke('list_directory', { rootId, relativePath: path || '' })
    } catch (error) {
      const text = errorText(error)
      appendLog('error', '浏览失败', `${label} · ${text}`)
      replyError(socket, requestId, text)
      return
    }
    socket.sendDesktopMessage({ type: 'fs.list.response', requestId, entries: entries.map(remoteEntry) })
    appendLog('browse', '远程浏览目录', label)
  }

  function logFileSent(intent, label) {
    if (intent === 'preview') appendLog('preview', '远程预览文件', label)
    else appendLog('download', '远程下载文件', label)
  }

  async function fileRequest({ requestId, rootId, path, uploadUrl, intent }, socket) {
    const label = rootPathLabel(rootId, path)
    let record
    try {
      if (!uploadUrl) throw MISSING_UPLOAD_URL
      record = await withChannel(
        () => {},
        (onProgress) => invoke('upload_file_to_url', { rootId, relativePath: path, uploadUrl, onProgress }),
      )
    } catch (error) {
      const text = errorText(error)
      appendLog('error', intent === 'preview' ? '预览失败' : '下载失败', `${label} · ${text}`)
      replyError(socket, requestId, text)
      return
    }
    socket.sendDesktopMessage({ type: 'fs.file-upload.response', requestId, file: remoteFileEntry(record) })
    logFileSent(intent, label)
  }

  async function startRelaySend(request, record) {
    const transferId = String(request.transferId ?? '')
    if (!transferId || activeRelaySends.has(transferId)) return
    const { rootId, path, uploadUrl, intent } = request
    const offset = numberOrZero(request.offset)
    const label = rootPathLabel(rootId, path)
    activeRelaySends.add(transferId)
    overlay.openServingOverlay(transferId, record?.name, record?.size, offset)
    try {
      await withChannel(
        (progress) => overlay.updateServingOverlay(transferId, progress),
        (onProgress) => invoke('upload_file_to_url', { rootId, relativePath: path, uploadUrl, offset, onProgress }),
      )
      logFileSent(intent, label)
    } catch (error) {
      appendLog('error', '远程文件发送失败', `${label} · ${errorText(error)}`)
    } finally {
      activeRelaySends.delete(transferId)
      overlay.closeServingOverlay(transferId)
    }
  }

  async function relayFileRequest(request, socket) {
    const { requestId, rootId, path, transferId } = request
    let record
    try {
      record = await invoke('describe_file', { rootId, relativePath: path })
    } catch (error) {
      const text = errorText(error)
      appendLog('error', '远程文件发送失败', `${rootPathLabel(rootId, path)} · ${text}`)
      replyError(socket, requestId, text)
      return
    }
    socket.sendDesktopMessage({ type: 'fs.file.relay.ready', requestId, transferId, file: remoteFileEntry(record) })
    startRelaySend(request, record)
  }

  // One upload into this computer, by whichever byte path the request names.
  async function uploadInto(socket, { requestId, rootId, path, fileName }, command, args) {
    let entry
    try {
      entry = await invoke(command, { rootId, relativePath: path || '', fileName, ...args })
    } catch (error) {
      const text = errorText(error)
      appendLog('error', '上传失败', `${rootPathLabel(rootId, path)} · ${text}`)
      replyError(socket, requestId, text)
      return
    }
    socket.sendDesktopMessage({ type: 'fs.upload.response', requestId, file: remoteEntry(entry) })
    appendLog('upload', '远程上传文件', rootPathLabel(rootId, entry?.relative_path))
    refreshAfterUpload(rootId)
  }

  function uploadRequest(request, socket) {
    if (request.downloadUrl) return uploadInto(socket, request, 'write_file_from_url', { downloadUrl: request.downloadUrl })
    return uploadInto(socket, request, 'write_file_base64', { dataBase64: request.dataBase64 })
  }

  function uploadTempRequest(request, socket) {
    return uploadInto(socket, request, 'write_file_from_url', { downloadUrl: request.downloadUrl })
  }

  async function relayUploadPrepareRequest({ requestId, rootId, path, fileName, transferId, totalSize }, socket) {
    let target
    try {
      target = await invoke('prepare_resumable_upload_target', {
        rootId,
        relativePath: path || '',
        fileName,
        transferId,
        totalSize: numberOrZero(totalSize),
      })
    } catch (error) {
      replyError(socket, requestId, errorText(error))
      return
    }
    socket.sendDesktopMessage({
      type: 'fs.relay-upload.prepared',
      requestId,
      transferId,
      offset: target?.offset ?? 0,
      availableBytes: target?.availableBytes ?? 0,
    })
  }

  async function startRelayReceive(request, socket) {
    const transferId = String(request.transferId ?? '')
    if (!transferId || activeRelayReceives.has(transferId)) return
    const { rootId, path, fileName, downloadUrl } = request
    activeRelayReceives.add(transferId)
    try {
      const entry = await invoke('write_file_from_url_resumable', {
        rootId,
        relativePath: path || '',
        fileName,
        transferId,
        totalSize: numberOrZero(request.totalSize),
        downloadUrl,
      })
      socket.sendDesktopMessage({ type: 'fs.relay-upload.complete', transferId, ok: true, file: remoteEntry(entry) })
      appendLog('upload', '远程上传文件', rootPathLabel(rootId, entry?.relative_path))
      refreshAfterUpload(rootId)
    } catch (error) {
      const text = errorText(error)
      socket.sendDesktopMessage({ type: 'fs.relay-upload.complete', transferId, ok: false, message: text })
      appendLog('error', '远程上传失败', `${rootPathLabel(rootId, path)} · ${text}`)
    } finally {
      activeRelayReceives.delete(transferId)
    }
  }

  function relayUploadReceiveRequest(request, socket) {
    socket.sendDesktopMessage({ type: 'fs.relay-upload.started', requestId: request.requestId, transferId: request.transferId })
    startRelayReceive(request, socket)
  }

  return {
    handlers: {
      'fs.roots.request': rootsRequest,
      'fs.list.request': listRequest,
      'fs.file.request': fileRequest,
      'fs.file.relay.request': relayFileRequest,
      'fs.upload.request': uploadRequest,
      'fs.upload-temp.request': uploadTempRequest,
      'fs.relay-upload.prepare.request': relayUploadPrepareRequest,
      'fs.relay-upload.receive.request': relayUploadReceiveRequest,
    },
    startRelaySend,
    startRelayReceive,
  }
}
