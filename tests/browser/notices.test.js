// Notices and system messages on the desktop route: the cloud's HTML is shown sanitised under
// the page's Content-Security-Policy, links leave for the system browser, and the read marks
// and pop-up rules hold across reloads.
import { describe, expect, test } from 'vitest'
import { keepScreenshot, keepScreenshotsAtBothSizes, nativeCalls, pageGotAnswers, useHarness } from './harness.js'
import { signedInWithFolders } from './desktop_seed.js'
import { FORBIDDEN_SELECTOR, XSS_CORPUS, XSS_NOTICE_HTML } from '../cloud/xss_corpus.js'

const harness = useHarness()

const NOTICE = {
  id: 31, revision: 1, displayMode: 'once', title: '服务升级公告',
  contentHtml: '<h3>本周六凌晨维护</h3><p>维护期间<strong>远程访问</strong>暂停，详见 <a href="https://palomir.example/notice">公告页</a>。</p><ul><li>局域网直传不受影响</li><li>如有疑问可 <a href="mailto:help@palomir.example">发邮件</a></li></ul>',
}
const MESSAGES = [
  { id: 1, title: '新版本发布', publishedAt: '2024-03-05T08:00:00Z', contentHtml: '<p>支持<b>断点续传</b>。</p>' },
  { id: 2, title: '隐私政策更新', publishedAt: 'not a date', contentHtml: '<p>请查阅。</p>' },
]

// Every element and attribute of the notice bodies on screen.
function bodyAudit(page) {
  return page.evaluate((forbidden) => {
    const bodies = [...document.querySelectorAll('.notice-body')]
    const elements = bodies.flatMap((body) => [...body.querySelectorAll('*')])
    return {
      forbidden: bodies.flatMap((body) => [...body.querySelectorAll(forbidden)].map((e) => e.tagName)),
      handlers: elements.flatMap((e) => [...e.attributes].filter((a) => /^on/i.test(a.name)).map((a) => `${e.tagName} ${a.name}`)),
      addresses: elements.flatMap((e) => ['href', 'src'].map((name) => e.getAttribute(name)).filter((v) => v !== null)),
      styles: elements.map((e) => e.getAttribute('style')).filter(Boolean),
    }
  }, FORBIDDEN_SELECTOR)
}

describe('notices', () => {
  test('a once notice pops up with its content; its https link opens in the browser, mail links do nothing', async () => {
    harness.cloud.notices.setContent({ systemMessages: MESSAGES, popupNotice: NOTICE })
    const { page, errors } = await harness.openDesktop(signedInWithFolders())
    const dialog = page.locator('.desktop-content-modal')
    await dialog.waitFor()
    expect(await dialog.locator('.desktop-content-title').textContent()).toBe('服务升级公告')
    expect(await dialog.locator('.desktop-content-ignore').count()).toBe(0)
    await expect.poll(() => page.locator('.status-badge').textContent()).toBe('2')
    const [poll] = harness.cloud.requests('GET', '/api/app/content/bootstrap')
    expect(poll.query).toEqual({ appCode: 'palomir' })
    expect(poll.headers.authorization).toBeUndefined()
    await keepScreenshotsAtBothSizes(page, 'notice-popup')

    await dialog.locator('a', { hasText: '公告页' }).click()
    await dialog.locator('a', { hasText: '发邮件' }).click()
    await expect.poll(() => nativeCalls(page, 'open_external_url')).toHaveLength(1)
    expect((await nativeCalls(page, 'open_external_url'))[0].args).toEqual({ url: 'https://palomir.example/notice' })
    expect(new URL(page.url()).pathname).toBe('/desktop')
    expect(await dialog.isVisible()).toBe(true)

    await dialog.locator('.desktop-content-ok').click()
    expect(await dialog.count()).toBe(0)
    // Shown once: a reload does not bring it back.
    await page.reload()
    await expect.poll(() => harness.cloud.requests('GET', '/api/app/content/bootstrap').length).toBe(2)
    await page.locator('.status-badge').waitFor()
    expect(await dialog.count()).toBe(0)
    expect(errors).toEqual([])
  })

  test('opening the system messages clears the badge for good and lists them with their times', async () => {
    harness.cloud.notices.setContent({ systemMessages: MESSAGES })
    const { page } = await harness.openDesktop(signedInWithFolders())
    await page.locator('.status-badge').waitFor()
    await page.locator('.status-message-btn').click()
    const list = page.locator('.desktop-system-messages')
    await list.waitFor()
    expect(await list.locator('.system-message-title').allTextContents()).toEqual(['新版本发布', '隐私政策更新'])
    expect(await list.locator('.system-message-time').nth(1).textContent()).toBe('not a date')
    expect(await page.locator('.status-badge').count()).toBe(0)
    await keepScreenshot(page, 'system-messages')
    await list.locator('.desktop-content-foot button', { hasText: '关闭' }).click()
    await page.reload()
    // The answer to the reloaded page's own read (the first load's is counted too).
    await pageGotAnswers(page, '/api/app/content/bootstrap', 2)
    expect(await page.locator('.status-badge').count()).toBe(0)
  })

  test.each([
    ['refused by the service', { message: '内容服务维护中' }],
    ['a server error without a body', { status: 502 }],
  ])('a poll %s shows nothing', async (_, failure) => {
    harness.cloud.notices.fail(failure)
    const { page, errors } = await harness.openDesktop(signedInWithFolders())
    await pageGotAnswers(page, '/api/app/content/bootstrap', 1)
    expect(await page.locator('.status-badge, .desktop-content-modal, .toast.show').count()).toBe(0)
    expect(errors).toEqual([])
  })

  test('a daily notice can be silenced with "不再提示"', async () => {
    harness.cloud.notices.setContent({ popupNotice: { id: 5, revision: 2, displayMode: 'daily', dailyTime: '00:00', title: '', contentHtml: '' } })
    const { page } = await harness.openDesktop(signedInWithFolders())
    const dialog = page.locator('.desktop-content-modal')
    await dialog.waitFor()
    expect(await dialog.locator('.desktop-content-title').textContent()).toBe('温馨提示')
    await dialog.locator('.desktop-content-ignore').click()
    expect(await page.evaluate(() => localStorage.getItem('palomir-popup-ignore-5-2'))).toBe('1')
  })
})

