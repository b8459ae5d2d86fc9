// The customer-service dialog against the test cloud: the conversation loads and polls, text
// and pictures go up, and attachment links leave for the system browser.
import { describe, expect, test } from 'vitest'
import { keepScreenshotsAtBothSizes, nativeCalls, pageTimersReachedCloud, useHarness } from './harness.js'
import { DEVICE_ID, signedInWithFolders } from './desktop_seed.js'
import { solidPng } from './solid_png.js'

const harness = useHarness()
const PNG = solidPng(160, 100, [59, 130, 246])
const SUPPORT_POLL_MS = 4000

async function openSupport() {
  const opened = await harness.openDesktop(signedInWithFolders())
  await opened.page.locator('.status-support-btn').click()
  await opened.page.locator('.desktop-support-modal').waitFor()
  return opened
}

const rows = (page) => page.locator('.desktop-support-row').evaluateAll((all) => all.map((row) => `${row.className.split(' ')[1]}:${row.querySelector('.desktop-support-bubble').innerText}`))

describe('customer service', () => {
  test('loads the conversation, shows agent replies at the next poll, and sends text with Enter', async () => {
    harness.cloud.support.seedMessages([{ senderType: 'agent', messageType: 'text', content: '您好，请问有什么可以帮您？' }])
    const { page, errors } = await openSupport()
    await expect.poll(() => rows(page)).toEqual(['agent:您好，请问有什么可以帮您？'])
    const [load] = harness.cloud.requests('GET', '/api/support/messages')
    expect(load.headers.authorization).toBe('Bearer token-88')
    expect(load.query).toEqual({ appCode: 'palomir' })

    const input = page.locator('.desktop-support-input')
    await input.fill('   ')
    expect(await page.locator('.desktop-support-send').isDisabled()).toBe(true)
    await input.press('Enter')
    await input.fill('第一行')
    await input.press('Shift+Enter')
    await input.pressSequentially('第二行')
    await input.press('Enter')
    await expect.poll(() => harness.cloud.support.messages().filter((m) => m.senderType === 'user').map((m) => m.content)).toEqual(['第一行\n第二行'])
    await expect.poll(() => input.inputValue()).toBe('')
    expect(harness.cloud.requests('POST', '/api/support/messages')[0].body).toEqual({ appCode: 'palomir', messageType: 'text', content: '第一行\n第二行' })

    harness.cloud.support.agentReply('收到，我们马上处理。')
    await expect.poll(() => rows(page), { timeout: 10_000 }).toEqual(['agent:您好，请问有什么可以帮您？', 'own:第一行\n第二行', 'agent:收到，我们马上处理。'])
    expect(await input.getAttribute('maxlength')).toBe('2000')
    expect(errors).toEqual([])
  })

  test('sends a picture through the attachment upload, shows it, and opens it in the browser', async () => {
    const { page, errors } = await openSupport()
    await page.locator('.desktop-support-plus').click()
    const chooser = page.waitForEvent('filechooser')
    await page.locator('.desktop-support-menu button', { hasText: '图片' }).click()
    await (await chooser).setFiles({ name: 'screen shot.png', mimeType: 'image/png', buffer: PNG })

    await expect.poll(() => harness.cloud.support.messages().length).toBe(1)
    const [upload] = harness.cloud.chat.uploads
    const attachment = harness.cloud.chat.attachment(upload.id)
    expect(attachment.bytes.equals(PNG)).toBe(true)
    expect(upload.query).toEqual({ fileName: 'screen shot.png', contentType: 'image/png', peerDeviceId: '', clientId: DEVICE_ID })
    expect(upload.headers['x-palomir-client-id']).toBe(DEVICE_ID)
    expect(upload.headers.authorization).toBe('Bearer token-88')
    const [message] = harness.cloud.support.messages()
    expect(message).toMatchObject({ senderType: 'user', messageType: 'image', fileName: 'screen shot.png', attachmentUrl: attachment.record.url })

    const image = page.locator('.desktop-support-image')
    await image.waitFor()
    await expect.poll(() => image.evaluate((img) => img.complete && img.naturalWidth)).toBe(160)
    expect(await image.getAttribute('alt')).toBe('screen shot.png')
    harness.cloud.support.agentReply('图片已收到，正在为您查看。')
    await page.locator('.desktop-support-row.agent').waitFor({ timeout: 10_000 })
    await keepScreenshotsAtBothSizes(page, 'support-dialog')

    const pagesBefore = page.context().pages().length
    await image.click()
    await expect.poll(() => nativeCalls(page, 'open_external_url')).toHaveLength(1)
    const [opened] = await nativeCalls(page, 'open_external_url')
    expect(opened.args.url).toBe(`http://cloud.palomir.test${attachment.record.url}`)
    expect(page.context().pages().length).toBe(pagesBefore)
    expect(errors).toEqual([])
  })

  test('a failed upload shows its message and frees the "+" button', async () => {
    harness.cloud.chat.fail('POST /api/palomir/chat/attachments', { status: 413, body: { message: '附件太大' } })
    const { page } = await openSupport()
    await page.locator('.desktop-support-plus').click()
    const chooser = page.waitForEvent('filechooser')
    await page.locator('.desktop-support-menu button', { hasText: '视频' }).click()
    await (await chooser).setFiles({ name: 'clip.mp4', mimeType: 'video/mp4', buffer: Buffer.from('not really a video') })
    await expect.poll(() => page.locator('.desktop-support-error').textContent()).toBe('附件太大')
    expect(await page.locator('.desktop-support-plus').textContent()).toBe('+')
    expect(await page.locator('.desktop-support-plus').isDisabled()).toBe(false)
    expect(harness.cloud.support.messages()).toEqual([])
  })

  test('closing stops the poll', async () => {
    const { page } = await openSupport()
    await expect.poll(() => harness.cloud.requests('GET', '/api/support/messages').length).toBe(1)
    await page.locator('.desktop-support-close').click()
    expect(await page.locator('.desktop-support-modal').isVisible()).toBe(false)
    const polls = harness.cloud.requests('GET', '/api/support/messages').length
    // A poll the page had timed before the close would have run by now, and reached the cloud.
    await pageTimersReachedCloud(page, SUPPORT_POLL_MS)
    expect(harness.cloud.requests('GET', '/api/support/messages').length).toBe(polls)
  })
})
