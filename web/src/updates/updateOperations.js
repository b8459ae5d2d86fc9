// The page's update operations over the native side: the shell's updater (Windows builds) and
// the program's own Linux commands. platform: { invoke, listen, createChannel }.
import { text } from '../valueText.js'

export const UPDATE_PROGRESS_EVENT = 'linux-update-progress'
export const NO_UPDATE_OFFERED = '当前没有可用更新'

// "1.1.19", " v1.1.19 " and "V1.1.19" all read "v1.1.19"; nothing left reads "".
export function formatVersionLabel(version) {
  const bare = text(version).trim().replace(/^v/i, '')
  return bare ? `v${bare}` : ''
}

// Whole per cent of a download, rounded to nearest; 0 while the total is unknown.
function downloadPercent(downloaded, total) {
  return total > 0 ? Math.round((downloaded * 100) / total) : 0
}

export function createUpdateOperations({ invoke, listen, createChannel }) {
  async function readAppVersion() {
    try {
      return text(await invoke('plugin:app|version')).trim()
    } catch {
      return ''
    }
  }

  async function checkForUpdate() {
    const update = await invoke('plugin:updater|check')
    if (!update) return null
    return {
      version: text(update.version),
      currentVersion: text(update.currentVersion),
      notes: text(update.body),
      date: text(update.date),
    }
  }

  // The updater's events become { downloaded, total, percent } records; once it has
  // installed, the program restarts into the new version.
  async function downloadAndInstallUpdate(onProgress) {
    if (!(await checkForUpdate())) throw new Error(NO_UPDATE_OFFERED)
    let downloaded = 0
    let total = 0
    const channel = createChannel((event) => {
      if (event?.event === 'Started') {
        total = Number(event.data?.contentLength) || 0
        onProgress?.({ downloaded: 0, total, percent: 0 })
      } else if (event?.event === 'Progress') {
        downloaded += Number(event.data?.chunkLength) || 0
        onProgress?.({ downloaded, total, percent: downloadPercent(downloaded, total) })
      }
    })
    try {
      await invoke('plugin:updater|download_and_install', { onEvent: channel.value })
    } finally {
      channel.release()
    }
    await invoke('plugin:process|restart')
  }

  // The progress subscription lives exactly as long as the command: taken before it starts,
  // dropped when it settles either way.
  async function prepareLinuxUpdate(onProgress) {
    const stopListening = onProgress ? await listen(UPDATE_PROGRESS_EVENT, (event) => onProgress(event?.payload)) : null
    try {
      return await invoke('linux_update_prepare')
    } finally {
      stopListening?.()
    }
  }

  async function installLinuxUpdate(path, password) {
    await invoke('install_update_deb', { path, password })
  }

  async function isLinux() {
    try {
      return (await invoke('is_linux')) === true
    } catch {
      return false
    }
  }

  const restart = () => invoke('plugin:process|restart')

  return { readAppVersion, checkForUpdate, downloadAndInstallUpdate, prepareLinuxUpdate, installLinuxUpdate, isLinux, restart }
}