// Layout attributes of pictures and tables: kept with a value that is a size or an alignment,
// dropped otherwise. Each row is a notice body and the mark-up it must become.
const LAYOUT_ROWS = [
  ['a picture keeps its size', '<img src="https://palomir.example/a.png" width="320" height="180" alt="a">',
    '<img src="https://palomir.example/a.png" width="320" height="180" alt="a">'],
  ['a width in per cent', '<img src="https://palomir.example/a.png" width="100%">', '<img src="https://palomir.example/a.png" width="100%">'],
  ['a size that is no number is dropped', '<img src="https://palomir.example/a.png" width="javascript:1" height="12px">',
    '<img src="https://palomir.example/a.png">'],
  ['cells keep their spans and alignment',
    '<table><tbody><tr><td colspan="2" align="center">a</td></tr><tr><td rowspan="3" align="JUSTIFY">b</td><td align="right">c</td></tr></tbody></table>',
    '<table><tbody><tr><td colspan="2" align="center">a</td></tr><tr><td rowspan="3" align="JUSTIFY">b</td><td align="right">c</td></tr></tbody></table>'],
  ['a paragraph aligned left', '<p align="left">p</p>', '<p align="left">p</p>'],
  ['an alignment that is none of the four is dropped', '<p align="middle">p</p><td>x</td>', '<p>p</p>x'],
  ['a span that is no number is dropped', '<table><tbody><tr><td colspan="-1" rowspan="2;x">d</td></tr></tbody></table>',
    '<table><tbody><tr><td>d</td></tr></tbody></table>'],
]

describe('notice layout', () => {
  test('pictures and tables keep their size and layout when the values are sizes and alignments', async () => {
    harness.cloud.notices.setContent({
      systemMessages: LAYOUT_ROWS.map(([title, html], index) => ({ id: 200 + index, title, publishedAt: '', contentHtml: html })),
    })
    const { page, errors } = await harness.openDesktop(signedInWithFolders())
    await page.locator('.status-message-btn').click()
    await page.locator('.system-message').first().waitFor()
    const shown = await page.locator('.system-message-body').evaluateAll((bodies) => bodies.map((body) => body.innerHTML))
    expect(LAYOUT_ROWS.map(([what], index) => [what, shown[index]])).toEqual(LAYOUT_ROWS.map(([what, , clean]) => [what, clean]))
    expect(errors).toEqual([])
  })
})

// Clicks dispatched by the page itself: some of the links have no size to aim a pointer at.
function clickEveryLink(page, selector) {
  return page.evaluate((links) => document.querySelectorAll(links).forEach((link) => link.click()), selector)
}

describe('hostile notice HTML', () => {
  test('no payload of the corpus runs, as a notice or as system messages, even after its links are clicked', async () => {
    harness.cloud.notices.setContent({
      systemMessages: XSS_CORPUS.map(([title, html], index) => ({ id: 100 + index, title, publishedAt: '', contentHtml: html })),
      popupNotice: { id: 66, revision: 1, displayMode: 'startup', title: 'xss', contentHtml: XSS_NOTICE_HTML },
    })
    const { page, errors } = await harness.openDesktop(signedInWithFolders())
    await page.locator('.desktop-content-modal .notice-body p', { hasText: '公告正文' }).waitFor()
    const notice = await bodyAudit(page)
    expect(notice.forbidden).toEqual([])
    expect(notice.handlers).toEqual([])
    expect(notice.addresses.filter((address) => !/^(https?:|mailto:)/i.test(address))).toEqual([])
    // Only colour, font and alignment survive of a style.
    expect(notice.styles).toEqual(['color: rgb(220, 38, 38); text-align: center;'])
    await clickEveryLink(page, '.desktop-content-modal .notice-body a')
    await page.locator('.desktop-content-ok').click()

    await page.locator('.status-message-btn').click()
    await page.locator('.system-message').first().waitFor()
    const messages = await bodyAudit(page)
    expect(messages.forbidden).toEqual([])
    expect(messages.handlers).toEqual([])
    await clickEveryLink(page, '.system-message-body a')

    await page.waitForTimeout(500)
    expect(await page.evaluate(() => window.__pwned)).toBeUndefined()
    expect((await nativeCalls(page, 'open_external_url')).map((call) => call.args.url).filter((url) => !/^https?:/i.test(url))).toEqual([])
    expect(new URL(page.url()).pathname).toBe('/desktop')
    expect(errors).toEqual([])
  })

  test('the page refuses an injected inline script and reports the violation', async () => {
    const { page } = await harness.openDesktop(signedInWithFolders())
    const violation = await page.evaluate(
      () =>
        new Promise((resolve) => {
          document.addEventListener('securitypolicyviolation', (event) => resolve({ directive: event.effectiveDirective, sample: event.sample }), { once: true })
          const script = document.createElement('script')
          script.textContent = "window.__pwned = 'inline'"
          document.body.append(script)
        }),
    )
    expect(violation.directive).toMatch(/^script-src/)
    expect(await page.evaluate(() => window.__pwned)).toBeUndefined()
  })
})
