import { buildQuery } from '../cloud/cloudRequest.js'
import { errorText } from '../errorText.js'
import { formatFileSize } from '../store/labels.js'
import { BAD_TRANSFER_URL_TEXT, hideUploadToken, isCancellationError, isHttpUrl } from './remotePaths.js'
import { baseName, distinctPaths } from '../paths.js'
import { NO_TARGET_TEXT } from './remoteSave.js'
import { text } from '../valueText.js'
import { TOAST_INFO } from '../store/toast.js'
import { explainFailure } from '../systemErrorText.js'

export const NO_UPLOAD_URL_TEXT = '服务端没有返回上传地址，请确认服务端已更新到支持流式上传的版本。'
// The native side's own text for a stopped send, which the page also gives an upload it stops
// between two steps.
export const UPLOAD_STOPPED_TEXT = '传输操作已取消。'
// The other computer stores a relayed file only after the relay has all of it.
export const RELAY_RELIST_DELAY_MS = 2500
const LOG_TAG = '[PalomirUpload]'

const offsetOf = (value) => Math.max(Number(value) || 0, 0)

// Sending local files into the folder that the remote panel shows: by the LAN ticket when
// the cloud hands one out, else by the relay ticket; a LAN send that fails for any reason
// but a stop goes once more through the relay, from the offset the relay ticket gives. A stop
// ends the upload at whatever step it is (the save's `beginUpload` hands out its stop).
//
// deps: invoke, cloudRequest, showToast, appendLog, openDialog, withDialogTimeout,
// pickDialogPath, log (console-like), setTimer (fn, ms); devices: activeRemoteDeviceId,
// activeRemoteDevice; browsing: activeRemoteRootId, remoteCurrentPath, loadRemoteFiles;
// save: remoteSaving, beginUpload, showUploadSize, progressChannel, endRemoteTransfer.
export function createRemoteUploads(deps) {
  const { invoke, showToast, appendLog, devices, browsing, save } = deps
  const log = deps.log ?? console
  const setTimer = deps.setTimer ?? setTimeout
  const request = (path, init) => deps.cloudRequest(path, init, true)
  const devicePath = (id, tail) => `/api/palomir/devices/${encodeURIComponent(id)}/${tail}`
  const uploadLog = (event, members) => log.info(LOG_TAG, event, members)

  // The instruction to choose stays up only until the dialog answers.
  async function choosePath() {
    const dismissInstruction = showToast('请选择要上传的文件', TOAST_INFO)
    try {
      const answer = await deps.withDialogTimeout(
        deps.openDialog({ multiple: false, title: '选择要上传到远程电脑的文件' }),
        '选择上传文件',
      )
      return deps.pickDialogPath(answer)
    } finally {
      dismissInstruction?.()
    }
  }

  async function relayTicket(target, info, earlier) {
    const answer = await request(devicePath(target.computerId, 'upload-stream-ticket'), {
      method: 'POST',
      body: JSON.stringify({
        rootId: target.rootId, path: target.path, fileName: info.name, contentType: info.contentType,
        fileSize: Number(info.size) || 0, sourceModifiedAt: text(info.modifiedAt), transferId: earlier.transferId,
      }),
    })
    const url = text(answer?.uploadUrl).trim()
    if (!url) throw new Error(NO_UPLOAD_URL_TEXT)
    return {
      url,
      offset: offsetOf(answer?.offset),
      transferId: text(answer?.transferId) || earlier.transferId,
      reservationId: text(answer?.reservationId) || earlier.reservationId,
    }
  }

  async function lanTicket(target, info) {
    try {
      const query = buildQuery({
        rootId: target.rootId, path: target.path, fileName: info.name, contentType: info.contentType,
        fileSize: String(Number(info.size) || 0), sourceModifiedAt: text(info.modifiedAt), clientType: 'desktop',
      })
      const answer = await request(`${devicePath(target.computerId, 'lan-upload-ticket')}?${query}`)
      return {
        url: text(answer?.directUrl || answer?.url).trim(),
        offset: offsetOf(answer?.offset),
        transferId: text(answer?.transferId),
        reservationId: text(answer?.reservationId),
      }
    } catch (failure) {
      uploadLog('lan.ticket.unavailable', { message: errorText(failure) })
      return { url: '', offset: 0, transferId: '', reservationId: '' }
    }
  }

  async function send(path, info, ticket, mode, channel, stop) {
    if (!isHttpUrl(ticket.url)) throw new Error(BAD_TRANSFER_URL_TEXT + hideUploadToken(ticket.url))
    stop.check()
    uploadLog('upload.start', { mode, name: info.name, size: info.size, target: hideUploadToken(ticket.url) })
    const answer = await invoke('upload_local_file_to_url', {
      path, uploadUrl: ticket.url, contentType: info.contentType, offset: ticket.offset, onProgress: channel.value,
      transfer: stop.name,
    })
    return Number(answer) || Number(info.size) || 0
  }

  async function uploadToRemoteCurrentFolder(givenPath) {
    const computerId = devices.activeRemoteDeviceId.value
    const rootId = browsing.activeRemoteRootId.value
    if (!computerId || !rootId) {
      showToast(NO_TARGET_TEXT, true)
      return
    }
    let path = typeof givenPath === 'string' ? givenPath.trim() : ''
    if (!path) {
      try {
        path = await choosePath()
      } catch (failure) {
        showToast(`打开文件选择框失败：${errorText(failure)}`, true)
        return
      }
    }
    if (!path) {
      showToast('已取消选择文件', TOAST_INFO)
      return
    }
    const target = {
      computerId, rootId, path: browsing.remoteCurrentPath.value,
      label: devices.activeRemoteDevice.value?.name || computerId,
    }
    const stop = save.beginUpload(path, UPLOAD_STOPPED_TEXT)
    const release = (reservationId) =>
      reservationId &&
      request('/api/palomir/transfer-reservations/release', { method: 'POST', body: JSON.stringify({ reservationId }) }).catch(() => {})
    let channel = null
    try {
      const info = await invoke('describe_local_path', { path })
      stop.check()
      uploadLog('local.describe', { name: info.name, size: info.size, contentType: info.contentType })
      save.showUploadSize(info.name, info.size)
      // One channel for the LAN send and the relay send that may follow it.
      channel = save.progressChannel(Number(info.size) || 0)
      showToast(`正在上传「${info.name}」…`, TOAST_INFO)

      // A LAN ticket that comes after the stop booked a transfer that will never run.
      let ticket = await stop.race(lanTicket(target, info), (late) => release(late.reservationId))
      let mode = ticket.url ? 'lan' : 'relay'
      if (mode === 'relay') ticket = await stop.race(relayTicket(target, info, ticket))
      let bytes
      try {
        bytes = await send(path, info, ticket, mode, channel, stop)
      } catch (failure) {
        if (mode === 'relay') throw failure
        const message = errorText(failure)
        uploadLog('lan.upload.fallback', { message })
        await release(ticket.reservationId)
        if (isCancellationError(message)) throw failure
        ticket = await stop.race(relayTicket(target, info, ticket))
        mode = 'relay'
        bytes = await send(path, info, ticket, mode, channel, stop)
      }
      uploadLog('upload.done', { mode, name: info.name, bytes })
      if (mode === 'lan') {
        // The file has arrived: a stop while the upload is reported ends nothing more, and the
        // report goes on and completes the reservation.
        try {
          await stop.race(request('/api/palomir/transfer-reservations/complete', {
            method: 'POST',
            body: JSON.stringify({ reservationId: ticket.reservationId, eventId: `desktop-upload:${ticket.transferId}` }),
          }))
        } catch (failure) {
          if (!stop.asked) uploadLog('telemetry.fail', { name: info.name, message: errorText(failure) })
        }
      }
      appendLog('upload', '传送到远程电脑', `${target.label} · ${info.name} · ${formatFileSize(bytes)}`)
      showToast(`已上传「${info.name}」`)
      browsing.loadRemoteFiles(browsing.remoteCurrentPath.value)
      if (mode === 'relay') setTimer(() => browsing.loadRemoteFiles(browsing.remoteCurrentPath.value), RELAY_RELIST_DELAY_MS)
    } catch (failure) {
      const message = errorText(failure)
      uploadLog('upload.fail', { path, message })
      if (isCancellationError(message)) {
        appendLog('upload', '已取消传送文件', baseName(path))
        showToast('已取消传送文件', TOAST_INFO)
      } else {
        appendLog('error', '传送文件失败', `${baseName(path)} · ${message}`)
        showToast(explainFailure(message, 'reading', { file: baseName(path) }).text, true)
      }
    } finally {
      channel?.release()
      save.endRemoteTransfer()
    }
  }

  async function uploadDroppedFilesToRemoteCurrentFolder(paths) {
    const distinct = distinctPaths(paths)
    if (distinct.length === 0 || save.remoteSaving.value) return
    for (const path of distinct) await uploadToRemoteCurrentFolder(path)
  }

  return { uploadToRemoteCurrentFolder, uploadDroppedFilesToRemoteCurrentFolder }
}
