import { ref } from 'vue'
import { buildQuery } from '../cloud/cloudRequest.js'
import { errorText } from '../errorText.js'
import { createTransferProgress } from '../store/transferProgress.js'
import {
  BAD_REMOTE_NAME_TEXT,
  BAD_TRANSFER_URL_TEXT,
  RELAY_SIZE_LIMIT,
  describeDialogResult,
  ensureExtension,
  fileExtension,
  isCancellationError,
  isHttpUrl,
  isPlainFileName,
  isSameLan,
  joinLocalPath,
  unusableDialogAnswer,
} from './remotePaths.js'
import { baseName, folderOf } from '../paths.js'
import { text } from '../valueText.js'
import { TOAST_INFO } from '../store/toast.js'
import { explainFailure } from '../systemErrorText.js'
import { NO_TRANSFER_STOP, createTransferStop } from './transferStop.js'

export const NO_TARGET_TEXT = '请先选择远程电脑和目录'
// A stopped save whose partial file keeps bytes that the next save of the file continues from.
export const CANCELLED_SAVE_TEXT = '已取消保存，已保存部分将在下次继续'
const CHOOSE_PLACE_TEXT = '请选择保存位置'
// A stopped save that kept no part of the file it was at.
export const STOPPED_SAVE_TEXT = '已取消保存'
// The native side's own text for a stopped save, which the page also gives a save it stops
// between two steps.
export const SAVE_STOPPED_TEXT = '保存操作已取消。'
// What the native side appends to a failure, a stop included, that kept a resumable part.
const PART_KEPT_TEXT = '已保存部分已保留'
const CHOOSE_PLACE_TOAST_MS = 6000 // the dialog can take a while to appear
const LOG_TAG = '[PalomirSave]'
const SAVE_FAILED = '保存远程文件失败'

const byteCount = (value) => (Number.isFinite(Number(value)) ? Number(value) : 0)
// The size the listing gives, or nothing when it gives none: only a listed size tells the
// native side how many bytes to expect (0 included, for an empty file).
const listedSize = (value) =>
  value === null || value === undefined || value === '' || !Number.isFinite(Number(value)) ? undefined : Number(value)
const tooBigForRelayText = (message) =>
  `局域网直连失败：${message}。当前文件超过服务器中转 10GB 上限，请确认两台电脑在同一局域网后重试。`

