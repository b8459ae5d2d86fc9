import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import {
  TEXT_CONVERSATIONS_NOT_LIST, TEXT_MESSAGES_NOT_LIST, TEXT_NO_STORED_MESSAGE, TEXT_UPLOAD_NETWORK_FAILED, TEXT_UPLOAD_STALLED,
  UPLOAD_STALL_MS, chatAttachmentUploadUrl, chatAttachmentUrl, createChatService, readChatResponse, uploadChatAttachment,
} from './chatService.js'
import { chatSocketUrl, connectChatSocket } from './chatSocket.js'
import { fakeSocketClass } from './chatTestKit.js'
import { fakeFetch } from '../testing/fakeFetch.js'
import { MAX_ERROR_BODY_BYTES } from '../cloud/cloudAnswer.js'

const CONNECTION = {
  apiBase: 'https://cloud.test', socketBase: 'wss://cloud.test', token: 'tk', deviceId: 'desktop:1',
  installationId: '', deviceName: '书房 电脑', userId: '7',
}

describe('answers of the JSON calls', () => {
  test.each([
    ['200 with JSON yields the value', 200, '{"a":1}', { value: { a: 1 } }],
    ['200 with an empty body yields no value', 200, '', { value: undefined }],
    ['200 with text that is no JSON yields no value', 204, 'ok', { value: undefined }],
    ['500 with a message member fails with it', 500, '{"message":"服务繁忙"}', { error: '服务繁忙' }],
    ['500 with an empty message member falls back to the status', 500, '{"message":""}', { error: '请求失败：500' }],
    ['500 with an empty body falls back to the status', 500, '', { error: '请求失败：500' }],
    ['502 with plain text fails with that text', 502, 'Bad Gateway', { error: 'Bad Gateway' }],
    ['401 with a JSON object without message fails with the raw body', 401, '{"code":1}', { error: '{"code":1}' }],
  ])('%s', (what, status, body, expected) => {
    if ('error' in expected) expect(() => readChatResponse(status, body)).toThrow(expected.error)
    else expect(readChatResponse(status, body)).toEqual(expected.value)
  })

  function serviceAnswering(status, body) {
    const fetch = fakeFetch(status, body)
    return { service: createChatService({ fetch }), requests: fetch.requests }
  }

  test('calls carry the two headers, bodies in key order, and the message query form-encoded', async () => {
    const { service, requests } = serviceAnswering(200, '[]')
    await service.fetchMessages(CONNECTION, 'mobile:a b')
    await service.deleteConversation(CONNECTION, 'mobile:1').catch(() => {})
    expect(requests[0].url).toBe('https://cloud.test/api/palomir/chat/messages?peerDeviceId=mobile%3Aa+b&limit=60')
    expect(requests[0].headers).toEqual({ Authorization: 'Bearer tk', 'X-Palomir-Client-Id': 'desktop:1' })
    expect(requests[1]).toMatchObject({
      method: 'POST',
      body: '{"peerDeviceId":"mobile:1"}',
      headers: { Authorization: 'Bearer tk', 'X-Palomir-Client-Id': 'desktop:1', 'Content-Type': 'application/json' },
    })
  })

  test.each([
    ['conversations that are no list', (s) => s.fetchConversations(CONNECTION), '{"items":[]}', TEXT_CONVERSATIONS_NOT_LIST],
    ['messages that are no list', (s) => s.fetchMessages(CONNECTION, 'p'), '', TEXT_MESSAGES_NOT_LIST],
    ['a stored message that is no record', (s) => s.postTextMessage(CONNECTION, 'p', 'x'), 'null', TEXT_NO_STORED_MESSAGE],
  ])('%s fail with a clear text', async (what, call, body, text) => {
    await expect(call(serviceAnswering(200, body).service)).rejects.toThrow(text)
  })

  test('list entries that are no records are left out', async () => {
    const { service } = serviceAnswering(200, '[null, 3, {"peerDeviceId":"p"}]')
    expect(await service.fetchConversations(CONNECTION)).toEqual([{ peerDeviceId: 'p' }])
  })
})

