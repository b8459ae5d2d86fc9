import { describe, expect, test } from 'vitest'
import { attachmentMessageType, chatConversationKey, compareChatMessages, mergeMessages, onlineFirst, sortConversations } from './chatRecords.js'
import { badgeLabel, chatMessageSummary, formatChatTime, messageStateLabel, showTimeDivider } from './chatDisplay.js'

const m = (id, fields = {}) => ({ id, sequence: 0, createdAt: '2026-03-01T08:00:00Z', ...fields })

describe('order and merging of messages', () => {
  const at = (minute) => `2026-03-01T08:${String(minute).padStart(2, '0')}:00Z`
  const stored = (id, sequence, minute) => m(id, { sequence, createdAt: at(minute) })
  const placeholder = (id, minute) => m(`local:${id}`, { sequence: 0, createdAt: at(minute) })

  test.each([
    ['earlier time first, whatever the sequences say', stored('a', 6, 1), stored('b', 5, 2), -1],
    ['same time: by sequence', stored('a', 5, 1), stored('b', 6, 1), -1],
    ['same time: a placeholder after a stored message', placeholder('p', 1), stored('b', 9, 1), 1],
    ['a placeholder before a later stored message', placeholder('p', 1), stored('b', 1, 2), -1],
    ['same time, no sequence: by id', placeholder('b', 1), placeholder('a', 1), 1],
    ['a time that does not parse counts as the earliest', m('a', { createdAt: 'soon', sequence: 9 }), stored('b', 1, 0), -1],
    ['the same message', stored('a', 5, 1), stored('a', 5, 1), 0],
  ])('%s', (what, a, b, sign) => {
    expect(Math.sign(compareChatMessages(a, b))).toBe(sign)
    expect(Math.sign(compareChatMessages(b, a))).toBe(-sign || 0)
  })

  // Stored messages whose sequences disagree with their times, and placeholders of messages
  // being sent between them: any order of arrival sorts into one list.
  const EXPECTED = [
    stored('s1', 1, 0), placeholder('p1', 1), stored('s3', 3, 2), stored('s2', 2, 3), placeholder('p2', 3),
    placeholder('p3', 3), stored('s4', 4, 4), placeholder('p4', 5),
  ]
  const orders = [
    ['as expected', (list) => list],
    ['reversed', (list) => [...list].reverse()],
    ['placeholders first', (list) => [...list.filter((e) => e.sequence === 0), ...list.filter((e) => e.sequence !== 0)]],
    ['interleaved from both ends', (list) => list.flatMap((_, i) => (i % 2 ? list[list.length - 1 - (i >> 1)] : list[i >> 1]))],
    ['rotated by three', (list) => [...list.slice(3), ...list.slice(0, 3)]],
  ]
  test.each(orders)('messages arriving %s sort into the one order', (_, arrange) => {
    const ids = EXPECTED.map((e) => e.id)
    expect(mergeMessages([], arrange(EXPECTED)).map((e) => e.id)).toEqual(ids)
    const arrived = arrange(EXPECTED)
    const oneByOne = arrived.reduce((list, message) => mergeMessages(list, [message]), [])
    expect(oneByOne.map((e) => e.id)).toEqual(ids)
  })

  test('the same message twice leaves one copy, keeping the earlier localStatus', () => {
    const list = mergeMessages([m('x', { localStatus: 'sending', text: 'old' }), stored('y', 2, 1)], [m('x', { text: 'new' })])
    expect(list.map((e) => [e.id, e.text, e.localStatus])).toEqual([['x', 'new', 'sending'], ['y', undefined, undefined]])
  })

  test('301 messages keep the newest 300', () => {
    const many = Array.from({ length: 301 }, (_, i) => m(`s${301 - i}`, { sequence: 301 - i }))
    const kept = mergeMessages([], many)
    expect([kept.length, kept[0].id, kept.at(-1).id]).toEqual([300, 's2', 's301'])
  })
})

