import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { MAX_SUPPORT_TEXT, SUPPORT_POLL_MS, createSupportConversation, isSendKey, supportTimeText } from './supportConversation.js'
import { fetchSupportMessages, postSupportMessage, resolveSupportUrl, supportRequest } from './supportApi.js'
import { fakeFetch } from '../testing/fakeFetch.js'

const ORIGIN = 'https://cloud.example//'
const msg = (id, extra = {}) => ({ id, senderType: 'agent', messageType: 'text', content: `m${id}`, ...extra })

function setup({ token = 'tok', lists = [[msg(1)]], post, upload } = {}) {
  const queue = [...lists]
  const calls = []
  let scrolls = 0
  const conversation = createSupportConversation({
    connection: () => ({ apiBase: ORIGIN, token, deviceId: 'desktop:1' }),
    fetchMessages: vi.fn(async (origin, t) => {
      calls.push(['fetch', origin, t])
      const next = queue.length > 1 ? queue.shift() : queue[0]
      if (next instanceof Error) throw next
      return { ok: true, messages: next }
    }),
    postMessage: vi.fn(async (origin, t, fields) => {
      calls.push(['post', fields])
      return post ? post(fields) : { ok: true, message: msg(99, { senderType: 'user', ...fields }) }
    }),
    uploadAttachment: vi.fn(async (connection, file, peer, onProgress) => {
      calls.push(['upload', connection, file.name, peer])
      return upload ? upload(onProgress) : { url: '/files/a.png', name: 'a.png' }
    }),
    scrollToEnd: () => scrolls++,
  })
  return { conversation, calls, scrolls: () => scrolls }
}

describe('support polling', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('loads on open, polls every 4 s while shown, and stops when hidden', async () => {
    const { conversation, calls } = setup()
    conversation.open()
    await vi.advanceTimersByTimeAsync(0)
    expect(conversation.messages.value).toEqual([msg(1)])
    await vi.advanceTimersByTimeAsync(SUPPORT_POLL_MS * 2)
    expect(calls.filter(([kind]) => kind === 'fetch')).toHaveLength(3)
    conversation.hide()
    await vi.advanceTimersByTimeAsync(SUPPORT_POLL_MS * 3)
    expect(calls.filter(([kind]) => kind === 'fetch')).toHaveLength(3)
  })

  it('scrolls only when the last message changed', async () => {
    const { conversation, scrolls } = setup({ lists: [[msg(1)], [msg(1)], [msg(1), msg(2)]] })
    conversation.open()
    await vi.advanceTimersByTimeAsync(0)
    expect(scrolls()).toBe(1)
    await vi.advanceTimersByTimeAsync(SUPPORT_POLL_MS)
    expect(scrolls()).toBe(1)
    await vi.advanceTimersByTimeAsync(SUPPORT_POLL_MS)
    expect(scrolls()).toBe(2)
    conversation.hide()
  })

  it('signed out, loads nothing', async () => {
    const { conversation, calls } = setup({ token: '' })
    conversation.open()
    await vi.advanceTimersByTimeAsync(SUPPORT_POLL_MS)
    expect(calls).toEqual([])
    conversation.hide()
  })

  it('a failed load keeps the list and shows the error until the next good load; an answer without a list is empty', async () => {
    const { conversation } = setup({ lists: [[msg(1)], new Error('服务繁忙'), new Error(''), null] })
    conversation.open()
    await vi.advanceTimersByTimeAsync(SUPPORT_POLL_MS)
    expect([conversation.messages.value.length, conversation.error.value]).toEqual([1, '服务繁忙'])
    await vi.advanceTimersByTimeAsync(SUPPORT_POLL_MS)
    expect(conversation.error.value).toBe('客服消息加载失败')
    await vi.advanceTimersByTimeAsync(SUPPORT_POLL_MS)
    expect([conversation.messages.value, conversation.error.value]).toEqual([[], ''])
    conversation.hide()
  })
})

