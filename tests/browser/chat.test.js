// The chat tab against the test cloud, which plays a phone: two-way text with the badge, the
// toast and read marks, Enter and input-method compositions, pasted screenshots and file
// paths, the message menu's copies and the move into a shared folder.
import { describe, expect, test } from 'vitest'
import { afterSilentUpdateCheck, keepScreenshot, nativeCalls, pageFramesPassed, useHarness, wheelUntilRest } from './harness.js'
import { DEVICE_ID, PHOTOS, signedInWithFolders } from './desktop_seed.js'
import { solidPng } from './solid_png.js'

const PHONE = 'mobile:xiaomi-1'
const harness = useHarness()

const toast = (page) => page.locator('.toast.show')
const chatTab = (page) => page.locator('.workspace-tab.tab-message')
const bubbles = (page) => page.locator('.chat-messages .chat-row').allTextContents()
const composer = (page) => page.locator('.chat-input')
const posts = () => harness.cloud.requests('POST', '/api/palomir/chat/messages')

// A signed-in desktop with one phone to chat with; the phone is online at the chat service.
async function openChat(seed = {}) {
  harness.cloud.chat.seedPeer({ deviceId: PHONE, name: '小米手机', type: 'mobile', online: true })
  const opened = await harness.openDesktop({ ...signedInWithFolders(), ...seed })
  await expect.poll(() => harness.cloud.chat.openSockets(DEVICE_ID)).toBe(1)
  return opened
}

async function showChat(page) {
  await chatTab(page).click()
  await expect.poll(() => page.locator('.chat-conv-item.active .chat-conv-name').textContent()).toBe('小米手机')
}

describe('two-way text chat', () => {
  test('a text from the phone raises the badge and a toast; opening the tab reads it; the answer is sent and read', async () => {
    const { page, errors } = await openChat()
    const first = harness.cloud.chat.peerSends(PHONE, DEVICE_ID, { text: '<b>你好</b>，电脑' })
    await expect.poll(() => chatTab(page).locator('.workspace-tab-badge').textContent()).toBe('1')
    await expect.poll(() => toast(page).textContent()).toContain('小米手机：<b>你好</b>，电脑')

    await showChat(page)
    await expect.poll(() => bubbles(page)).toEqual([expect.stringContaining('<b>你好</b>，电脑')])
    expect(await page.locator('.chat-messages b').count()).toBe(0)
    await expect.poll(() => chatTab(page).locator('.workspace-tab-badge').count()).toBe(0)
    await expect.poll(() => harness.cloud.chat.readMarks).toEqual([{ deviceId: DEVICE_ID, peerDeviceId: PHONE }])
    expect(harness.cloud.chat.messagesBetween(PHONE, DEVICE_ID)[0].id).toBe(first.id)

    await composer(page).fill('收到，马上发给你')
    await composer(page).press('Enter')
    await expect.poll(() => posts().map((p) => p.body)).toEqual([{ peerDeviceId: PHONE, type: 'text', text: '收到，马上发给你' }])
    expect(posts()[0].headers).toMatchObject({ authorization: 'Bearer token-88', 'x-palomir-client-id': DEVICE_ID })
    expect(posts()[0].headers['x-palomir-lan-host']).toBeUndefined()
    await expect.poll(() => composer(page).inputValue()).toBe('')
    harness.cloud.chat.peerReads(PHONE, DEVICE_ID)
    await expect.poll(() => page.locator('.chat-row.mine .chat-state').textContent()).toBe('已读')

    harness.cloud.chat.setPresence(PHONE, false)
    await expect.poll(() => page.locator('.chat-head-subtitle').textContent()).toBe('手机 · 离线')
    const connect = harness.cloud.log.find((e) => e.kind === 'connect' && e.socket === 'chat')
    expect(connect.query).toMatchObject({ deviceId: DEVICE_ID, deviceType: 'desktop', platform: 'Linux x86_64', userId: '88', accessToken: 'token-88' })
    expect(errors).toEqual([])
  })

  test('Enter that confirms an input-method composition sends nothing; Enter afterwards sends', async () => {
    const { page } = await openChat()
    await showChat(page)
    // The keys go to the focused composer: no layer may open over it meanwhile.
    await afterSilentUpdateCheck(page)
    await composer(page).click()
    const cdp = await page.context().newCDPSession(page)
    await cdp.send('Input.imeSetComposition', { text: 'nihao', selectionStart: 5, selectionEnd: 5 })
    await expect.poll(() => composer(page).inputValue()).toBe('nihao')
    // The input method takes the Enter that picks its candidate: the page sees key code 229.
    const imeEnter = { key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 229, nativeVirtualKeyCode: 229 }
    await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', ...imeEnter })
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...imeEnter })
    await cdp.send('Input.insertText', { text: '你好' })
    await expect.poll(() => composer(page).inputValue()).toBe('你好')
    expect(posts()).toEqual([])
    await page.keyboard.press('Shift+Enter')
    await page.keyboard.type('世界')
    expect(await composer(page).inputValue()).toBe('你好\n世界')
    await page.keyboard.press('Enter')
    await expect.poll(() => posts().map((p) => p.body.text)).toEqual(['你好\n世界'])
  })
})

