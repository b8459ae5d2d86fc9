// Texts the chat shows for its records: summaries, times, time lines, badges.
import { text } from '../valueText.js'
import { parseChatTime } from './chatRecords.js'

export const TIME_DIVIDER_GAP_MS = 300_000 // a pause of more than five minutes starts a new time line
const LOG_EXCERPT_CHARS = 30
const BADGE_LIMIT = 99
const DAY_MS = 24 * 60 * 60 * 1000

const two = (n) => String(n).padStart(2, '0')

export function chatMessageSummary(message) {
  if (!message) return ''
  if (message.type === 'image') return '[图片]'
  if (message.type === 'video') return '[视频]'
  if (message.type === 'file') return `[文件] ${String(message.attachment?.name ?? '')}`.trim()
  return String(message.text ?? '')
}

// A message text as an access log entry shows it: its first characters, none cut in half.
export function chatLogExcerpt(value) {
  return [...text(value)].slice(0, LOG_EXCERPT_CHARS).join('')
}

function sameDate(a, b) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate()
}

// Local time: HH:MM today, "昨天 HH:MM", MM-DD HH:MM this year, YYYY-MM-DD before.
export function formatChatTime(value, now = Date.now()) {
  const textValue = text(value)
  if (!textValue) return ''
  const time = Date.parse(textValue)
  if (Number.isNaN(time)) return textValue
  const date = new Date(time)
  const today = new Date(now)
  const clock = `${two(date.getHours())}:${two(date.getMinutes())}`
  if (sameDate(date, today)) return clock
  if (sameDate(date, new Date(now - DAY_MS))) return `昨天 ${clock}`
  const day = `${two(date.getMonth() + 1)}-${two(date.getDate())}`
  if (date.getFullYear() === today.getFullYear()) return `${day} ${clock}`
  return `${date.getFullYear()}-${day}`
}

// Whether a time line stands before messages[index].
export function showTimeDivider(messages, index) {
  if (index === 0) return true
  const current = parseChatTime(messages[index]?.createdAt)
  const previous = parseChatTime(messages[index - 1]?.createdAt)
  if (!current || !previous) return false
  return current - previous > TIME_DIVIDER_GAP_MS
}

export function badgeLabel(count) {
  return count > BADGE_LIMIT ? '99+' : String(count)
}

export function messageKindLabel(message) {
  if (message?.type === 'image') return '图片'
  if (message?.type === 'video') return '视频'
  if (message?.type === 'file') return message.attachment?.name || '文件'
  return '文本'
}

export function messageStateLabel(message, ownDeviceId) {
  if (message?.localStatus === 'sending') return '发送中...'
  if (message?.localStatus === 'failed') return '发送失败'
  return message?.senderDeviceId === ownDeviceId && message?.readAt ? '已读' : ''
}

export function peerAvatar(conversation) {
  return conversation?.peerDeviceType === 'mobile' ? '机' : '脑'
}
