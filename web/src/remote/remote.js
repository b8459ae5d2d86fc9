import { createRemoteDevices } from './remoteDevices.js'
import { createRemoteBrowsing } from './remoteBrowsing.js'
import { createRemotePreviews } from './remotePreviews.js'
import { createRemoteSave } from './remoteSave.js'
import { createRemoteUploads } from './remoteUploads.js'
import { createRootsChangedHandler } from './remoteRootsChanged.js'

// Everything about other computers: the list and binding, browsing with previews, saves to
// this computer and uploads into them. The pieces meet here; the store meets only this.
//
// deps: invoke, createChannel, cloudRequest, apiBaseUrl, showToast, appendLog, openDialog,
// saveDialog, withDialogTimeout, pickDialogPath, clearTransferCancelPending, openChatWith(id),
// randomUuid;
// session refs deviceId, deviceName, lanHost, authSession, loggedIn; onlineStatus (ref);
// optionally log (console-like) and setTimer (fn, ms), which tests replace.
// Returns the members as groups (devices, browsing, previews, save, uploads) and `handlers`,
// the desktop socket's handler of "fs.roots.changed".
export function createRemote(deps) {
  const devices = createRemoteDevices({
    cloudRequest: deps.cloudRequest,
    deviceId: deps.deviceId,
    deviceName: deps.deviceName,
    loggedIn: deps.loggedIn,
    showToast: deps.showToast,
    loadRemoteRoots: () => browsing.loadRemoteRoots(),
    clearRemoteBrowsing: () => browsing.clearRemoteBrowsing(),
    openChatWith: deps.openChatWith,
  })
  const browsing = createRemoteBrowsing({
    cloudRequest: deps.cloudRequest,
    deviceId: deps.deviceId,
    lanHost: deps.lanHost,
    onlineStatus: deps.onlineStatus,
    showToast: deps.showToast,
    appendLog: deps.appendLog,
    devices,
  })
  const previews = createRemotePreviews({
    activeRemoteDeviceId: devices.activeRemoteDeviceId,
    activeRemoteRootId: browsing.activeRemoteRootId,
    remoteSortedFiles: browsing.remoteSortedFiles,
    remoteFilesShown: browsing.remoteFilesShown,
    loadRemotePreviewUrl: browsing.loadRemotePreviewUrl,
  })
  const save = createRemoteSave({
    invoke: deps.invoke,
    createChannel: deps.createChannel,
    cloudRequest: deps.cloudRequest,
    apiBaseUrl: deps.apiBaseUrl,
    authSession: deps.authSession,
    deviceId: deps.deviceId,
    lanHost: deps.lanHost,
    showToast: deps.showToast,
    appendLog: deps.appendLog,
    openDialog: deps.openDialog,
    saveDialog: deps.saveDialog,
    withDialogTimeout: deps.withDialogTimeout,
    pickDialogPath: deps.pickDialogPath,
    clearTransferCancelPending: deps.clearTransferCancelPending,
    randomUuid: deps.randomUuid,
    log: deps.log,
    devices,
    browsing,
  })
  const uploads = createRemoteUploads({
    invoke: deps.invoke,
    cloudRequest: deps.cloudRequest,
    showToast: deps.showToast,
    appendLog: deps.appendLog,
    openDialog: deps.openDialog,
    withDialogTimeout: deps.withDialogTimeout,
    pickDialogPath: deps.pickDialogPath,
    log: deps.log,
    setTimer: deps.setTimer,
    devices,
    browsing,
    save,
  })
  const handlers = {
    'fs.roots.changed': createRootsChangedHandler({
      activeRemoteDeviceId: devices.activeRemoteDeviceId,
      refreshRemoteDevices: devices.refreshRemoteDevices,
      loadRemoteRoots: browsing.loadRemoteRoots,
    }),
  }
  return { devices, browsing, previews, save, uploads, handlers }
}
