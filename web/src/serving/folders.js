import { ref } from 'vue'
import { invoke, openDialog } from '../native/bridge.js'
import { pickDialogPath, withDialogTimeout } from '../native/dialogs.js'
import { openConfirm } from '../store/confirm.js'
import { showToast } from '../store/toast.js'
import { appendLog } from '../store/session.js'
import { notifyRootsChanged } from '../store/desktopSocket.js'
import { createSharedFolders } from './sharedFolders.js'

// This account's authorised folders and the listing shown of the active one.
export const roots = ref([])
export const activeRootId = ref('')
export const currentPath = ref('')
export const files = ref([])
export const loading = ref(false)
export const error = ref('')
export const rootMenu = ref({ visible: false, x: 0, y: 0, root: null })
export const renameRootTarget = ref(null)
export const renameRootName = ref('')

// The folders' actions and computed members. The dependencies are wrapped so that the
// store's modules may load in any order.
export const sharedFolders = createSharedFolders(
  { roots, activeRootId, currentPath, files, loading, error, rootMenu, renameRootTarget, renameRootName },
  {
    invoke,
    showToast: (...args) => showToast(...args),
    openConfirm: (...args) => openConfirm(...args),
    appendLog: (...args) => appendLog(...args),
    notifyRootsChanged: () => notifyRootsChanged(),
    openFolderDialog: openDialog,
    withDialogTimeout,
    pickDialogPath,
    windowSize: () => ({ width: window.innerWidth, height: window.innerHeight }),
  },
)