describe('support sending', () => {
  it('sends the trimmed text once, clears it, and appends the stored message', async () => {
    const { conversation, calls } = setup()
    conversation.setDraft('  你好\n在吗  ')
    const first = conversation.sendText()
    await conversation.sendText()
    await first
    expect(calls).toEqual([['post', { messageType: 'text', content: '你好\n在吗' }]])
    expect(conversation.draft.value).toBe('')
    expect(conversation.messages.value.at(-1)).toMatchObject({ id: 99, content: '你好\n在吗' })
  })

  it.each([
    ['blanks only', ' \n\t ', false],
    ['text', 'hi', true],
  ])('%s can be sent: %s', async (_, text, sendable) => {
    const { conversation, calls } = setup()
    conversation.setDraft(text)
    expect(conversation.canSend.value).toBe(sendable)
    await conversation.sendText()
    expect(calls.length).toBe(sendable ? 1 : 0)
  })

  it('keeps at most 2,000 characters', () => {
    const { conversation } = setup()
    conversation.setDraft('字'.repeat(MAX_SUPPORT_TEXT + 5))
    expect(conversation.draft.value).toHaveLength(MAX_SUPPORT_TEXT)
  })

  it('a failed send keeps the text and shows the message or "发送失败"', async () => {
    const { conversation } = setup({ post: () => Promise.reject(new Error('')) })
    conversation.setDraft('hi')
    await conversation.sendText()
    expect([conversation.draft.value, conversation.error.value, conversation.sending.value]).toEqual(['hi', '发送失败', false])
  })

  it('uploads a picture with progress, then posts it as an image message', async () => {
    const percents = []
    const { conversation, calls } = setup({
      upload: async (onProgress) => {
        onProgress(40)
        percents.push(conversation.uploadPercent.value)
        return { url: 'https://files.example/a.png', name: 'a.png' }
      },
    })
    await conversation.sendMedia({ name: 'a.png' }, 'image')
    expect(percents).toEqual([40])
    expect(calls).toEqual([
      ['upload', { apiBase: 'https://cloud.example', token: 'tok', deviceId: 'desktop:1' }, 'a.png', ''],
      ['post', { messageType: 'image', attachmentUrl: 'https://files.example/a.png', fileName: 'a.png' }],
    ])
    expect([conversation.uploading.value, conversation.uploadPercent.value]).toEqual([false, 0])
  })

  it('a failed upload shows "多媒体发送失败" and resets the button', async () => {
    const { conversation, calls } = setup({ upload: (onProgress) => (onProgress(10), Promise.reject(new Error(''))) })
    await conversation.sendMedia({ name: 'v.mp4' }, 'video')
    expect(calls.filter(([kind]) => kind === 'post')).toEqual([])
    expect([conversation.error.value, conversation.uploading.value, conversation.uploadPercent.value]).toEqual(['多媒体发送失败', false, 0])
  })
})

describe('send key', () => {
  it.each([
    ['Enter', { key: 'Enter' }, true],
    ['Shift+Enter breaks the line', { key: 'Enter', shiftKey: true }, false],
    ['Ctrl+Enter', { key: 'Enter', ctrlKey: true }, false],
    ['Enter while an input method composes', { key: 'Enter', isComposing: true }, false],
    ['Enter of an input method (key code 229)', { key: 'Enter', keyCode: 229 }, false],
    ['another key', { key: 'a' }, false],
  ])('%s', (_, event, sends) => {
    expect(isSendKey(event)).toBe(sends)
  })
})

describe('support addresses and requests', () => {
  it.each([
    ['empty', '', ''],
    ['absolute https', 'https://cdn.example/a.png', 'https://cdn.example/a.png'],
    ['absolute in capitals', 'HTTP://cdn.example/a.png', 'HTTP://cdn.example/a.png'],
    ['a path', '/files/a.png', 'https://cloud.example/files/a.png'],
    ['a path without its slash', 'files/a.png', 'https://cloud.example/files/a.png'],
    ['another scheme is a path', 'javascript:alert(1)', 'https://cloud.example/javascript:alert(1)'],
  ])('resolves %s', (_, url, resolved) => {
    expect(resolveSupportUrl(ORIGIN, url)).toBe(resolved)
  })

  it.each([
    ['a refusal with a message', 400, '{"message":"未登录"}', '未登录'],
    ['ok false', 200, '{"ok":false,"message":"太频繁"}', '太频繁'],
    ['no message', 500, 'oops', '请求失败：500'],
  ])('fails on %s', async (_, status, text, message) => {
    await expect(supportRequest(ORIGIN, 't', '/x', {}, fakeFetch(status, text))).rejects.toThrow(message)
  })

  it('reads and posts with the token and the app code', async () => {
    const reading = fakeFetch(200, '{"ok":true,"messages":[]}')
    await fetchSupportMessages(ORIGIN, '', reading)
    expect(reading.requests[0]).toMatchObject({
      url: 'https://cloud.example/api/support/messages?appCode=palomir',
      method: 'GET',
      headers: { Authorization: 'Bearer ', 'Content-Type': 'application/json' },
    })
    const posting = fakeFetch(200, '')
    expect(await postSupportMessage(ORIGIN, 't', { messageType: 'text', content: 'hi' }, posting)).toEqual({})
    expect(JSON.parse(posting.requests[0].body)).toEqual({ appCode: 'palomir', messageType: 'text', content: 'hi' })
  })
})

describe('support times', () => {
  it.each([
    ['a valid time', new Date(2024, 2, 5, 9, 7).toISOString(), '03/05 09:07'],
    ['an invalid time', 'not a date', ''],
    ['no time', undefined, ''],
  ])('%s', (_, value, shown) => {
    expect(supportTimeText(value)).toBe(shown)
  })
})
