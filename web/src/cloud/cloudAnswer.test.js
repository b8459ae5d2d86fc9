import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import {
  CLOUD_ANSWER_LIMIT_MS,
  CLOUD_REQUEST_TIMEOUT_MS,
  MAX_ERROR_BODY_BYTES,
  TEXT_CLOUD_ANSWER_TOO_SLOW,
  TEXT_CLOUD_TIMEOUT,
  fetchCloudAnswer,
} from './cloudAnswer.js'
import { createCloudClient } from './cloudRequest.js'
import { createChatService } from '../chat/chatService.js'
import { supportRequest } from '../support/supportApi.js'
import { fetchContentBootstrap } from '../notices/contentBootstrap.js'

const KiB = 1024
const MiB = 1024 * KiB
const CONNECTION = { apiBase: 'https://cloud.test', token: 't', deviceId: 'desktop:1' }

// A fetch whose answer follows a script on the (fake) clock, in ms from the call: the head at
// `headAt` (never when missing), each piece [at, text], the end at `endAt` (never when missing).
// It keeps the signal it was given and notes when its body was cancelled.
function scriptedFetch({ status = 200, headAt, pieces = [], endAt }) {
  const seen = { signal: null, cancelled: false }
  const fetch = (url, init) => {
    seen.signal = init.signal
    if (headAt === undefined) return new Promise(() => {})
    const body = new ReadableStream({
      start(controller) {
        for (const [at, text] of pieces) setTimeout(() => controller.enqueue(new TextEncoder().encode(text)), at)
        if (endAt !== undefined) setTimeout(() => controller.close(), endAt)
      },
      cancel() {
        seen.cancelled = true
      },
    })
    return new Promise((resolve) => setTimeout(() => resolve(new Response(body, { status })), headAt))
  }
  return { fetch, seen }
}

// The outcome of a call, read without awaiting it: undefined while it runs.
function watched(promise) {
  const state = { outcome: undefined }
  promise.then((answer) => (state.outcome = { text: answer.text }), (failure) => (state.outcome = { error: failure.message }))
  return state
}

describe('the limits on silence and on the whole answer', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  // Times are counted from the call.
  const T = CLOUD_REQUEST_TIMEOUT_MS
  const W = CLOUD_ANSWER_LIMIT_MS
  // A byte every 14 s from a head at 10 ms on, the last before `until`: never silent as long as T.
  const trickle = (until) => Array.from({ length: Math.ceil((until - 10) / 14_000) }, (_, i) => [10 + i * 14_000, ' '])
  test.each([
    { what: 'no head at all', script: {}, settlesAt: T, outcome: { error: TEXT_CLOUD_TIMEOUT } },
    { what: 'a head just in time, then the body', script: { headAt: T - 1, pieces: [[T - 1, '{}']], endAt: T - 1 }, settlesAt: T - 1, outcome: { text: '{}' } },
    { what: 'a head, then a body that stops', script: { headAt: 10, pieces: [[10, '{"a":'], [5_010, '1']] }, settlesAt: 5_010 + T, outcome: { error: TEXT_CLOUD_TIMEOUT } },
    {
      what: 'a body slower in total than the silence limit, never silent as long',
      script: { headAt: 10, pieces: [[10, '['], [10_010, '1,'], [20_010, '2,'], [30_010, '3']], endAt: 40_010 },
      settlesAt: 40_010,
      outcome: { text: '[1,2,3' },
    },
    { what: 'an error page that stops', script: { status: 502, headAt: 10, pieces: [[10, '<html>']] }, settlesAt: 10 + T, outcome: { error: TEXT_CLOUD_TIMEOUT } },
    { what: 'a byte every 14 s that never ends', script: { headAt: 10, pieces: trickle(W) }, settlesAt: W, outcome: { error: TEXT_CLOUD_ANSWER_TOO_SLOW } },
    { what: 'a byte every 14 s that ends just in time', script: { headAt: 10, pieces: trickle(W - 1), endAt: W - 1 }, settlesAt: W - 1, outcome: { text: ' '.repeat(trickle(W - 1).length) } },
  ])('$what', async ({ script, settlesAt, outcome }) => {
    const { fetch, seen } = scriptedFetch(script)
    const call = watched(fetchCloudAnswer(fetch, 'https://cloud.test/x'))
    await vi.advanceTimersByTimeAsync(settlesAt - 1)
    expect(call.outcome).toBeUndefined()
    await vi.advanceTimersByTimeAsync(1)
    expect(call.outcome).toEqual(outcome)
    // A call that gave up lets the request go: the fetch is aborted.
    expect(seen.signal.aborted).toBe('error' in outcome)
    await vi.runAllTimersAsync()
    expect(call.outcome).toEqual(outcome)
  })
})