describe('other computers', () => {
  test('a computer chosen on the remote tab is the open conversation of the chat tab', async () => {
    const computer = (id, name) => ({ id, name, platform: 'linux', status: 'online', authorizationStatus: 'pending', canHostFiles: true })
    harness.cloud.remote.addComputer({ device: computer('desktop:home', '家里电脑') })
    harness.cloud.remote.addComputer({ device: computer('desktop:office', '办公室电脑') })
    harness.cloud.chat.seedPeer({ deviceId: 'desktop:office', name: '办公室电脑', type: 'desktop', online: true })
    harness.cloud.chat.peerSends('desktop:office', DEVICE_ID, { text: '文件在共享目录里' })
    const { page } = await openChat()
    await page.locator('.workspace-tab.tab-remote').click()
    // Tabs other than the selected one show the computer's initial only.
    await page.locator('.remote-device-tab').nth(1).click()
    await expect.poll(() => page.locator('.remote-device-tab.active').textContent()).toContain('办公室电脑')
    await chatTab(page).click()
    await expect.poll(() => page.locator('.chat-head-title').textContent()).toBe('办公室电脑')
    await expect.poll(() => page.locator('.chat-conv-item.active .chat-conv-name').textContent()).toBe('办公室电脑')
    await expect.poll(() => bubbles(page)).toEqual([expect.stringContaining('文件在共享目录里')])

    await page.locator('.workspace-tab.tab-remote').click()
    await page.locator('.remote-device-tab').nth(0).click()
    await chatTab(page).click()
    await expect.poll(() => page.locator('.chat-head-subtitle').textContent()).toBe('该设备暂不可聊天')
    expect(await page.locator('.chat-note-title').textContent()).toBe('该设备暂不可聊天')
    expect(await page.locator('.chat-input').isDisabled()).toBe(true)
  })
})