describe('attachment addresses', () => {
  test.each([
    ['a path without a slash', 'files/a.png', 'https://cloud.test/files/a.png'],
    ['a path with a slash', '/files/a.png', 'https://cloud.test/files/a.png'],
    ['an absolute address in capitals stays', 'HTTPS://cdn.test/a.png', 'HTTPS://cdn.test/a.png'],
    ['no url', '', ''],
  ])('%s', (what, url, expected) => {
    expect(chatAttachmentUrl(CONNECTION, { url })).toBe(expected)
  })

  test('the upload address lists its four keys in order, a missing type as octet-stream', () => {
    expect(chatAttachmentUploadUrl(CONNECTION, { fileName: '照片 1.png', contentType: '', peerDeviceId: 'mobile:9' })).toBe(
      'https://cloud.test/api/palomir/chat/attachments?fileName=%E7%85%A7%E7%89%87+1.png&contentType=application%2Foctet-stream&peerDeviceId=mobile%3A9&clientId=desktop%3A1',
    )
  })
})

describe('the page upload', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  // A request whose events the test fires.
  function fakeXhrClass() {
    return class FakeXhr {
      static last
      constructor() {
        this.headers = {}
        this.listeners = {}
        this.upload = { addEventListener: (name, fn) => (this.listeners[`upload.${name}`] = fn) }
        FakeXhr.last = this
      }
      open(method, url) {
        Object.assign(this, { method, url })
      }
      setRequestHeader(name, value) {
        this.headers[name] = value
      }
      addEventListener(name, fn) {
        this.listeners[name] = fn
      }
      send(body) {
        this.body = body
      }
      abort() {
        this.aborted = true
        this.listeners.abort?.()
      }
      answer(status, responseText) {
        Object.assign(this, { status, responseText })
        this.listeners.load()
      }
      // Part of the answer's body has come: `loaded` bytes, of which `responseText` so far.
      receiving(status, responseText, loaded) {
        Object.assign(this, { status, responseText })
        this.listeners.progress({ loaded })
      }
    }
  }

  const file = () => new File(['abc'], 'a.png', { type: 'image/png' })

  test('progress is reported in whole percent and the answer is the attachment', async () => {
    const Xhr = fakeXhrClass()
    const percents = []
    const done = uploadChatAttachment(Xhr, CONNECTION, file(), 'mobile:1', (p) => percents.push(p))
    const xhr = Xhr.last
    xhr.listeners['upload.progress']({ lengthComputable: true, loaded: 1, total: 3 })
    xhr.listeners['upload.progress']({ lengthComputable: false, loaded: 2, total: 0 })
    xhr.listeners['upload.progress']({ lengthComputable: true, loaded: 3, total: 3 })
    xhr.answer(200, '{"id":"att-1"}')
    expect(await done).toEqual({ id: 'att-1' })
    expect(percents).toEqual([33, 100])
    expect(xhr.headers).toEqual({ Authorization: 'Bearer tk', 'X-Palomir-Client-Id': 'desktop:1' })
    expect(xhr.body.get('file').name).toBe('a.png')
  })

  test.each([
    ['a failure with a message', 413, '{"message":"文件太大"}', '文件太大'],
    ['a failure without a body', 500, '', '附件上传失败：500'],
    ['a success without a value', 200, '', '附件上传失败：200'],
  ])('%s', async (what, status, body, text) => {
    const Xhr = fakeXhrClass()
    const done = uploadChatAttachment(Xhr, CONNECTION, file(), 'p')
    Xhr.last.answer(status, body)
    await expect(done).rejects.toThrow(text)
  })

  test.each([
    ['a refusal past the bound is cut short and shown cut', 502, true, { error: `<html>${'x'.repeat(194)}…` }],
    ['a success past the bound goes on', 200, false, { value: { id: 'att-1' } }],
  ])('%s', async (what, status, aborted, outcome) => {
    const Xhr = fakeXhrClass()
    const done = uploadChatAttachment(Xhr, CONNECTION, file(), 'p').then((value) => ({ value }), (e) => ({ error: e.message }))
    Xhr.last.receiving(status, `<html>${'x'.repeat(MAX_ERROR_BODY_BYTES)}`, MAX_ERROR_BODY_BYTES + 6)
    expect(Boolean(Xhr.last.aborted)).toBe(aborted)
    if (!aborted) Xhr.last.answer(status, '{"id":"att-1"}')
    expect(await done).toEqual(outcome)
  })

  test('a network failure has its own text; an upload that moves nothing for 30 s is aborted', async () => {
    const Xhr = fakeXhrClass()
    const failed = uploadChatAttachment(Xhr, CONNECTION, file(), 'p')
    Xhr.last.listeners.error()
    await expect(failed).rejects.toThrow(TEXT_UPLOAD_NETWORK_FAILED)

    const stalled = uploadChatAttachment(Xhr, CONNECTION, file(), 'p')
    const outcome = stalled.catch((e) => e.message)
    vi.advanceTimersByTime(UPLOAD_STALL_MS - 2000)
    Xhr.last.listeners['upload.progress']({ lengthComputable: true, loaded: 1, total: 3 })
    vi.advanceTimersByTime(UPLOAD_STALL_MS - 2000)
    expect(Xhr.last.aborted).toBeUndefined()
    vi.advanceTimersByTime(3000)
    expect(await outcome).toBe(TEXT_UPLOAD_STALLED)
    expect(Xhr.last.aborted).toBe(true)
  })
})

