import { ref } from 'vue'
import { createSignInActions } from '../auth/signIn.js'
import { cloudRequest } from '../cloud/cloudRequest.js'
import { invoke } from '../native/bridge.js'
import { clientPlatform } from '../clientPlatform.js'
import { showToast } from './toast.js'
import { connectDesktopSocket, waitForOnline } from './desktopSocket.js'
import { activeRootId, sharedFolders } from '../serving/folders.js'
import { refreshRemoteDevices } from './remoteDevices.js'
import {
  authSession, deviceName, loginAccount, loginPassword, saveAccountState, scheduleStateSave, switchAccount,
} from './session.js'

// Sign-in, registration and password reset as store actions.

export const authLoading = ref(false)
export const authCodeLoading = ref(false)

export const { loginDesktop, requestAuthCode, registerDesktopAccount, resetDesktopPassword } = createSignInActions({
  state: { loginAccount, loginPassword, authSession, deviceName, activeRootId, authLoading, authCodeLoading },
  clientPlatform,
  cloudRequest,
  invoke,
  showToast,
  saveAccountState,
  switchAccount,
  listDirectory: (path) => sharedFolders.listDirectory(path),
  connectDesktopSocket,
  waitForOnline,
  scheduleStateSave,
  refreshRemoteDevices,
})