describe('the list keeps to the newest message', () => {
  // How far the list is from its end, in pixels (0: the newest message shows).
  const distanceFromEnd = (page) => page.locator('.chat-messages').evaluate((list) => Math.round(list.scrollHeight - list.scrollTop - list.clientHeight))
  const picturesLoaded = (page) => page.locator('.chat-image').evaluateAll((images) => images.length > 0 && images.every((image) => image.complete && image.naturalWidth > 0))
  // The reader turns the mouse wheel over the list (negative: up), and the list has come to rest.
  const wheel = (page, deltaY) => wheelUntilRest(page, '.chat-messages', deltaY)
  const scrollTop = (page) => page.locator('.chat-messages').evaluate((list) => list.scrollTop)
  const picture = (name, colour) => ({ type: 'image', file: { name, contentType: 'image/png', bytes: solidPng(320, 200, colour) } })

  test('on showing the tab again, with another conversation, and with a message while at the end; not while the reader scrolled up', async () => {
    harness.cloud.chat.seedPeer({ deviceId: PHONE, name: '小米手机', type: 'mobile', online: true })
    harness.cloud.chat.seedPeer({ deviceId: 'desktop:laptop', name: '客厅笔记本', type: 'desktop', online: false })
    harness.cloud.chat.peerSends('desktop:laptop', DEVICE_ID, { text: '晚上见' })
    for (let i = 1; i <= 12; i++) {
      harness.cloud.chat.peerSends(PHONE, DEVICE_ID, i % 3 === 0 ? picture(`照片${i}.png`, [59, 130, 246]) : { text: `第 ${i} 条消息` })
    }
    const { page, errors } = await openChat()
    await showChat(page)
    await expect.poll(() => page.locator('.chat-row').count()).toBe(12)
    await expect.poll(() => picturesLoaded(page)).toBe(true)
    expect(await page.locator('.chat-messages').evaluate((list) => list.scrollHeight > list.clientHeight * 2)).toBe(true)
    await expect.poll(() => distanceFromEnd(page)).toBe(0)

    // Leaving the tab and coming back shows the newest messages, once the pictures are drawn.
    await page.locator('.tab-local').click()
    await page.locator('.local-panel').waitFor()
    await chatTab(page).click()
    await expect.poll(() => picturesLoaded(page)).toBe(true)
    await expect.poll(() => distanceFromEnd(page)).toBe(0)

    // A smaller window and back: still at the end.
    await page.setViewportSize({ width: 980, height: 640 })
    await expect.poll(() => distanceFromEnd(page)).toBe(0)
    await page.setViewportSize({ width: 1120, height: 760 })
    await expect.poll(() => distanceFromEnd(page)).toBe(0)

    // A reader who scrolled up keeps their place when a message arrives…
    await wheel(page, -5000)
    expect(await scrollTop(page)).toBe(0)
    harness.cloud.chat.peerSends(PHONE, DEVICE_ID, { text: '读到这里了吗' })
    await expect.poll(() => page.locator('.chat-row').count()).toBe(13)
    // The frames in which the list would have followed the new row.
    await pageFramesPassed(page)
    expect(await scrollTop(page)).toBe(0)
    // …and one back at the end follows the next one, a picture included.
    await wheel(page, 10000)
    expect(await distanceFromEnd(page)).toBe(0)
    harness.cloud.chat.peerSends(PHONE, DEVICE_ID, picture('新照片.png', [16, 185, 129]))
    await expect.poll(() => page.locator('.chat-row').count()).toBe(14)
    await expect.poll(() => picturesLoaded(page)).toBe(true)
    await expect.poll(() => distanceFromEnd(page)).toBe(0)

    // What the reader sends shows, wherever they had scrolled to.
    await wheel(page, -5000)
    await composer(page).fill('看到了')
    await composer(page).press('Enter')
    await expect.poll(() => page.locator('.chat-row.mine').count()).toBe(1)
    await expect.poll(() => distanceFromEnd(page)).toBe(0)

    // Another conversation opens at its end, and so does this one again.
    await wheel(page, -5000)
    await page.locator('.chat-conv-item', { hasText: '客厅笔记本' }).click()
    await expect.poll(() => bubbles(page)).toEqual([expect.stringContaining('晚上见')])
    await page.locator('.chat-conv-item', { hasText: '小米手机' }).click()
    await expect.poll(() => page.locator('.chat-row').count()).toBe(15)
    await expect.poll(() => distanceFromEnd(page)).toBe(0)
    expect(errors).toEqual([])
  })
})

