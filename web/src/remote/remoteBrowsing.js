import { computed, ref } from 'vue'
import { buildQuery } from '../cloud/cloudRequest.js'
import { errorText } from '../errorText.js'
import { isHttpUrl, isSameLan, remoteParentPath } from './remotePaths.js'
import { pathSegments, stripExtendedPrefix } from '../paths.js'
import { isAuthorizedDevice } from './remoteDevices.js'

export const NO_FOLDER_CRUMB = '远程目录'
export const TOP_LEVEL_CRUMB = '根目录'
export const ONLINE_STATUS = '在线'
const PREVIEW_QUERY = 'preview=1'

// Browsing the selected remote computer: its shared folders, the listing of one path inside
// the selected folder, and the ticked entries.
//
// deps: cloudRequest, deviceId, lanHost, onlineStatus (refs), showToast, appendLog;
// devices: activeRemoteDeviceId, activeRemoteDevice, setRemoteError.
export function createRemoteBrowsing(deps) {
  const { cloudRequest, deviceId, lanHost, onlineStatus, showToast, appendLog, devices } = deps
  const remoteRoots = ref([])
  const activeRemoteRootId = ref('')
  const remoteCurrentPath = ref('')
  const remoteFiles = ref([])
  // Whose listing `remoteFiles` is: "<computer id>\n<folder id>".
  const remoteFilesOwner = ref('')
  const selectedRemoteEntryIds = ref([])
  const remoteRootsLoading = ref(false)
  const remoteFilesLoading = ref(false)

  const activeRemoteRoot = computed(() => remoteRoots.value.find((root) => root.id === activeRemoteRootId.value) ?? null)
  const remoteSortedFiles = computed(() => [
    ...remoteFiles.value.filter((entry) => entry.kind === 'folder'),
    ...remoteFiles.value.filter((entry) => entry.kind !== 'folder'),
  ])
  const selectedRemoteEntries = computed(() =>
    remoteSortedFiles.value.filter((entry) => selectedRemoteEntryIds.value.includes(entry.id)),
  )
  const shownRootName = () => stripExtendedPrefix(activeRemoteRoot.value?.name)
  const remoteBreadcrumbs = computed(() => {
    const parts = pathSegments(remoteCurrentPath.value)
    const first = shownRootName() || devices.activeRemoteDevice.value?.name || NO_FOLDER_CRUMB
    return [first, ...(parts.length ? parts : [TOP_LEVEL_CRUMB])]
  })

  const ownerKey = (computerId, rootId) => `${computerId}\n${rootId}`
  // The listing on screen belongs to the selected computer and folder (not to the ones
  // selected before, while the new listing is still on its way).
  const remoteFilesShown = computed(
    () => remoteFilesOwner.value === ownerKey(devices.activeRemoteDeviceId.value, activeRemoteRootId.value),
  )
  const request = (path, init) => cloudRequest(path, init, true)
  const devicePath = (id, tail) => `/api/palomir/devices/${encodeURIComponent(id)}/${tail}`
  const deviceLabel = () => devices.activeRemoteDevice.value?.name || devices.activeRemoteDeviceId.value
  const selectedIsAuthorized = () => isAuthorizedDevice(devices.activeRemoteDevice.value)

  function fail(failure) {
    const text = errorText(failure)
    devices.setRemoteError(text)
    showToast(text, true)
  }

  function clearRemoteBrowsing() {
    activeRemoteRootId.value = ''
    remoteRoots.value = []
    remoteFiles.value = []
    remoteFilesOwner.value = ''
    remoteCurrentPath.value = ''
    selectedRemoteEntryIds.value = []
  }

  async function loadRemoteFiles(path = remoteCurrentPath.value) {
    const computerId = devices.activeRemoteDeviceId.value
    const rootId = activeRemoteRootId.value
    if (!computerId || !rootId) return
    remoteFilesLoading.value = true
    devices.setRemoteError('')
    selectedRemoteEntryIds.value = []
    remoteCurrentPath.value = path
    try {
      const query = buildQuery({ rootId, path, clientId: deviceId.value })
      const answer = await request(`${devicePath(computerId, 'files')}?${query}`)
      remoteFiles.value = Array.isArray(answer) ? answer : []
      remoteFilesOwner.value = ownerKey(computerId, rootId)
      const place = path || shownRootName() || TOP_LEVEL_CRUMB
      appendLog('browse', '访问远程目录', `${deviceLabel()} · ${place}`)
    } catch (failure) {
      fail(failure)
    } finally {
      remoteFilesLoading.value = false
    }
  }

  async function loadRemoteRoots() {
    const computerId = devices.activeRemoteDeviceId.value
    if (!computerId || !selectedIsAuthorized()) return
    remoteRootsLoading.value = true
    devices.setRemoteError('')
    try {
      const answer = await request(devicePath(computerId, 'roots'))
      remoteRoots.value = Array.isArray(answer) ? answer : []
      if (!remoteRoots.value.some((root) => root.id === activeRemoteRootId.value)) {
        activeRemoteRootId.value = remoteRoots.value[0]?.id ?? ''
        remoteCurrentPath.value = ''
      }
      if (activeRemoteRootId.value) await loadRemoteFiles('')
      else {
        remoteFiles.value = []
        remoteFilesOwner.value = ''
      }
    } catch (failure) {
      fail(failure)
    } finally {
      remoteRootsLoading.value = false
    }
  }

  // Opening the remote tab reads the folders again while the service can answer.
  function refreshRemotePanel() {
    if (onlineStatus.value === ONLINE_STATUS && devices.activeRemoteDeviceId.value) return loadRemoteRoots()
  }

  function selectRemoteRoot(id) {
    activeRemoteRootId.value = id
    remoteCurrentPath.value = ''
    selectedRemoteEntryIds.value = []
    return loadRemoteFiles('')
  }

  const enterRemoteFolder = (entry) => loadRemoteFiles(entry.relativePath)

  function goRemoteParent() {
    if (!remoteCurrentPath.value) return
    return loadRemoteFiles(remoteParentPath(remoteCurrentPath.value))
  }

  function clearRemoteSelection() {
    selectedRemoteEntryIds.value = []
  }

  function toggleRemoteSelection(entry) {
    const ids = selectedRemoteEntryIds.value
    selectedRemoteEntryIds.value = ids.includes(entry.id) ? ids.filter((id) => id !== entry.id) : [...ids, entry.id]
  }

  // The entries of a path of the selected folder, read without touching what is shown.
  async function listRemoteFolder(target, path) {
    const query = buildQuery({ rootId: target.rootId, path, clientId: deviceId.value })
    const answer = await request(`${devicePath(target.computerId, 'files')}?${query}`)
    return Array.isArray(answer) ? answer : []
  }

  // A LAN address serving the image without using up its one-time token; '' when the two
  // computers are not on one LAN or the service offers no usable direct path.
  async function loadRemotePreviewUrl(entry) {
    const computerId = devices.activeRemoteDeviceId.value
    const rootId = activeRemoteRootId.value
    if (!computerId || !rootId || entry?.kind !== 'image') return ''
    if (!isSameLan(lanHost.value, devices.activeRemoteDevice.value?.lanHost)) return ''
    const answer = await request(devicePath(computerId, 'lan-transfer-plan'), {
      method: 'POST',
      body: JSON.stringify({ direction: 'download', rootId, path: entry.relativePath }),
    })
    const url = String(answer?.url ?? '').trim()
    if (!isHttpUrl(url)) return ''
    return url + (url.includes('?') ? '&' : '?') + PREVIEW_QUERY
  }

  return {
    remoteRoots,
    activeRemoteRootId,
    activeRemoteRoot,
    remoteCurrentPath,
    remoteFiles,
    remoteFilesShown,
    remoteSortedFiles,
    selectedRemoteEntryIds,
    selectedRemoteEntries,
    remoteRootsLoading,
    remoteFilesLoading,
    remoteBreadcrumbs,
    clearRemoteBrowsing,
    loadRemoteRoots,
    loadRemoteFiles,
    refreshRemotePanel,
    selectRemoteRoot,
    enterRemoteFolder,
    goRemoteParent,
    clearRemoteSelection,
    toggleRemoteSelection,
    listRemoteFolder,
    loadRemotePreviewUrl,
  }
}
