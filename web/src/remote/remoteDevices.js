import { computed, ref } from 'vue'
import { buildQuery } from '../cloud/cloudRequest.js'
import { errorText } from '../errorText.js'

export const SIGN_IN_FIRST_TEXT = '请先登录账号，再申请访问其他电脑。'
export const EMPTY_DEVICE_CODE_TEXT = '请输入设备码'
const CLIENT_TYPE = 'desktop'

// Only an authorised computer's folders can be listed.
export const isAuthorizedDevice = (device) => device?.authorizationStatus === 'authorized'

// The computers this one may browse: the account's own other computers and those of other
// accounts, the selected one, and the two ways of asking for access.
//
// deps: cloudRequest, deviceId, deviceName, loggedIn (refs), showToast; browsing hooks
// loadRemoteRoots() and clearRemoteBrowsing() (empties the folder, folder list, listing, path,
// ticks);
// openChatWith(id): makes a selected computer the chat's open conversation.
export function createRemoteDevices(deps) {
  const { cloudRequest, deviceId, deviceName, loggedIn, showToast } = deps
  const myRemoteDevices = ref([])
  const authorizedRemoteDevicesList = ref([])
  const remoteDevicesLoading = ref(false)
  const remoteError = ref('')
  const activeRemoteDeviceId = ref('')
  const remoteBindPendingIds = ref([])
  const deviceCodeConnectVisible = ref(false)
  const remoteDeviceCode = ref('')

  const remoteDevices = computed(() => [...myRemoteDevices.value, ...authorizedRemoteDevicesList.value])
  const authorizedRemoteDevices = computed(() => authorizedRemoteDevicesList.value.filter(isAuthorizedDevice))
  const activeRemoteDevice = computed(
    () => remoteDevices.value.find((device) => device.id === activeRemoteDeviceId.value) ?? null,
  )

  const request = (path, init) => cloudRequest(path, init, true)
  const hostable = (list) =>
    (Array.isArray(list) ? list : []).filter((device) => device?.id !== deviceId.value && device?.canHostFiles === true)

  function setRemoteError(text) {
    remoteError.value = text
  }

  // Own computers come before other accounts' ones; an authorised computer before the rest.
  function settledSelection(previous) {
    const all = remoteDevices.value
    if (previous && all.some((device) => device.id === previous)) return previous
    return (all.find(isAuthorizedDevice) ?? all[0])?.id ?? ''
  }

  function clearRemoteState() {
    myRemoteDevices.value = []
    authorizedRemoteDevicesList.value = []
    activeRemoteDeviceId.value = ''
    remoteError.value = ''
    deps.clearRemoteBrowsing()
  }

  async function refreshRemoteDevices(reloadRoots = true) {
    if (!loggedIn.value) {
      clearRemoteState()
      return
    }
    const previous = activeRemoteDeviceId.value
    remoteDevicesLoading.value = true
    remoteError.value = ''
    try {
      const answer = await request(`/api/palomir/devices?${buildQuery({ clientId: deviceId.value })}`)
      myRemoteDevices.value = hostable(answer?.mine)
      authorizedRemoteDevicesList.value = hostable(answer?.authorized)
      activeRemoteDeviceId.value = settledSelection(previous)
      if (activeRemoteDeviceId.value) deps.openChatWith(activeRemoteDeviceId.value)
      if (!activeRemoteDeviceId.value) {
        deps.clearRemoteBrowsing()
        return
      }
      if (!isAuthorizedDevice(activeRemoteDevice.value)) deps.clearRemoteBrowsing()
      else if (reloadRoots || activeRemoteDeviceId.value !== previous) await deps.loadRemoteRoots()
    } catch (failure) {
      remoteError.value = errorText(failure)
      showToast(remoteError.value, true)
    } finally {
      remoteDevicesLoading.value = false
    }
  }

  function selectRemoteDevice(id) {
    activeRemoteDeviceId.value = id
    deps.openChatWith(id)
    remoteError.value = ''
    deps.clearRemoteBrowsing()
    if (isAuthorizedDevice(activeRemoteDevice.value)) return deps.loadRemoteRoots()
  }

  const clientRecord = () => ({ clientId: deviceId.value, clientName: deviceName.value, clientType: CLIENT_TYPE })

  async function requestRemoteBind(device) {
    if (!loggedIn.value) {
      showToast(SIGN_IN_FIRST_TEXT, true)
      return
    }
    const id = device.id
    if (remoteBindPendingIds.value.includes(id)) return
    remoteBindPendingIds.value = [...remoteBindPendingIds.value, id]
    try {
      await request(`/api/palomir/devices/${encodeURIComponent(id)}/bind-requests`, {
        method: 'POST',
        body: JSON.stringify(clientRecord()),
      })
      showToast(`已向「${device.name}」发起授权申请`)
      await refreshRemoteDevices()
      if (activeRemoteDeviceId.value === id) await deps.loadRemoteRoots()
    } catch (failure) {
      showToast(errorText(failure), true)
    } finally {
      remoteBindPendingIds.value = remoteBindPendingIds.value.filter((pending) => pending !== id)
    }
  }

  function openDeviceCodeConnect() {
    deviceCodeConnectVisible.value = true
  }

  function closeDeviceCodeConnect() {
    deviceCodeConnectVisible.value = false
    remoteDeviceCode.value = ''
  }

  function updateRemoteDeviceCode(text) {
    remoteDeviceCode.value = String(text ?? '').trim().toUpperCase()
  }

  async function submitRemoteDeviceCode() {
    const code = remoteDeviceCode.value
    if (!code) {
      showToast(EMPTY_DEVICE_CODE_TEXT, true)
      return
    }
    try {
      const answer = await request('/api/palomir/device-code/bind-requests', {
        method: 'POST',
        body: JSON.stringify({ deviceCode: code, ...clientRecord() }),
      })
      closeDeviceCodeConnect()
      await refreshRemoteDevices(false)
      // The asked computer is chosen as a tab click chooses it: the previous computer's
      // folders, listing, path and ticks go with it.
      const asked = String(answer?.deviceId ?? '')
      if (asked) await selectRemoteDevice(asked)
      showToast('已发起连接申请')
    } catch (failure) {
      showToast(errorText(failure), true)
    }
  }

  return {
    myRemoteDevices,
    authorizedRemoteDevicesList,
    remoteDevices,
    authorizedRemoteDevices,
    remoteDevicesLoading,
    remoteError,
    activeRemoteDeviceId,
    activeRemoteDevice,
    remoteBindPendingIds,
    deviceCodeConnectVisible,
    remoteDeviceCode,
    setRemoteError,
    refreshRemoteDevices,
    requestRemoteBind,
    selectRemoteDevice,
    openDeviceCodeConnect,
    closeDeviceCodeConnect,
    updateRemoteDeviceCode,
    submitRemoteDeviceCode,
    clearRemoteState,
  }
}