describe('window sizes', () => {
  test.each([
    ['the smallest window', { width: 980, height: 640 }],
    ['a large window', { width: 1440, height: 900 }],
  ])('at %s the conversation, the messages and the composer all show', async (what, viewport) => {
    harness.cloud.chat.seedPeer({ deviceId: PHONE, name: '小米手机', type: 'mobile', online: true })
    harness.cloud.chat.seedPeer({ deviceId: 'desktop:laptop', name: '客厅笔记本', type: 'desktop', online: false })
    for (const text of ['下午三点开会', '好的', '记得带上合同的打印件，还有上次说的那份报价单']) harness.cloud.chat.peerSends(PHONE, DEVICE_ID, { text })
    const { page } = await harness.openDesktop(signedInWithFolders(), { viewport })
    await showChat(page)
    await expect.poll(() => page.locator('.chat-row').count()).toBe(3)
    await composer(page).fill('收到')
    const send = await page.locator('.chat-send').boundingBox()
    expect(send.y + send.height).toBeLessThanOrEqual(viewport.height)
    const list = await page.locator('.chat-messages').boundingBox()
    expect(list.height).toBeGreaterThan(120)
    await keepScreenshot(page, `browser-chat-${viewport.width}x${viewport.height}`)
  })
})

describe('pasting and sending files', () => {
  test('a pasted screenshot and pasted file paths are staged, then sent with one press of the button', async () => {
    const report = '/home/u/文档/季度报告.pdf'
    const { page, errors } = await openChat({
      localFiles: { [report]: { contentType: 'application/pdf', content: '%PDF-1.4 report' } },
      clipboardPaths: [report],
    })
    await showChat(page)
    await page.locator('.chat-input').evaluate((box) => {
      const png = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII='), (c) => c.charCodeAt(0))
      const data = new DataTransfer()
      data.items.add(new File([png], '', { type: 'image/png' }))
      box.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
    })
    await page.locator('.chat-input').evaluate((box) => {
      const data = new DataTransfer()
      data.setData('text/plain', '/home/u/文档/季度报告.pdf')
      box.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
    })
    const staged = page.locator('.chat-staged-item .chat-staged-name')
    await expect.poll(() => staged.allTextContents()).toEqual([expect.stringMatching(/^粘贴附件_\d+_1\.png$/), '季度报告.pdf'])
    expect(await composer(page).inputValue()).toBe('')
    await keepScreenshot(page, 'browser-chat-staged-files')

    await page.locator('.chat-send').click()
    await expect.poll(() => harness.cloud.chat.uploads.length).toBe(2)
    await expect.poll(() => posts().map((p) => [p.body.type, p.body.attachmentId])).toEqual([
      ['image', harness.cloud.chat.uploads[0].id],
      ['file', harness.cloud.chat.uploads[1].id],
    ])
    const [shot, pdf] = harness.cloud.chat.uploads.map((u) => harness.cloud.chat.attachment(u.id))
    expect([shot.record.contentType, shot.bytes.length]).toEqual(['image/png', 68])
    expect([pdf.record.name, pdf.bytes.toString()]).toEqual(['季度报告.pdf', '%PDF-1.4 report'])
    expect(pdf.headers.authorization).toBe('Bearer token-88')
    await expect.poll(() => staged.count()).toBe(0)
    await expect.poll(() => page.locator('.chat-row.mine .chat-image').count()).toBe(1)
    await expect.poll(() => page.locator('.chat-row.mine .chat-file-name').textContent()).toBe('季度报告.pdf')
    await expect.poll(() => toast(page).textContent()).toContain('已发送 1 个文件')
    await expect.poll(() => page.locator('.chat-row.mine .chat-image').evaluate((img) => img.naturalWidth)).toBe(1)
    expect(errors).toEqual([])
  })

  test('text pasted from a web page goes in as text; a typed path with no files on the clipboard is inserted at the caret', async () => {
    const { page } = await openChat({ clipboardPaths: [] })
    await showChat(page)
    await composer(page).fill('路径：')
    await composer(page).evaluate((box) => {
      box.setSelectionRange(3, 3)
      const data = new DataTransfer()
      data.setData('text/plain', 'C:\\Users\\a.txt')
      box.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
    })
    await expect.poll(() => composer(page).inputValue()).toBe('路径：C:\\Users\\a.txt')
    await expect.poll(() => composer(page).evaluate((box) => box.selectionStart)).toBe('路径：C:\\Users\\a.txt'.length)
    expect((await nativeCalls(page, 'read_clipboard_file_paths')).length).toBe(1)
    expect(await page.locator('.chat-staged-item').count()).toBe(0)
  })
})