describe('the chat socket', () => {
  test('an empty installation id is left out; every other key is present, also when empty', () => {
    const url = chatSocketUrl({ ...CONNECTION, userId: '' }, 'Linux x86_64')
    expect(url).toBe('wss://cloud.test/ws/palomir/chat?deviceId=desktop%3A1&deviceType=desktop&name=%E4%B9%A6%E6%88%BF+%E7%94%B5%E8%84%91&platform=Linux+x86_64&userId=&accessToken=tk')
  })

  test.each([
    ['chat.ready', { type: 'chat.ready' }, ['ready']],
    ['chat.message', { type: 'chat.message', message: { id: 'm' } }, ['message', { id: 'm' }]],
    ['chat.message without a message', { type: 'chat.message' }, []],
    ['chat.read with a missing key', { type: 'chat.read', peerDeviceId: 'p', readAt: 't' }, ['read', { peerDeviceId: 'p', readerDeviceId: '', readAt: 't' }]],
    ['chat.presence', { type: 'chat.presence', peerDeviceId: 'p', peerOnline: 1 }, ['presence', { peerDeviceId: 'p', peerOnline: true }]],
    ['chat.error without text', { type: 'chat.error' }, ['error', '消息服务异常']],
    ['chat.error with text', { type: 'chat.error', message: '令牌失效' }, ['error', '令牌失效']],
    ['chat.error with a 1 MB text, cut', { type: 'chat.error', message: 'x'.repeat(1_000_000) }, ['error', `${'x'.repeat(200)}…`]],
    ['another type', { type: 'chat.other' }, []],
    ['a prototype name as type', { type: 'constructor' }, []],
    ['a JSON list', [1, 2], []],
    ['text that is no JSON', 'hello', []],
    ['a binary frame', new ArrayBuffer(2), []],
  ])('frame %s', (what, frame, expected) => {
    const Socket = fakeSocketClass()
    const calls = []
    const record = (name) => (...args) => calls.push([name, ...args])
    connectChatSocket(Socket, CONNECTION, 'Linux', {
      onReady: record('ready'), onMessage: record('message'), onRead: record('read'), onPresence: record('presence'), onError: record('error'),
    })
    Socket.last().onmessage({ data: typeof frame === 'string' || frame instanceof ArrayBuffer ? frame : JSON.stringify(frame) })
    expect(calls).toEqual(expected.length ? [expected] : [])
  })

  test('closing sends chat.offline only when the socket is open; a socket error has a fixed text', () => {
    const Socket = fakeSocketClass()
    const errors = []
    const connecting = connectChatSocket(Socket, CONNECTION, 'Linux', { onError: (t) => errors.push(t) })
    const first = Socket.last()
    first.fail()
    connecting.close()
    const open = connectChatSocket(Socket, CONNECTION, 'Linux', {})
    Socket.last().open()
    open.close()
    expect([first.sent, Socket.last().sent]).toEqual([[], ['{"type":"chat.offline"}']])
    expect(errors).toEqual(['消息服务连接失败'])
  })
})