describe('how much of an answer is read', () => {
  // A body of `bytes` bytes of `fill`, handed out 16 KiB at a time as it is pulled.
  function pulledBody(bytes, fill = 'x') {
    const piece = new TextEncoder().encode(fill.repeat(16 * KiB))
    const state = { pulled: 0, cancelled: false }
    const stream = new ReadableStream(
      {
        pull(controller) {
          const left = bytes - state.pulled
          if (left <= 0) return controller.close()
          const next = piece.subarray(0, Math.min(piece.length, left))
          state.pulled += next.length
          controller.enqueue(next)
        },
        cancel() {
          state.cancelled = true
        },
      },
      { highWaterMark: 0 },
    )
    return { stream, state }
  }

  test.each([
    { what: 'a 10 MiB error page: its first 64 KiB, the rest cancelled', status: 500, bytes: 10 * MiB, read: MAX_ERROR_BODY_BYTES, cancelled: true },
    { what: 'an error page just under the bound: whole', status: 404, bytes: MAX_ERROR_BODY_BYTES - 1, read: MAX_ERROR_BODY_BYTES - 1, cancelled: false },
    { what: 'a 10 MiB success: whole', status: 200, bytes: 10 * MiB, read: 10 * MiB, cancelled: false },
  ])('$what', async ({ status, bytes, read, cancelled }) => {
    const { stream, state } = pulledBody(bytes)
    const answer = await fetchCloudAnswer(async () => new Response(stream, { status }), 'https://cloud.test/x')
    expect(answer).toMatchObject({ status, ok: status === 200 })
    expect(answer.text.length).toBe(read)
    expect(state.cancelled).toBe(cancelled)
    // Past the bound nothing more is fetched than the piece that crossed it.
    expect(state.pulled).toBeLessThan(read + 32 * KiB)
  })

  test('a character cut in two at the bound is left out, not shown as a replacement character', async () => {
    // "错" is three bytes: 64 KiB is no multiple of three, so the bound falls inside one.
    const { stream } = pulledBody(MiB, '错')
    const { text } = await fetchCloudAnswer(async () => new Response(stream, { status: 500 }), 'https://cloud.test/x')
    expect(text).toBe('错'.repeat(Math.floor(MAX_ERROR_BODY_BYTES / 3)))
  })

  test('an answer without a body reads as the empty text', async () => {
    expect(await fetchCloudAnswer(async () => new Response(null, { status: 204 }), 'https://cloud.test/x')).toEqual({ status: 204, ok: true, text: '' })
  })
})

// Every client of the cloud's JSON calls, given one fetch, with what it shows for an error
// page that is no JSON.
const HTML_PAGE = `<html>${'x'.repeat(10 * MiB)}`
const PAGE_CUT = `${HTML_PAGE.slice(0, 200)}…`
const CLIENTS = [
  ['the REST client', PAGE_CUT,
    (fetch) => createCloudClient({ authSession: { value: null }, deviceId: { value: '' }, lanHost: { value: '' }, fetchImpl: fetch }).cloudRequest('/api/palomir/devices')],
  ['the chat service', PAGE_CUT, (fetch) => createChatService({ fetch }).fetchConversations(CONNECTION)],
  ['customer service', '请求失败：500', (fetch) => supportRequest('https://cloud.test', 't', '/api/support/messages', {}, fetch)],
  ['the notices', '内容加载失败：HTTP 500', (fetch) => fetchContentBootstrap('https://cloud.test', fetch)],
]

describe('every client of the cloud', () => {
  afterEach(() => vi.useRealTimers())

  test.each(CLIENTS)('%s gives up after the time-out with its text', async (_, _page, call) => {
    vi.useFakeTimers()
    const { fetch } = scriptedFetch({})
    const outcome = watched(call(fetch))
    await vi.advanceTimersByTimeAsync(CLOUD_REQUEST_TIMEOUT_MS)
    expect(outcome.outcome).toEqual({ error: TEXT_CLOUD_TIMEOUT })
  })

  const LONG_MESSAGE = JSON.stringify({ ok: false, message: '错'.repeat(10_000) })
  test.each(CLIENTS.flatMap(([name, pageText, call]) => [
    [name, 'a 10 MiB HTML page', call, HTML_PAGE, pageText],
    [name, 'a refusal with a 10,000-character message', call, LONG_MESSAGE, `${'错'.repeat(200)}…`],
  ]))('%s shows %s cut to a readable length', async (_, _what, call, body, shown) => {
    await expect(call(async () => new Response(body, { status: 500 }))).rejects.toThrow(new Error(shown))
  })
})
