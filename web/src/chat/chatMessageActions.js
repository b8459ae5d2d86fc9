// A message's menu: copy its text or file to the system clipboard, or move it into one of the
// shared folders. A message's file is fetched on demand into the conversation's chat-files
// folder and used from there.
import { ref } from 'vue'
import { errorText } from '../errorText.js'
import { chatConversationKey, peerOfMessage } from './chatRecords.js'
import { attachmentFileName, attachmentFolderName, chatTextFileName, joinChatPath, pathBaseName } from './chatPaths.js'
import { chatLogExcerpt } from './chatDisplay.js'

// The menu's size as it is drawn, and the room kept to the window's edges.
const MENU_WIDTH = 176
const MENU_HEIGHT = 104
const MENU_MARGIN = 12

export const TEXT_NOTHING_TO_COPY = '该消息没有可复制的文本。'
export const TEXT_NO_FILE = '该消息没有可处理的文件。'
export const TEXT_NO_SHARED_FOLDER = '请先在「授权目录」中添加共享目录。'
export const TEXT_CHOOSE_FOLDER = '请选择要移动到的共享目录。'
export const TEXT_PREPARING_FILE = '正在准备本地文件...'

export function menuPosition(pointer, windowSize) {
  return {
    x: Math.min(pointer.x, Math.max(MENU_MARGIN, windowSize.width - MENU_WIDTH - MENU_MARGIN)),
    y: Math.min(pointer.y, Math.max(MENU_MARGIN, windowSize.height - MENU_HEIGHT - MENU_MARGIN)),
  }
}

// deps: invoke, showToast, appendLog, roots() → the shared folders, refreshRootDirectory(rootId),
// ownDeviceId() → text, attachmentUrl(attachment) → text, windowSize() → { width, height }
export function createChatMessageActions(deps) {
  const { invoke, showToast, appendLog } = deps
  const contextMenu = ref({ visible: false, x: 0, y: 0, message: null })
  const sharePicker = ref({ visible: false, message: null, targetRootId: '', subPath: '', busy: false })

  function openMessageMenu(event, message) {
    event?.preventDefault?.()
    const { x, y } = menuPosition({ x: event?.clientX ?? 0, y: event?.clientY ?? 0 }, deps.windowSize())
    contextMenu.value = { visible: true, x, y, message }
  }

  function closeMessageMenu() {
    contextMenu.value = { ...contextMenu.value, visible: false, message: null }
  }

  // The message's file in its conversation's chat-files folder, fetched when it is not there.
  // A file that took the name meanwhile stays: the fetched one is the file the native side
  // says it wrote.
  async function ensureLocalChatFile(message) {
    const attachment = message?.attachment
    if (!attachment) throw new Error(TEXT_NO_FILE)
    const own = deps.ownDeviceId()
    const key = message.conversationKey || chatConversationKey(own, peerOfMessage(message, own))
    const folder = await invoke('chat_file_directory', { conversationKey: key })
    const target = joinChatPath(folder, attachmentFolderName(attachment), attachmentFileName(attachment))
    if (await invoke('file_exists', { path: target })) return target
    showToast(TEXT_PREPARING_FILE)
    // A message that states an empty file tells the native side that an empty answer is the
    // whole file, not a body lost on the way.
    const statedEmpty = attachment.size === 0 ? { totalSize: 0 } : {}
    const saved = await invoke('download_url_to_path', {
      downloadUrl: deps.attachmentUrl(attachment), targetPath: target, ...statedEmpty,
    })
    return String(saved?.path ?? '') || target
  }

  async function copyMessage(message) {
    try {
      if (message?.type === 'text') {
        if (!String(message.text ?? '').trim()) {
          showToast(TEXT_NOTHING_TO_COPY, true)
          return
        }
        await invoke('copy_text_to_clipboard', { text: message.text })
        showToast('已复制整段文本')
        appendLog('preview', '复制聊天文本', chatLogExcerpt(message.text))
        return
      }
      const path = await ensureLocalChatFile(message)
      await invoke('copy_file_to_clipboard', { path })
      const name = pathBaseName(path)
      showToast(`已复制文件「${name}」`)
      appendLog('download', '复制聊天文件', name)
    } catch (failure) {
      showToast(errorText(failure), true)
    }
  }

  const rootById = (id) => deps.roots().find((root) => root.id === id)

  function openSharePicker(message) {
    const roots = deps.roots()
    if (roots.length === 0) {
      showToast(TEXT_NO_SHARED_FOLDER, true)
      return
    }
    const previous = sharePicker.value.targetRootId
    const targetRootId = previous && rootById(previous) ? previous : roots[0].id
    sharePicker.value = { visible: true, message, targetRootId, subPath: '', busy: false }
  }

  function closeSharePicker() {
    sharePicker.value = { ...sharePicker.value, visible: false, message: null, busy: false }
  }

  function updateSharePicker(fields) {
    sharePicker.value = { ...sharePicker.value, ...fields }
  }

  async function confirmShareMove() {
    const { message, targetRootId, subPath, busy } = sharePicker.value
    if (!message || busy) return
    const root = rootById(targetRootId)
    if (!root) {
      showToast(TEXT_CHOOSE_FOLDER, true)
      return
    }
    updateSharePicker({ busy: true })
    try {
      const targetDir = joinChatPath(root.path, String(subPath ?? '').trim())
      let written
      if (message.type === 'text') {
        written = await invoke('write_text_file_to_directory', {
          targetDir,
          fileName: chatTextFileName(message),
          content: String(message.text ?? ''),
        })
      } else {
        const sourcePath = await ensureLocalChatFile(message)
        written = await invoke('move_file_to_directory', { sourcePath, targetDir })
      }
      const name = pathBaseName(written)
      appendLog('upload', '移动到共享目录', `${root.name} · ${name}`)
      showToast(`已移动到「${root.name}」：${name}`)
      deps.refreshRootDirectory(root.id)
      closeSharePicker()
    } catch (failure) {
      showToast(errorText(failure), true)
      updateSharePicker({ busy: false })
    }
  }

  return {
    contextMenu,
    sharePicker,
    openMessageMenu,
    closeMessageMenu,
    copyMessage,
    openSharePicker,
    closeSharePicker,
    updateSharePicker,
    confirmShareMove,
  }
}
