import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createNotices, NOTICES_POLL_MS } from './notices.js'
import { MAX_READ_IDS, READ_MESSAGES_KEY, countUnreadMessages, markMessagesRead, readMessageIds } from './readMessages.js'
import { ignorePopup, localDateText, markPopupShown, shouldShowPopup } from './popupRules.js'
import { fetchContentBootstrap } from './contentBootstrap.js'
import { fakeFetch } from '../testing/fakeFetch.js'
import { fakeStorage } from '../testing/fakeStorage.js'

// Local time 2024-03-05 at hh:mm.
const at = (hh, mm, day = 5) => new Date(2024, 2, day, hh, mm)
const notice = (displayMode, extra = {}) => ({ id: 7, revision: 2, displayMode, ...extra })

describe('pop-up rules', () => {
  it.each([
    ['once: first time', notice('once'), {}, false, at(9, 0), true],
    ['once: already shown', notice('once'), { 'palomir-popup-once-7-2': '1' }, true, at(9, 0), false],
    ['once: a new revision opens again', notice('once', { revision: 3 }), { 'palomir-popup-once-7-2': '1' }, false, at(9, 0), true],
    ['startup: first poll', notice('startup'), {}, true, at(9, 0), true],
    ['startup: later polls', notice('startup'), {}, false, at(9, 0), false],
    ['daily: before its time', notice('daily', { dailyTime: '09:30' }), {}, true, at(9, 29), false],
    ['daily: at its time', notice('daily', { dailyTime: '09:30' }), {}, false, at(9, 30), true],
    ['daily: shown today', notice('daily', { dailyTime: '09:30' }), { 'palomir-popup-daily-7-2': '2024-03-05' }, false, at(12, 0), false],
    ['daily: shown yesterday', notice('daily', { dailyTime: '09:30' }), { 'palomir-popup-daily-7-2': '2024-03-04' }, false, at(12, 0), true],
    ['daily: ignored', notice('daily'), { 'palomir-popup-ignore-7-2': '1' }, true, at(12, 0), false],
    ['daily: no time means midnight', notice('daily'), {}, false, at(0, 0), true],
    ['daily: parts that are not numbers count as 0', notice('daily', { dailyTime: 'xx:15' }), {}, false, at(0, 14), false],
    ['other mode: first time, before any daily time', notice('banner', { dailyTime: '08:00' }), {}, false, at(7, 0), true],
    ['other mode: already shown', notice('banner'), { 'palomir-popup-once-7-2': '1' }, false, at(8, 1), false],
    ['no mode: already shown', notice(undefined), { 'palomir-popup-once-7-2': '1' }, true, at(8, 1), false],
  ])('%s', (_, shown, stored, startup, now, expected) => {
    expect(shouldShowPopup(fakeStorage(stored), shown, startup, now)).toBe(expected)
  })

  it.each([
    ['once', { 'palomir-popup-once-7-2': '1' }],
    ['daily', { 'palomir-popup-daily-7-2': '2024-03-05' }],
    ['startup', {}],
    ['other', { 'palomir-popup-once-7-2': '1' }],
  ])('marks a %s notice as shown', (mode, expected) => {
    const storage = fakeStorage()
    markPopupShown(storage, notice(mode), at(9, 0))
    expect(Object.fromEntries(storage.items)).toEqual(expected)
  })

  it('an ignored daily notice never opens again for that revision', () => {
    const storage = fakeStorage()
    ignorePopup(storage, notice('daily'))
    expect(shouldShowPopup(storage, notice('daily'), false, at(23, 59, 20))).toBe(false)
    expect(shouldShowPopup(storage, notice('daily', { revision: 3 }), false, at(23, 59, 20))).toBe(true)
  })

  it('writes local dates with two-digit month and day', () => {
    expect(localDateText(new Date(2024, 0, 9))).toBe('2024-01-09')
  })
})

describe('read system messages', () => {
  it.each([
    ['nothing stored', null, []],
    ['invalid JSON', '{oops', []],
    ['not a list', '{"a":1}', []],
    ['numbers and numeric texts, others dropped', '[1,"2","x",null,3]', [1, 2, 0, 3]],
  ])('reads %s', (_, stored, ids) => {
    const storage = fakeStorage(stored === null ? {} : { [READ_MESSAGES_KEY]: stored })
    expect([...readMessageIds(storage)].sort()).toEqual(ids.sort())
  })

  it('600 read ids keep the last 500', () => {
    const storage = fakeStorage()
    for (let start = 1; start <= 600; start += 100) {
      markMessagesRead(storage, Array.from({ length: 100 }, (_, i) => ({ id: start + i })))
    }
    const stored = JSON.parse(storage.getItem(READ_MESSAGES_KEY))
    expect(stored).toHaveLength(MAX_READ_IDS)
    expect(stored[0]).toBe(101)
    expect(stored.at(-1)).toBe(600)
    expect(countUnreadMessages(storage, [{ id: 100 }, { id: 101 }, { id: 600 }])).toBe(1)
  })

  it('marks keep the first occurrence of each id', () => {
    const storage = fakeStorage({ [READ_MESSAGES_KEY]: '[3,1]' })
    markMessagesRead(storage, [{ id: 1 }, { id: 2 }, { id: 2 }])
    expect(JSON.parse(storage.getItem(READ_MESSAGES_KEY))).toEqual([3, 1, 2])
  })
})