describe('files chosen and dropped', () => {
  test('a file chosen with a tool button is sent at once by the page; dropped files go through the native upload', async () => {
    const dropped = '/home/u/下载/清单.txt'
    const { page } = await openChat({ localFiles: { [dropped]: { contentType: 'text/plain; charset=utf-8', content: '清单内容' } } })
    await showChat(page)
    const chooser = page.waitForEvent('filechooser')
    await page.locator('.chat-tool', { hasText: '图片' }).click()
    expect(await page.locator('.chat-file-input').getAttribute('accept')).toBe('image/*')
    await (await chooser).setFiles({ name: 'photo.jpg', mimeType: 'image/jpeg', buffer: Buffer.from('jpeg bytes') })
    await expect.poll(() => harness.cloud.chat.uploads.length).toBe(1)
    const chosen = harness.cloud.chat.attachment(harness.cloud.chat.uploads[0].id)
    expect([chosen.record.name, chosen.bytes.toString(), chosen.headers.origin]).toEqual(['photo.jpg', 'jpeg bytes', expect.stringMatching(/^http:\/\/127\.0\.0\.1:/)])
    await expect.poll(() => posts().map((p) => p.body.type)).toEqual(['image'])

    const box = await page.locator('.chat-box').boundingBox()
    const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 }
    await page.evaluate((position) => window.__PALOMIR__.__event('palomir://drag-enter', { paths: [], position }), at)
    await expect.poll(() => page.locator('.chat-box .native-file-drop-overlay').textContent()).toContain('松开发送文件')
    await page.evaluate((position) => window.__PALOMIR__.__event('palomir://drag-drop', { paths: ['/home/u/下载/清单.txt'], position }), at)
    await expect.poll(() => harness.cloud.chat.uploads.length).toBe(2)
    expect(harness.cloud.chat.attachment(harness.cloud.chat.uploads[1].id).bytes.toString()).toBe('清单内容')
    await expect.poll(() => posts().map((p) => p.body.type)).toEqual(['image', 'file'])
    expect(await page.locator('.chat-box .native-file-drop-overlay').count()).toBe(0)
  })

  test('deleting a conversation from its menu hides it here and tells the service', async () => {
    const { page } = await openChat()
    harness.cloud.chat.peerSends(PHONE, DEVICE_ID, { text: '旧消息' })
    await showChat(page)
    await page.locator('.chat-conv-item').click({ button: 'right' })
    await page.locator('.chat-conversation-menu .chat-menu-item', { hasText: '删除消息' }).click()
    await expect.poll(() => page.locator('.chat-conv-empty strong').textContent()).toBe('暂无可聊天的设备')
    await expect.poll(() => harness.cloud.chat.deletions).toEqual([{ deviceId: DEVICE_ID, peerDeviceId: PHONE }])
    const marks = await page.evaluate((key) => JSON.parse(localStorage.getItem(key)), `palomir-chat-deletions:${DEVICE_ID}`)
    expect(Object.keys(marks)).toEqual([PHONE])
    await page.locator('.chat-refresh').click()
    await expect.poll(() => harness.cloud.requests('GET', '/api/palomir/chat/conversations').length).toBeGreaterThan(2)
    expect(await page.locator('.chat-conv-item').count()).toBe(0)
  })
})

