import { ref } from 'vue'
import { errorText } from '../errorText.js'
import { visitorHasRoot } from './visitorList.js'

const distinct = (ids) => [...new Set(ids)]

// The dialog "授权管理" of one shared folder: which visitors may use it. Saving sends each
// changed visitor's complete new folder list, one visitor at a time in list order.
//
// deps: connectedPhones ({ value }), roots ({ value }), setVisitorRoots (visitor id, ids),
// closeRootMenu, showToast, appendLog.
export function createRootGrants(deps) {
  const { showToast, appendLog } = deps
  const rootGrantTarget = ref(null)
  const rootGrantVisitorIds = ref([])
  const rootGrantSaving = ref(false)

  function openRootGrant(folder) {
    deps.closeRootMenu()
    rootGrantTarget.value = folder
    rootGrantVisitorIds.value = deps.connectedPhones.value.filter((v) => visitorHasRoot(v, folder.id)).map((v) => v.id)
  }

  function cancelRootGrant() {
    rootGrantTarget.value = null
    rootGrantVisitorIds.value = []
  }

  function tickVisitor(id) {
    if (!rootGrantVisitorIds.value.includes(id)) rootGrantVisitorIds.value = [...rootGrantVisitorIds.value, id]
  }

  // Whether it was ticked before.
  function untickVisitor(id) {
    const ticked = rootGrantVisitorIds.value.includes(id)
    if (ticked) rootGrantVisitorIds.value = rootGrantVisitorIds.value.filter((v) => v !== id)
    return ticked
  }

  function toggleRootGrantVisitor(id) {
    if (!untickVisitor(id)) tickVisitor(id)
  }

  function selectAllRootGrantVisitors() {
    rootGrantVisitorIds.value = deps.connectedPhones.value.map((v) => v.id)
  }

  // The visitor's new list, or an empty one when the change would leave it no folder: the
  // messages have no form for "no folder", and an empty list would mean every folder.
  function nextRootIds(visitor, folderId, ticked) {
    const current = Array.isArray(visitor.rootIds) ? visitor.rootIds : []
    if (ticked) return distinct([...current, folderId])
    if (current.length === 0) return deps.roots.value.map((root) => root.id).filter((id) => id !== folderId)
    return distinct(current.filter((id) => id !== folderId))
  }

  async function confirmRootGrant() {
    const folder = rootGrantTarget.value
    if (rootGrantSaving.value || !folder) return
    const ticked = new Set(rootGrantVisitorIds.value)
    const changes = []
    const lastFolderOf = []
    for (const visitor of deps.connectedPhones.value) {
      const now = ticked.has(visitor.id)
      if (now === visitorHasRoot(visitor, folder.id)) continue
      const rootIds = nextRootIds(visitor, folder.id, now)
      if (rootIds.length === 0) lastFolderOf.push(visitor)
      else changes.push({ visitor, rootIds })
    }
    if (changes.length === 0 && lastFolderOf.length === 0) {
      cancelRootGrant()
      return
    }
    rootGrantSaving.value = true
    try {
      for (const { visitor, rootIds } of changes) await deps.setVisitorRoots(visitor.id, rootIds)
      if (changes.length > 0) {
        const names = changes.map(({ visitor }) => visitor.name).join('、')
        appendLog('connection', '调整授权目录', `${folder.name} · ${names}`)
      }
      if (lastFolderOf.length === 0) {
        showToast(`已更新「${folder.name}」的授权设备`)
        cancelRootGrant()
        return
      }
      // Kept open with those visitors ticked again: they still have this folder.
      for (const visitor of lastFolderOf) tickVisitor(visitor.id)
      const names = lastFolderOf.map((visitor) => visitor.name).join('、')
      showToast(`「${names}」至少要保留一个可访问的目录；要取消它的全部访问，请在「已授权访问设备」中点它那一行的「×」移除授权`, true)
    } catch (failure) {
      showToast(errorText(failure), true)
    } finally {
      rootGrantSaving.value = false
    }
  }

  return {
    rootGrantTarget,
    rootGrantVisitorIds,
    rootGrantSaving,
    openRootGrant,
    cancelRootGrant,
    toggleRootGrantVisitor,
    selectAllRootGrantVisitors,
    confirmRootGrant,
    tickVisitor,
    untickVisitor,
  }
}
