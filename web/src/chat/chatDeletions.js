// Deletion marks: a conversation deleted on this computer hides everything up to the mark's
// time, here only (the service keeps its copy). Kept in the page's local storage per device.
import { isRecord, parseChatTime } from './chatRecords.js'

const KEY_PREFIX = 'palomir-chat-deletions'

export function deletionsKey(deviceId) {
  return `${KEY_PREFIX}:${deviceId || 'desktop'}`
}

// A missing, unreadable or non-object entry reads as no marks.
export function readChatDeletions(storage, deviceId) {
  try {
    const value = JSON.parse(storage.getItem(deletionsKey(deviceId)) ?? '{}')
    return isRecord(value) ? value : {}
  } catch {
    return {}
  }
}

// A failed write (storage full or refused) is ignored: the conversation is still removed now.
export function markConversationDeleted(storage, deviceId, peer, time) {
  const marks = readChatDeletions(storage, deviceId)
  marks[peer] = time
  try {
    storage.setItem(deletionsKey(deviceId), JSON.stringify(marks))
  } catch {
    // kept for this session only
  }
}

export function conversationActivityTime(conversation) {
  return conversation?.lastMessageAt || conversation?.lastMessage?.createdAt || ''
}

export function hideDeletedConversations(list, marks) {
  return list.filter((conversation) => {
    const mark = parseChatTime(marks[conversation.peerDeviceId])
    return !mark || parseChatTime(conversationActivityTime(conversation)) > mark
  })
}

export function hideDeletedMessages(list, mark) {
  const time = parseChatTime(mark)
  return time ? list.filter((message) => parseChatTime(message.createdAt) > time) : list
}
