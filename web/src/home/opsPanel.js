import { ONLINE } from '../connection/desktopSocket.js'

export const TEXT_NAME_SAVED = '电脑名称已保存'
export const TEXT_CODE_COPIED = '设备码已复制'
export const TEXT_CODE_COPY_FAILED = '设备码复制失败'

// The side panel's actions on this computer's name and device code.
//
// deps: deviceCodeLabel ({ value }), onlineStatus ({ value }), scheduleStateSave,
// connectDesktopSocket, copyText (text → promise), showToast.
export function createOpsPanel(deps) {
  const { showToast } = deps

  // The name is already in the store (the field edits it); this saves it at once and, when
  // online, reconnects so that the service learns the new name from the new connection.
  function saveDeviceName() {
    deps.scheduleStateSave()
    showToast(TEXT_NAME_SAVED)
    if (deps.onlineStatus.value === ONLINE) deps.connectDesktopSocket()
  }

  async function copyDeviceCode() {
    try {
      await deps.copyText(deps.deviceCodeLabel.value)
      showToast(TEXT_CODE_COPIED)
    } catch {
      showToast(TEXT_CODE_COPY_FAILED, true)
    }
  }

  return { saveDeviceName, copyDeviceCode }
}
