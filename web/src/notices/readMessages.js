// Which system messages the user has seen, kept in the page's local storage.

export const READ_MESSAGES_KEY = 'palomir-desktop-system-message-read'
export const MAX_READ_IDS = 500 // the oldest marks fall out first

export function readMessageIds(storage) {
  try {
    const stored = JSON.parse(storage.getItem(READ_MESSAGES_KEY) ?? '[]')
    if (!Array.isArray(stored)) return new Set()
    return new Set(stored.map(Number).filter(Number.isFinite))
  } catch {
    return new Set()
  }
}

export function countUnreadMessages(storage, messages) {
  const read = readMessageIds(storage)
  return messages.filter((message) => !read.has(Number(message.id))).length
}

export function markMessagesRead(storage, messages) {
  const ids = [...new Set([...readMessageIds(storage), ...messages.map((message) => Number(message.id))])]
  storage.setItem(READ_MESSAGES_KEY, JSON.stringify(ids.filter(Number.isFinite).slice(-MAX_READ_IDS)))
}