describe('conversations', () => {
  test('newest activity first, as text; equal times by name; online peers first in the column', () => {
    const list = [
      { peerDeviceName: 'b', lastMessageAt: '2026-03-01T08:00:00Z', peerOnline: false },
      { peerDeviceName: 'c', peerLastSeenAt: '2026-03-02T08:00:00Z', peerOnline: true },
      { peerDeviceName: 'a', lastMessageAt: '2026-03-01T08:00:00Z', peerOnline: false },
      { peerDeviceName: 'z', peerOnline: true },
    ]
    const sorted = sortConversations(list)
    expect(sorted.map((c) => c.peerDeviceName)).toEqual(['c', 'a', 'b', 'z'])
    expect(onlineFirst(sorted).map((c) => c.peerDeviceName)).toEqual(['c', 'z', 'a', 'b'])
  })

  test.each([
    ['image/PNG', 'image'], ['video/mp4', 'video'], ['application/pdf', 'file'], ['', 'file'],
  ])('content type %s makes a %s message', (type, expected) => {
    expect(attachmentMessageType(type)).toBe(expected)
  })

  test('a conversation key sorts the two ids', () => {
    expect(chatConversationKey('mobile:2', 'desktop:9')).toBe('desktop:9|mobile:2')
  })
})

describe('display', () => {
  // 2026-03-10 12:00 in the test's local time zone.
  const now = new Date(2026, 2, 10, 12, 0).getTime()
  const local = (...parts) => new Date(...parts).toISOString()

  test.each([
    ['empty', '', ''],
    ['text that does not parse stays', '明天', '明天'],
    ['today', local(2026, 2, 10, 8, 5), '08:05'],
    ['yesterday', local(2026, 2, 9, 23, 59), '昨天 23:59'],
    ['earlier this year', local(2026, 0, 2, 7, 0), '01-02 07:00'],
    ['an earlier year', local(2025, 11, 31, 7, 0), '2025-12-31'],
  ])('time: %s', (what, value, expected) => {
    expect(formatChatTime(value, now)).toBe(expected)
  })

  test.each([
    ['the first message always', [m('a', { createdAt: 'x' })], 0, true],
    ['300 s apart: none', [m('a', { createdAt: '2026-03-01T08:00:00Z' }), m('b', { createdAt: '2026-03-01T08:05:00Z' })], 1, false],
    ['301 s apart: a time line', [m('a', { createdAt: '2026-03-01T08:00:00Z' }), m('b', { createdAt: '2026-03-01T08:05:01Z' })], 1, true],
    ['a time that does not parse: none', [m('a', { createdAt: '?' }), m('b', { createdAt: '2026-03-01T09:00:00Z' })], 1, false],
  ])('time line: %s', (what, list, index, expected) => {
    expect(showTimeDivider(list, index)).toBe(expected)
  })

  test.each([[99, '99'], [100, '99+'], [1, '1']])('badge of %s shows %s', (count, label) => {
    expect(badgeLabel(count)).toBe(label)
  })

  test.each([
    [null, ''],
    [{ type: 'image' }, '[图片]'],
    [{ type: 'video' }, '[视频]'],
    [{ type: 'file', attachment: { name: ' 报告.pdf ' } }, '[文件]  报告.pdf'],
    [{ type: 'file', attachment: null }, '[文件]'],
    [{ type: 'text', text: '<b>hi</b>' }, '<b>hi</b>'],
  ])('summary of %j', (message, expected) => {
    expect(chatMessageSummary(message)).toBe(expected)
  })

  test.each([
    [{ localStatus: 'sending' }, '发送中...'],
    [{ localStatus: 'failed' }, '发送失败'],
    [{ senderDeviceId: 'me', readAt: 't' }, '已读'],
    [{ senderDeviceId: 'peer', readAt: 't' }, ''],
  ])('state of %j', (message, expected) => {
    expect(messageStateLabel(message, 'me')).toBe(expected)
  })
})