describe('content endpoint', () => {
  it.each([
    ['a refusal with a message', 200, '{"ok":false,"message":"停服维护"}', '停服维护'],
    ['a server error without a message', 502, '<html>bad gateway</html>', '内容加载失败：HTTP 502'],
    ['ok missing', 200, '{"systemMessages":[]}', '内容加载失败：HTTP 200'],
    ['an empty body', 204, '', '内容加载失败：HTTP 204'],
  ])('fails on %s', async (_, status, text, message) => {
    await expect(fetchContentBootstrap('http://cloud/', fakeFetch(status, text))).rejects.toThrow(message)
  })

  it('asks the origin without trailing slashes and answers the object', async () => {
    const fetch = fakeFetch(200, '{"ok":true,"systemMessages":[]}')
    const answer = await fetchContentBootstrap('http://cloud//', fetch)
    expect(fetch.requests.map((request) => request.url)).toEqual(['http://cloud/api/app/content/bootstrap?appCode=palomir'])
    expect(answer).toEqual({ ok: true, systemMessages: [] })
  })
})

describe('notices poll', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  function setup(answers, storage = fakeStorage()) {
    const queue = [...answers]
    const fetchBootstrap = vi.fn(async () => {
      const next = queue.length > 1 ? queue.shift() : queue[0]
      if (next instanceof Error) throw next
      return next
    })
    const notices = createNotices({ fetchBootstrap, storage, now: () => new Date() })
    return { notices, fetchBootstrap, storage }
  }

  const MESSAGES = [{ id: 1, title: 'a' }, { id: 2, title: 'b' }]

  it('polls at open and every 60 s until stopped; a startup notice opens only on the first poll', async () => {
    vi.setSystemTime(at(10, 0))
    const { notices, fetchBootstrap } = setup([{ ok: true, systemMessages: MESSAGES, popupNotice: notice('startup') }])
    notices.startPolling()
    await vi.advanceTimersByTimeAsync(0)
    expect(notices.popupVisible.value).toBe(true)
    expect(notices.systemMessageUnread.value).toBe(2)
    notices.closePopup()
    await vi.advanceTimersByTimeAsync(NOTICES_POLL_MS)
    expect(fetchBootstrap).toHaveBeenCalledTimes(2)
    expect(notices.popupVisible.value).toBe(false)
    notices.stopPolling()
    await vi.advanceTimersByTimeAsync(NOTICES_POLL_MS * 3)
    expect(fetchBootstrap).toHaveBeenCalledTimes(2)
  })

  it('a notice of another mode opens once: not again after "我知道了", nor after a restart', async () => {
    vi.setSystemTime(at(10, 0))
    const answer = { ok: true, systemMessages: [], popupNotice: notice('banner', { dailyTime: '09:00' }) }
    const { notices, storage } = setup([answer])
    notices.startPolling()
    await vi.advanceTimersByTimeAsync(0)
    expect(notices.popupVisible.value).toBe(true)
    notices.closePopup()
    await vi.advanceTimersByTimeAsync(NOTICES_POLL_MS)
    expect(notices.popupVisible.value).toBe(false)
    notices.stopPolling()
    const restarted = setup([answer], storage).notices
    await restarted.refreshContent(true)
    expect(restarted.popupVisible.value).toBe(false)
  })

  it('opening the messages clears the badge, which stays 0 while the list is unchanged', async () => {
    const { notices } = setup([{ ok: true, systemMessages: MESSAGES }])
    await notices.refreshContent(true)
    notices.markSystemMessagesRead()
    expect(notices.systemMessageUnread.value).toBe(0)
    await notices.refreshContent(false)
    expect(notices.systemMessageUnread.value).toBe(0)
  })

  it('a failed poll changes nothing; an answer without a list shows an empty one', async () => {
    const { notices } = setup([{ ok: true, systemMessages: MESSAGES }, new Error('内容加载失败：HTTP 500'), { ok: true }])
    await notices.refreshContent(true)
    await notices.refreshContent(false)
    expect(notices.systemMessages.value).toEqual(MESSAGES)
    await notices.refreshContent(false)
    expect(notices.systemMessages.value).toEqual([])
    expect(notices.systemMessageUnread.value).toBe(0)
  })

  it.each([
    ['a titled daily notice', notice('daily', { title: '公告', contentHtml: '<p>x</p>' }), ['公告', '<p>x</p>', true]],
    ['an untitled once notice', notice('once', { title: '' }), ['温馨提示', '', false]],
  ])('shows %s', async (_, popupNotice, [title, html, ignorable]) => {
    vi.setSystemTime(at(10, 0))
    const { notices } = setup([{ ok: true, systemMessages: [], popupNotice }])
    await notices.refreshContent(false)
    expect([notices.popupTitle.value, notices.popupHtml.value, notices.popupAllowsIgnore.value]).toEqual([title, html, ignorable])
  })
})
