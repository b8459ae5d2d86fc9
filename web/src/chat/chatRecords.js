// Pure functions over the chat's records (`ChatConversation`, `ChatMessage`): keys, order,
// merging and the placeholders shown while a message is being sent.
import { text } from '../valueText.js'

export const MAX_MESSAGES_PER_PEER = 300
export const DEFAULT_CONTENT_TYPE = 'application/octet-stream'

// A JSON object that is no list: the only shape a conversation, message or frame can have.
export function isRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
}

export function chatConversationKey(a, b) {
  return [text(a), text(b)].sort().join('|')
}

export function peerOfMessage(message, ownDeviceId) {
  return message?.senderDeviceId === ownDeviceId ? text(message?.receiverDeviceId) : text(message?.senderDeviceId)
}

// A time text as milliseconds; text that does not parse counts as 0.
export function parseChatTime(value) {
  const time = Date.parse(text(value))
  return Number.isNaN(time) ? 0 : time
}

export function attachmentMessageType(contentType) {
  const type = text(contentType).toLowerCase()
  if (type.startsWith('image/')) return 'image'
  if (type.startsWith('video/')) return 'video'
  return 'file'
}

// A message not yet stored has no sequence: among messages of the same time it comes after
// the stored ones, as the sequence it will get is higher than theirs.
function sequenceKey(message) {
  const sequence = Number(message?.sequence)
  return sequence > 0 ? sequence : Number.POSITIVE_INFINITY
}

// One total order for a peer's messages, whatever the sort visits first: by time (a time that
// does not parse counts as 0), then by sequence, then by id, so that stored messages and the
// placeholders of messages being sent never form a cycle.
export function compareChatMessages(a, b) {
  const byTime = parseChatTime(a?.createdAt) - parseChatTime(b?.createdAt)
  if (byTime !== 0) return byTime
  const sa = sequenceKey(a)
  const sb = sequenceKey(b)
  if (sa !== sb) return sa < sb ? -1 : 1
  const ia = text(a?.id)
  const ib = text(b?.id)
  return ia === ib ? 0 : ia < ib ? -1 : 1
}

// The peer's list with `incoming` merged in: a message with a known id replaces that entry and
// keeps its localStatus; others join. Sorted by `compareChatMessages`, newest 300 kept.
export function mergeMessages(existing, incoming) {
  const merged = [...existing]
  for (const message of incoming) {
    const at = merged.findIndex((entry) => entry.id === message.id)
    if (at < 0) {
      merged.push(message)
      continue
    }
    const { localStatus } = merged[at]
    merged[at] = localStatus === undefined ? message : { ...message, localStatus }
  }
  return merged.sort(compareChatMessages).slice(-MAX_MESSAGES_PER_PEER)
}

// Newest activity first (compared as text); equal times by name.
export function sortConversations(list) {
  const activity = (c) => text(c.lastMessageAt || c.peerLastSeenAt)
  return [...list].sort((a, b) => {
    const ta = activity(a)
    const tb = activity(b)
    if (ta !== tb) return ta < tb ? 1 : -1
    return text(a.peerDeviceName).localeCompare(text(b.peerDeviceName))
  })
}

// Online peers first; within each group the given order stays.
export function onlineFirst(list) {
  return [...list.filter((c) => c.peerOnline), ...list.filter((c) => !c.peerOnline)]
}

// The fields every placeholder shares: this device sends to `peer`, now, not yet stored.
function placeholder({ id, ownDeviceId, ownDeviceName, peer, conversation, now }) {
  return {
    id: `local:${id}`,
    conversationKey: chatConversationKey(ownDeviceId, peer),
    sequence: 0,
    senderDeviceId: ownDeviceId,
    senderDeviceName: ownDeviceName,
    senderDeviceType: 'desktop',
    receiverDeviceId: peer,
    receiverDeviceName: text(conversation?.peerDeviceName),
    receiverDeviceType: conversation?.peerDeviceType || 'desktop',
    createdAt: new Date(now).toISOString(),
    readAt: '',
    localStatus: 'sending',
  }
}

export function makeLocalTextMessage(context, messageText) {
  return { ...placeholder(context), type: 'text', text: messageText, attachment: null }
}

export function makeLocalAttachmentMessage(context, { name, size, contentType }) {
  const type = contentType || DEFAULT_CONTENT_TYPE
  return {
    ...placeholder(context),
    type: attachmentMessageType(type),
    text: '',
    attachment: { id: '', name: text(name), size: Number(size) || 0, contentType: type, url: '' },
  }
}
