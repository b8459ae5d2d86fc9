import { computed, ref, shallowRef } from 'vue'
import { errorText } from '../errorText.js'
import { TOP_LEVEL_NAME, rootNameById as nameOf, rootPathLabel as placeLabel } from './rootLabels.js'
import { baseName, distinctPaths, pathSegments } from '../paths.js'
import { TOAST_INFO } from '../store/toast.js'
import { explainFailure } from '../systemErrorText.js'

export const NO_FOLDER_CRUMB = '未选择目录'
// The folder menu's size, and how far it keeps from the window's edges.
const ROOT_MENU_WIDTH = 168
const ROOT_MENU_HEIGHT = 176
const ROOT_MENU_MARGIN = 12

// The user's side of this account's shared folders: choosing, naming, opening and removing
// them, browsing the one being viewed and copying dropped files into it.
//
// deps: invoke, showToast, confirm (message, okText → promise of true when confirmed),
// appendLog, notifyRootsChanged, openFolderDialog (dialog options → pending answer),
// withDialogTimeout, pickDialogPath, windowSize (→ {width, height}).
export function createSharedFolders(deps) {
  const { invoke, showToast, confirm, appendLog, notifyRootsChanged } = deps
  const roots = ref([])
  const activeRootId = ref('')
  const currentPath = ref('')
  // A listing is replaced whole, never changed in place: its entries stay plain objects, so a
  // folder of 100,000 files costs no reactive wrapper per entry.
  const files = shallowRef([])
  const loading = ref(false)
  const error = ref('')
  // The folder and path whose listing `files` holds: until the place shown has been listed,
  // an empty `files` says nothing about it.
  const listedPlace = ref(null)
  const rootMenu = ref({ visible: false, x: 0, y: 0, root: null })
  const renameRootTarget = ref(null)
  const renameRootName = ref('')
  // Numbers the listings: only the newest one's answer is applied.
  let listingCounter = 0

  const activeRoot = computed(() => roots.value.find((root) => root.id === activeRootId.value) ?? null)
  const breadcrumbs = computed(() => {
    const parts = pathSegments(currentPath.value)
    return [activeRoot.value?.name || NO_FOLDER_CRUMB, ...(parts.length ? parts : [TOP_LEVEL_NAME])]
  })
  // Folders first, each group in the listing's order. One pass and no spread: a listing of
  // 100,000 entries is copied while the page waits to draw.
  const sortedFiles = computed(() => {
    const folders = []
    const others = []
    for (const entry of files.value) (entry.kind === 'folder' ? folders : others).push(entry)
    return folders.length ? folders.concat(others) : others
  })

  const listingKnown = computed(
    () => listedPlace.value?.rootId === activeRootId.value && listedPlace.value?.path === currentPath.value,
  )

  const rootNameById = (rootId) => nameOf(roots.value, rootId)
  const rootPathLabel = (rootId, relativePath) => placeLabel(roots.value, rootId, relativePath)
  const failWith = (failure) => showToast(errorText(failure), true)
  // A failure told in the user's words; the folder it names may be shortened to fit.
  const showFailure = ({ text, path }) => (path ? showToast(text, true, undefined, { path }) : showToast(text, true))
  // A place as a message names it: the folder's name, with the path inside it when there is one.
  const placeName = (rootId, relativePath) => (relativePath ? rootPathLabel(rootId, relativePath) : rootNameById(rootId))

  function advanceListingCounter() {
    return ++listingCounter
  }

  // Another account's folders: the first one is viewed from its top level, and a listing of
  // the previous account that answers later is dropped.
  function resetForAccount(list) {
    roots.value = Array.isArray(list) ? list : []
    activeRootId.value = roots.value[0]?.id ?? ''
    currentPath.value = ''
    advanceListingCounter()
    loading.value = false
    error.value = ''
    files.value = []
    listedPlace.value = null
  }

  async function refreshAuthorizedRoots() {
    const list = await invoke('list_authorized_roots')
    roots.value = list
    if (!list.some((root) => root.id === activeRootId.value)) activeRootId.value = list[0]?.id ?? ''
  }

  async function listDirectory(path = currentPath.value) {
    const rootId = activeRootId.value
    if (!rootId) return
    const ticket = advanceListingCounter()
    loading.value = true
    error.value = ''
    currentPath.value = path
    try {
      const entries = await invoke('list_directory', { rootId, relativePath: path })
      if (ticket !== listingCounter || activeRootId.value !== rootId) return
      files.value = entries
      listedPlace.value = { rootId, path }
      appendLog('local', '本机浏览', path || activeRoot.value?.name || TOP_LEVEL_NAME)
    } catch (failure) {
      if (ticket !== listingCounter) return
      const message = errorText(failure)
      const place = placeName(rootId, path)
      const told = explainFailure(message, 'listing', { folder: place })
      error.value = told.text
      if (told.text !== message) appendLog('error', '读取目录失败', `${place} · ${message}`)
      showFailure(told)
    } finally {
      if (ticket === listingCounter) loading.value = false
    }
  }

  async function chooseFolder() {
    // The instruction to choose stays up only until the dialog answers.
    const dismissInstruction = showToast('请选择要授权的文件夹', TOAST_INFO)
    let path
    try {
      const answer = await deps.withDialogTimeout(
        deps.openFolderDialog({ directory: true, multiple: false, title: '选择允许被访问的文件夹' }),
        '选择授权文件夹',
      )
      path = deps.pickDialogPath(answer)
    } catch (failure) {
      showToast(`打开目录选择框失败：${errorText(failure)}`, true)
      return
    } finally {
      dismissInstruction?.()
    }
    if (!path) {
      showToast('已取消选择文件夹', TOAST_INFO)
      return
    }
    try {
      const root = await invoke('add_authorized_root', { path })
      await refreshAuthorizedRoots()
      activeRootId.value = root.id
      currentPath.value = ''
      appendLog('local', '授权目录', root.path)
      showToast('已添加授权目录')
      listDirectory()
      notifyRootsChanged()
    } catch (failure) {
      const message = errorText(failure)
      console.error('[PalomirSave]', 'local.addRoot.fail', path, message)
      const told = explainFailure(message, 'adding', { folder: path })
      if (told.text !== message) appendLog('error', '添加授权目录失败', `${path} · ${message}`)
      showFailure(told)
    }
  }

  async function confirmRemoveRoot(rootId = activeRootId.value) {
    const root = roots.value.find((candidate) => candidate.id === rootId)
    if (!root) return
    const confirmed = await confirm(
      `确定要移除授权目录「${root.name}」吗？移除后手机端和已授权电脑都无法再访问该文件夹。`,
      '确认移除',
    )
    if (!confirmed) return
    try {
      await invoke('remove_authorized_root', { rootId: root.id })
    } catch (failure) {
      // The folder stays in the list; the user learns why.
      failWith(failure)
      return
    }
    appendLog('local', '移除目录', root.name || root.id)
    showToast('已移除授权目录')
    activeRootId.value = ''
    currentPath.value = ''
    files.value = []
    try {
      await refreshAuthorizedRoots()
    } catch (failure) {
      failWith(failure)
    }
    if (activeRootId.value) await listDirectory()
    notifyRootsChanged()
  }

  function selectRoot(rootId) {
    activeRootId.value = rootId
    currentPath.value = ''
    return listDirectory('')
  }

  function enterFolder(entry) {
    return listDirectory(entry.relative_path)
  }

  function goParent() {
    if (!currentPath.value) return
    return listDirectory(pathSegments(currentPath.value).slice(0, -1).join('\\'))
  }

  async function openLocalFile(entry) {
    if (!activeRootId.value || !entry || entry.kind === 'folder') return
    try {
      await invoke('open_authorized_file', { rootId: activeRootId.value, relativePath: entry.relative_path })
      appendLog('local', '打开文件', entry.name)
    } catch (failure) {
      failWith(failure)
    }
  }

  async function importDroppedFilesToCurrentFolder(paths) {
    const rootId = activeRootId.value
    const place = currentPath.value
    const sources = distinctPaths(paths)
    if (!rootId) {
      showToast('请先选择本机共享目录', true)
      return
    }
    if (sources.length === 0 || loading.value) return
    loading.value = true
    let copied = 0
    const failures = []
    for (const [index, sourcePath] of sources.entries()) {
      const name = baseName(sourcePath)
      showToast(`正在复制文件 ${index + 1}/${sources.length}：${name}`, TOAST_INFO)
      try {
        const entry = await invoke('copy_local_file_to_root', { sourcePath, rootId, relativePath: place })
        copied += 1
        appendLog('upload', '拖入本机目录', `${rootPathLabel(rootId, place)} · ${entry?.name}`)
      } catch (failure) {
        const message = errorText(failure)
        const told = explainFailure(message, 'copying', { folder: placeName(rootId, place), file: name })
        if (told.text === message) failures.push(`${name}：${message}`)
        else {
          failures.push(told.text)
          appendLog('error', '拖入本机目录失败', `${name} · ${message}`)
        }
      }
    }
    loading.value = false
    // Another folder may have been chosen meanwhile; the place copied into belongs to this one.
    if (activeRootId.value === rootId) await listDirectory(place)
    if (failures.length === 0) showToast(`已复制 ${copied} 个文件到当前目录`)
    else showToast(`已复制 ${copied} 个文件，${failures.length} 个失败：${failures[0]}`, true)
  }

  function openRootMenu(root, event) {
    const { width, height } = deps.windowSize()
    rootMenu.value = {
      visible: true,
      x: Math.min(event.clientX, Math.max(ROOT_MENU_MARGIN, width - ROOT_MENU_WIDTH - ROOT_MENU_MARGIN)),
      y: Math.min(event.clientY, Math.max(ROOT_MENU_MARGIN, height - ROOT_MENU_HEIGHT - ROOT_MENU_MARGIN)),
      root,
    }
  }

  function closeRootMenu() {
    rootMenu.value = { ...rootMenu.value, visible: false }
  }

  async function openRootInFileManager(root) {
    try {
      await invoke('open_directory_in_file_manager', { path: root.path })
      appendLog('local', '打开目录', root.path)
    } catch (failure) {
      failWith(failure)
    }
  }

  function openRenameRoot(root) {
    renameRootTarget.value = root
    renameRootName.value = root.name
  }

  function setRenameRootName(name) {
    renameRootName.value = name
  }

  function cancelRenameRoot() {
    renameRootTarget.value = null
    renameRootName.value = ''
  }

  async function confirmRenameRoot() {
    const target = renameRootTarget.value
    const name = String(renameRootName.value ?? '').trim()
    if (!target) return
    if (!name) {
      showToast('目录名称不能为空', true)
      return
    }
    try {
      await invoke('rename_authorized_root', { rootId: target.id, name })
      cancelRenameRoot()
      await refreshAuthorizedRoots()
      appendLog('local', '重命名目录', `${target.name} → ${name}`)
      showToast(`已重命名为「${name}」`)
      notifyRootsChanged()
    } catch (failure) {
      failWith(failure)
    }
  }

  return {
    roots,
    activeRootId,
    currentPath,
    files,
    loading,
    error,
    listingKnown,
    rootMenu,
    renameRootTarget,
    renameRootName,
    activeRoot,
    breadcrumbs,
    sortedFiles,
    rootNameById,
    rootPathLabel,
    resetForAccount,
    refreshAuthorizedRoots,
    listDirectory,
    chooseFolder,
    confirmRemoveRoot,
    selectRoot,
    enterFolder,
    goParent,
    openLocalFile,
    importDroppedFilesToCurrentFolder,
    openRootMenu,
    closeRootMenu,
    openRootInFileManager,
    openRenameRoot,
    setRenameRootName,
    cancelRenameRoot,
    confirmRenameRoot,
  }
}
