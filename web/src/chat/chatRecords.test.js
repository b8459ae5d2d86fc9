import { describe, expect, test } from 'vitest'
import { attachmentMessageType, chatConversationKey, compareChatMessages, mergeMessages, onlineFirst, sortConversations } from './chatRecords.js'
import { badgeLabel, chatMessageSummary, formatChatTime, messageStateLabel, showTimeDivider } from './chatDisplay.js'

const m = (id, fields = {}) => ({ id, sequence: 0, createdAt: '2026-03-01T08:00:00Z', ...fields })

describe('order and merging of messages', () => {
  test.each([
    ['both sequences set and different: by sequence', m('a', { sequence: 5, createdAt: '2026-03-01T09:00:00Z' }), m('b', { sequence: 6 }), -1],
    ['a sequence missing: by time', m('a', { sequence: 5, createdAt: '2026-03-01T09:00:00Z' }), m('b'), 1],
    ['same time, no sequence: equal', m('a'), m('b'), 0],
    ['a time that does not parse: equal', m('a', { createdAt: 'soon' }), m('b'), 0],
  ])('%s', (what, a, b, sign) => {
    expect(Math.sign(compareChatMessages(a, b))).toBe(sign)
  })

  test('the same message twice leaves one copy, in place, keeping the earlier localStatus', () => {
    const list = mergeMessages([m('x', { localStatus: 'sending', text: 'old' }), m('y', { sequence: 2 })], [m('x', { text: 'new' })])
    expect(list.map((e) => [e.id, e.text, e.localStatus])).toEqual([['x', 'new', 'sending'], ['y', undefined, undefined]])
  })

  test('messages without sequence and with equal times keep their arrival order; 301 keep the newest 300', () => {
    expect(mergeMessages([m('first')], [m('second'), m('third')]).map((e) => e.id)).toEqual(['first', 'second', 'third'])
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