// The save of remote files to this computer, and the transfer overlay's view of it: the
// overlay shows the save while `remoteSaving` is set, which also covers an upload (uploads
// start and end it through `beginUpload`, `showUploadSize` and `endRemoteTransfer`, feed it
// through `progressChannel`, and set `uploading` meanwhile). Only one save or upload runs
// at a time.
//
// Each save or upload gets a name and a stop of its own (transferStop.js); the overlay's stop
// button reaches it through `stopRemoteTransfer`.
//
// deps: invoke, createChannel, cloudRequest, apiBaseUrl, authSession, deviceId, lanHost (refs),
// showToast, appendLog, openDialog, saveDialog, withDialogTimeout, pickDialogPath,
// clearTransferCancelPending (the overlay's action), randomUuid, log (console-like);
// devices: activeRemoteDeviceId, activeRemoteDevice; browsing: activeRemoteRootId,
// selectedRemoteEntries, listRemoteFolder(target, path).
export function createRemoteSave(deps) {
  const { invoke, showToast, appendLog, devices, browsing } = deps
  const log = deps.log ?? console
  const remoteSaving = ref(false)
  const uploading = ref(false)
  // Counts the saves and uploads begun, so that whatever follows one (a question about
  // stopping it) tells it from the next one.
  const transferRun = ref(0)
  // The stop of the save or upload running, or of the last one.
  let transferStop = NO_TRANSFER_STOP
  const progress = createTransferProgress()
  const { showFile } = progress

  const request = (path, init) => deps.cloudRequest(path, init, true)
  const post = (path, body) => request(path, { method: 'POST', body: JSON.stringify(body) })
  const devicePath = (id, tail) => `/api/palomir/devices/${encodeURIComponent(id)}/${tail}`
  const saveLog = (event, members) => log.info(LOG_TAG, event, members)
  // A failure told in the user's words; the folder it names may be shortened to fit.
  const showFailure = ({ text, path }) => (path ? showToast(text, true, undefined, { path }) : showToast(text, true))

  function beginTransfer(cancelledText = SAVE_STOPPED_TEXT) {
    transferRun.value += 1
    transferStop = createTransferStop(deps.randomUuid(), cancelledText)
    remoteSaving.value = true
  }

  // Answers the upload's stop, which its steps watch.
  function beginUpload(path, cancelledText) {
    beginTransfer(cancelledText)
    uploading.value = true
    showFile(baseName(path), 0)
    return transferStop
  }

  // A stop the user confirmed for save or upload number `run`: no later step of it starts.
  // Answers the name by which the native side stops the step that runs, or the empty text
  // when that save or upload is over.
  function stopRemoteTransfer(run) {
    if (!remoteSaving.value || run !== transferRun.value) return ''
    transferStop.ask()
    return transferStop.name
  }

  function endRemoteTransfer() {
    remoteSaving.value = false
    uploading.value = false
    deps.clearTransferCancelPending()
  }

  // The computer and folder that a save works on, taken when the user asks for it.
  function currentTarget() {
    const computerId = devices.activeRemoteDeviceId.value
    const rootId = browsing.activeRemoteRootId.value
    if (!computerId || !rootId) return null
    const device = devices.activeRemoteDevice.value
    return { computerId, rootId, label: device?.name || computerId, lanHost: text(device?.lanHost) }
  }

  // Records of the native side for the file shown; the total shown is never below `entrySize`.
  function progressChannel(entrySize) {
    return deps.createChannel((record) => progress.applyRecord(record, entrySize))
  }

  // The file the native side wrote ({ path, size }): the chosen path, or the next free name
  // beside it when a file is there and the user did not choose to replace it.
  async function saveFromUrl(downloadUrl, targetPath, authorization, listed, replaceExisting, channel, stop) {
    if (!isHttpUrl(downloadUrl)) throw new Error(BAD_TRANSFER_URL_TEXT + downloadUrl)
    stop.check()
    const answer = await invoke('save_url_to_path_with_progress', {
      downloadUrl, targetPath, authorization, totalSize: listed, replaceExisting, onProgress: channel.value,
      transfer: stop.name || undefined,
    })
    return { path: text(answer?.path) || targetPath, size: byteCount(answer?.size) }
  }

  // Over the LAN first when the computers share one, or when only the LAN can carry the
  // file; a LAN failure of a file the relay can carry continues through the relay into the
  // same target, where the partial file lets it resume. Answers the file written.
  async function saveRemoteFileTo(target, entry, targetPath, replaceExisting = false) {
    if (!target) throw new Error(NO_TARGET_TEXT)
    const stop = transferStop
    stop.check()
    const size = byteCount(entry.size)
    const listed = listedSize(entry.size)
    const token = text(deps.authSession.value?.token)
    const relayUrl = `${deps.apiBaseUrl}${devicePath(target.computerId, 'download')}?${buildQuery({
      rootId: target.rootId, path: entry.relativePath, clientId: deps.deviceId.value,
      disposition: 'attachment', operation: 'download',
    })}`
    showFile(entry.name, size)
    const channel = progressChannel(size)
    saveLog('remote.download.stream.start', { name: entry.name, targetPath })
    // Set once a save succeeded: an empty file is saved too, and is fetched once.
    let saved = null
    try {
      if (isSameLan(deps.lanHost.value, target.lanHost) || size > RELAY_SIZE_LIMIT) {
        let reservationId = ''
        try {
          const planned = post(devicePath(target.computerId, 'lan-transfer-plan'), {
            direction: 'download', rootId: target.rootId, path: entry.relativePath, fileSize: size, clientType: 'desktop',
          })
          // A plan that comes after the stop booked a transfer that will never run.
          const plan = await stop.race(planned, (late) => release(text(late?.reservationId)))
          reservationId = text(plan?.reservationId)
          const transferId = text(plan?.transferId)
          saved = await saveFromUrl(text(plan?.url).trim(), targetPath, '', listed, replaceExisting, channel, stop)
          // The file is whole: a stop while its transfer is reported ends the save as it is, and
          // the report goes on and completes the reservation.
          await stop.race(post('/api/palomir/transfer-reservations/complete', { reservationId, eventId: `desktop-download:${transferId}` }))
            .catch((failure) => {
              if (!stop.asked) throw failure
            })
        } catch (failure) {
          const message = errorText(failure)
          saveLog('lan.download.fallback', { message })
          await release(reservationId)
          if (isCancellationError(message)) throw failure
          if (!saved && size > RELAY_SIZE_LIMIT) throw new Error(tooBigForRelayText(message))
        }
      }
      saved ??= await saveFromUrl(relayUrl, targetPath, token && `Bearer ${token}`, listed, replaceExisting, channel, stop)
    } finally {
      channel.release()
    }
    saveLog('remote.download.stream.done', { name: entry.name, bytes: saved.size, path: saved.path })
    return saved
  }

  // Lets the cloud free a reservation; its failure changes nothing.
  async function release(reservationId) {
    if (reservationId) await post('/api/palomir/transfer-reservations/release', { reservationId }).catch(() => {})
  }

  // One entry into a local folder; a folder brings its whole tree, merged into a folder of
  // that name. Files whose name is taken there get the next free name. Gives the items saved
  // and the name the entry has in `folder`; `onSaved` hears of each item as it is saved.
  async function saveRemoteEntry(target, entry, folder, onSaved = () => {}) {
    if (!isPlainFileName(entry.name)) throw new Error(BAD_REMOTE_NAME_TEXT + text(entry.name))
    const stop = transferStop
    const path = joinLocalPath(folder, entry.name)
    if (entry.kind !== 'folder') {
      const saved = await saveRemoteFileTo(target, entry, path)
      onSaved()
      return { count: 1, name: baseName(saved.path) }
    }
    const children = await stop.race(browsing.listRemoteFolder(target, entry.relativePath))
    if (children.length === 0) {
      stop.check()
      await invoke('create_directory_path', { targetPath: path })
      onSaved()
      return { count: 1, name: entry.name }
    }
    let count = 0
    for (const child of children) count += (await saveRemoteEntry(target, child, path, onSaved)).count
    return { count, name: entry.name }
  }

  // The path of a dialog's answer, or null after telling the user why there is none. The
  // instruction to choose stays up only until the dialog answers.
  async function askForPath(dialog, names) {
    const dismissInstruction = showToast(CHOOSE_PLACE_TEXT, TOAST_INFO, CHOOSE_PLACE_TOAST_MS)
    let answer
    try {
      answer = await deps.withDialogTimeout(dialog(), names.timeoutLabel)
    } catch (failure) {
      dismissInstruction?.()
      const message = errorText(failure)
      saveLog(names.failEvent, { message })
      appendLog('error', SAVE_FAILED, names.failLog + message)
      showToast(names.failToast + message, true)
      return null
    }
    dismissInstruction?.()
    const raw = describeDialogResult(answer)
    const path = deps.pickDialogPath(answer)
    saveLog(names.resultEvent, { raw, [names.pathMember]: path })
    if (path) return path
    const shown = unusableDialogAnswer(raw)
    if (!shown) {
      showToast(names.cancelledToast, TOAST_INFO)
      return null
    }
    saveLog(names.unexpectedEvent, { raw })
    appendLog('error', SAVE_FAILED, names.unexpectedText + shown)
    showToast(names.unexpectedText + shown, true)
    return null
  }

  // `place`: the folder written into and the file being saved when it failed ({ folder, file }),
  // which the toast names; the access log keeps the native text.
  function reportCancelledOrFailed(failure, cancelledDetail, failedDetail, place) {
    const message = errorText(failure)
    if (isCancellationError(message)) {
      appendLog('download', '已取消保存远程文件', cancelledDetail)
      showToast(message.includes(PART_KEPT_TEXT) ? CANCELLED_SAVE_TEXT : STOPPED_SAVE_TEXT, TOAST_INFO)
    } else {
      appendLog('error', SAVE_FAILED, `${failedDetail} · ${message}`)
      showFailure(explainFailure(message, 'saving', place))
    }
    return message
  }

  async function downloadRemoteFile(entry) {
    const target = currentTarget()
    if (!target) {
      showToast(NO_TARGET_TEXT, true)
      return
    }
    const extension = fileExtension(entry.name).slice(1)
    const chosen = await askForPath(
      () =>
        deps.saveDialog({
          title: '保存远程文件',
          defaultPath: entry.name,
          ...(extension && { filters: [{ name: `${extension.toUpperCase()} 文件`, extensions: [extension] }] }),
        }),
      {
        timeoutLabel: '保存文件', resultEvent: 'remote.download.dialog.result', pathMember: 'targetPath',
        failEvent: 'remote.download.dialog.fail', failLog: '打开保存对话框：', failToast: '打开保存对话框失败：',
        unexpectedEvent: 'remote.download.dialog.unexpected', unexpectedText: '保存对话框返回异常：',
        cancelledToast: '已取消保存',
      },
    )
    if (!chosen) return
    const targetPath = ensureExtension(chosen, entry.name)
    if (targetPath !== chosen) saveLog('remote.download.extension.fixed', { from: chosen, to: targetPath })
    // The dialog asked before it named an existing file, so that file is replaced; a name the
    // page completed with the extension was never asked about and takes the next free name.
    const replaceExisting = targetPath === chosen
    saveLog('remote.download.start', { name: entry.name, size: entry.size, targetPath })
    beginTransfer()
    showToast(`正在保存「${entry.name}」…`, TOAST_INFO)
    try {
      const saved = await saveRemoteFileTo(target, entry, targetPath, replaceExisting)
      const savedName = baseName(saved.path)
      appendLog('download', '保存远程文件', `${target.label} · ${savedName}`)
      saveLog('remote.download.done', { name: entry.name, bytes: saved.size, targetPath: saved.path })
      showToast(`已保存「${savedName}」`)
    } catch (failure) {
      const message = reportCancelledOrFailed(failure, entry.name, entry.name, { folder: folderOf(targetPath), file: entry.name })
      saveLog('remote.download.fail', { name: entry.name, targetPath, message })
    } finally {
      endRemoteTransfer()
    }
  }

  async function saveSelectedRemoteEntries() {
    const entries = browsing.selectedRemoteEntries.value
    if (entries.length === 0) {
      showToast('请先选择要保存的远程文件', true)
      return
    }
    const target = currentTarget()
    if (!target) {
      showToast(NO_TARGET_TEXT, true)
      return
    }
    const folder = await askForPath(
      () => deps.openDialog({ directory: true, multiple: false, title: '选择保存位置' }),
      {
        timeoutLabel: '选择保存位置', resultEvent: 'remote.saveAs.dialog.result', pathMember: 'targetDir',
        failEvent: 'remote.saveAs.dialog.fail', failLog: '打开目录选择框：', failToast: '打开目录选择框失败：',
        unexpectedEvent: 'remote.saveAs.dialog.unexpected', unexpectedText: '目录选择返回异常：',
        cancelledToast: '已取消选择保存位置',
      },
    )
    if (!folder) return
    saveLog('remote.saveAs.start', { targetDir: folder, files: entries.map((entry) => entry.name) })
    beginTransfer()
    const more = entries.length > 1 ? ` 等 ${entries.length} 项` : ''
    showToast(`正在保存「${entries[0].name}」${more}…`, TOAST_INFO)
    // Items saved so far: a stop keeps them, and the log says how many there were.
    let savedItems = 0
    try {
      let count = 0
      const written = []
      for (const entry of entries) {
        const saved = await saveRemoteEntry(target, entry, folder, () => (savedItems += 1))
        count += saved.count
        written.push(saved.name)
      }
      // The toast may shorten a long folder in its middle; the log keeps it whole.
      appendLog('download', '保存远程文件', `${target.label} · ${written.join('、')} → ${folder}`)
      saveLog('remote.saveAs.done', { targetDir: folder, savedCount: count, names: written })
      showToast(`已保存 ${count} 个项目到 ${folder}`, false, undefined, { path: folder })
    } catch (failure) {
      const message = reportCancelledOrFailed(failure, `${folder} · 已保存 ${savedItems} 个项目`, folder, {
        folder,
        file: progress.fileName.value,
      })
      saveLog('remote.saveAs.fail', { targetDir: folder, message, savedCount: savedItems })
    } finally {
      endRemoteTransfer()
    }
  }

  return {
    remoteSaving,
    uploading,
    transferRun,
    stopRemoteTransfer,
    fileName: progress.fileName,
    savedBytes: progress.savedBytes,
    totalBytes: progress.totalBytes,
    percent: progress.percent,
    rate: progress.rate,
    beginUpload,
    showUploadSize: showFile,
    progressChannel,
    endRemoteTransfer,
    saveRemoteFileTo,
    saveRemoteEntry,
    downloadRemoteFile,
    saveSelectedRemoteEntries,
  }
}