describe('message menu', () => {
  // The picker opens on its folder list; Enter there or in the sub-folder field moves.
  test.each([
    { field: 'the folder list', focus: async () => {} },
    { field: 'the sub-folder field', focus: (picker) => picker.locator('input').fill('纪要') },
  ])('Enter in $field moves the message', async ({ focus }) => {
    const { page } = await openChat()
    harness.cloud.chat.peerSends(PHONE, DEVICE_ID, { text: '会议纪要' })
    await showChat(page)
    await page.locator('.chat-row', { hasText: '会议纪要' }).click({ button: 'right' })
    await page.locator('.chat-context-menu .chat-menu-item', { hasText: '移动到共享目录' }).click()
    const picker = page.locator('.chat-share-modal.show')
    await expect.poll(() => picker.locator('select').evaluate((select) => select === document.activeElement)).toBe(true)
    await focus(picker)
    await page.keyboard.press('Enter')
    await expect.poll(() => toast(page).textContent()).toMatch(/^已移动到「photos」：/)
    expect(await nativeCalls(page, 'write_text_file_to_directory')).toHaveLength(1)
    expect(await picker.count()).toBe(0)
  })

  test('copy a text, copy a file, and move a file into a shared folder', async () => {
    const { page } = await openChat()
    harness.cloud.chat.peerSends(PHONE, DEVICE_ID, { text: '会议纪要' })
    harness.cloud.chat.peerSends(PHONE, DEVICE_ID, {
      type: 'file', file: { name: '合同.docx', contentType: 'application/msword', bytes: Buffer.from('contract bytes') },
    })
    await showChat(page)
    await expect.poll(() => page.locator('.chat-row').count()).toBe(2)

    await page.locator('.chat-row', { hasText: '会议纪要' }).click({ button: 'right' })
    await page.locator('.chat-context-menu .chat-menu-item', { hasText: '复制' }).click()
    await expect.poll(() => toast(page).textContent()).toContain('已复制整段文本')
    expect((await nativeCalls(page, 'copy_text_to_clipboard')).map((c) => c.args)).toEqual([{ text: '会议纪要' }])

    await page.locator('.chat-row', { hasText: '合同.docx' }).click({ button: 'right' })
    await page.locator('.chat-context-menu .chat-menu-item', { hasText: '复制' }).click()
    await expect.poll(() => toast(page).textContent()).toContain('已复制文件「合同.docx」')
    const [copied] = (await nativeCalls(page, 'copy_file_to_clipboard')).map((c) => c.args.path)
    expect(copied).toMatch(/chat-files\/.+\/att-\d+\/合同\.docx$/)

    await page.locator('.chat-row', { hasText: '合同.docx' }).click({ button: 'right' })
    await page.locator('.chat-context-menu .chat-menu-item', { hasText: '移动到共享目录' }).click()
    const picker = page.locator('.chat-share-modal.show')
    await expect.poll(() => picker.locator('.chat-share-source').textContent()).toBe('合同.docx')
    await picker.locator('input').fill('..\\聊天文件')
    await expect.poll(() => picker.locator('.chat-share-target').textContent()).toBe(`目标位置：${PHOTOS.path}/聊天文件`)
    await keepScreenshot(page, 'browser-chat-move-picker')
    await picker.locator('.chat-share-confirm').click()
    await expect.poll(() => toast(page).textContent()).toContain('已移动到「photos」：合同.docx')
    expect((await nativeCalls(page, 'move_file_to_directory')).map((c) => c.args)).toEqual([
      { sourcePath: copied, targetDir: `${PHOTOS.path}/聊天文件` },
    ])
    expect(await page.locator('.chat-share-modal.show').count()).toBe(0)
    expect(harness.cloud.chat.downloads.length).toBe(1)
  })
})
