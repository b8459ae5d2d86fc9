// `fs.roots.changed` from the cloud: the folders of a remote computer changed. Only the
// computer being viewed matters; when what this account may reach there changed, the list of
// computers is read again, otherwise only that computer's folders.
//
// deps: activeRemoteDeviceId ({ value }), refreshRemoteDevices(), loadRemoteRoots()
export function createRootsChangedHandler(deps) {
  return (message) => {
    if (!message.deviceId || message.deviceId !== deps.activeRemoteDeviceId.value) return
    if (message.authorizationChanged === true) deps.refreshRemoteDevices()
    else deps.loadRemoteRoots()
  }
}
