// The desktop route with the keyboard alone, from the first Tab: a local folder's subfolders
// and files open from their tiles, a chat message's menu opens with the menu key or Shift+F10
// and its items work, a picture opens in the preview.
import { describe, expect, test } from 'vitest'
import { afterSilentUpdateCheck, nativeCalls, useHarness } from './harness.js'
import { DEVICE_ID, PHOTOS, signedInWithFolders } from './desktop_seed.js'
import { solidPng } from './solid_png.js'

const harness = useHarness()
const PHONE = 'mobile:xiaomi-1'
// Every control of the route's header, side panel and the open tab, with room to spare: a
// walk that has not reached its target by then never will.
const MAX_TABS = 80

// Presses Tab until the focused element matches `selector` (and holds `text`, when given).
// Fails naming the elements the walk went through.
async function tabTo(page, selector, text = '') {
  const passed = []
  for (let i = 0; i < MAX_TABS; i++) {
    await page.keyboard.press('Tab')
    const at = await page.evaluate(([wanted, holding]) => {
      const element = document.activeElement
      if (element?.matches(wanted) && element.textContent.includes(holding)) return null
      return `${element?.tagName.toLowerCase()}.${[...(element?.classList ?? [])].join('.')} ${(element?.textContent ?? '').trim().slice(0, 20)}`
    }, [selector, text])
    if (at === null) return
    passed.push(at)
  }
  expect.fail(`Tab never reached ${selector} ${text}; it went through:\n${passed.join('\n')}`)
}

const crumbs = (page) => page.locator('.local-panel .crumb').allTextContents()
const opened = async (page) => (await nativeCalls(page, 'open_authorized_file')).map((call) => call.args)
const focusedMatches = (page, selector) => page.evaluate((wanted) => Boolean(document.activeElement?.matches(wanted)), selector)

async function openDesktop(seed = signedInWithFolders()) {
  const { page, errors } = await harness.openDesktop(seed)
  await page.locator('.entry-card').first().waitFor()
  await afterSilentUpdateCheck(page)
  return { page, errors }
}

describe('the local panel', () => {
  // Enter and Space press a tile as a click does; a file opens on that press once, and from the
  // mouse only on a double click.
  test.each([{ key: 'Enter' }, { key: 'Space' }])('$key enters a subfolder and opens a file in it', async ({ key }) => {
    const { page, errors } = await openDesktop()
    await tabTo(page, '.entry-card', 'trip')
    await page.keyboard.press(key)
    await expect.poll(() => crumbs(page)).toEqual(['photos', 'trip'])

    await tabTo(page, '.entry-card', 'b.jpg')
    await page.keyboard.press(key)
    await expect.poll(() => opened(page)).toEqual([{ rootId: PHOTOS.id, relativePath: 'trip\\b.jpg' }])
    expect(errors).toEqual([])
  })

  test('a file tile: one click opens nothing, a double click opens it once', async () => {
    const { page } = await openDesktop()
    const tile = page.locator('.entry-card', { hasText: 'a.jpg' })
    await tile.click()
    await tile.dblclick()
    await expect.poll(() => opened(page)).toEqual([{ rootId: PHOTOS.id, relativePath: 'a.jpg' }])
  })

  test('a folder row selects its folder; its ⋯ button, named 更多操作, opens the folder menu under it', async () => {
    const { page, errors } = await openDesktop()
    await tabTo(page, '.root-select', 'docs')
    await page.keyboard.press('Enter')
    await expect.poll(() => page.locator('.entry-card').allTextContents()).toEqual([expect.stringContaining('report.pdf')])
    await page.keyboard.press('Tab')
    expect(await focusedMatches(page, '.root-item.active .root-more')).toBe(true)
    expect(await page.getByRole('button', { name: '更多操作', exact: true }).count()).toBe(2)
    await page.keyboard.press('Enter')
    await expect.poll(() => page.locator('.root-menu').isVisible()).toBe(true)
    // Under the button, as the pointer would have it.
    const button = await page.locator('.root-item.active .root-more').boundingBox()
    const menu = await page.locator('.root-menu').boundingBox()
    expect({ x: menu.x, y: menu.y }).toEqual({ x: button.x, y: button.y + button.height })
    expect(errors).toEqual([])
  })
})

describe('a chat message', () => {
  async function openChat(...messages) {
    harness.cloud.chat.seedPeer({ deviceId: PHONE, name: '小米手机', type: 'mobile', online: true })
    for (const message of messages) harness.cloud.chat.peerSends(PHONE, DEVICE_ID, message)
    const { page, errors } = await openDesktop()
    await tabTo(page, '.workspace-tab.tab-message')
    await page.keyboard.press('Enter')
    await page.locator('.chat-row').first().waitFor()
    return { page, errors }
  }

  test.each([{ key: 'ContextMenu' }, { key: 'Shift+F10' }])('$key opens its menu under it, whose 复制 copies it', async ({ key }) => {
    const { page, errors } = await openChat({ text: '会议纪要' })
    // The list itself takes the focus first, so the keyboard can scroll it.
    await tabTo(page, '.chat-messages')
    await page.keyboard.press('Tab')
    expect(await focusedMatches(page, '.chat-row')).toBe(true)

    await page.keyboard.press(key)
    await expect.poll(() => page.locator('.chat-context-menu').isVisible()).toBe(true)
    const bubble = await page.locator('.chat-row .chat-bubble').boundingBox()
    const menu = await page.locator('.chat-context-menu').boundingBox()
    expect({ x: menu.x, y: menu.y }).toEqual({ x: bubble.x, y: bubble.y + bubble.height })

    await page.keyboard.press('Tab')
    expect(await page.evaluate(() => document.activeElement.textContent.trim())).toBe('复制')
    await page.keyboard.press('Enter')
    await expect.poll(() => nativeCalls(page, 'copy_text_to_clipboard').then((calls) => calls.map((c) => c.args))).toEqual([{ text: '会议纪要' }])
    await expect.poll(() => page.locator('.chat-context-menu').count()).toBe(0)
    await expect.poll(() => focusedMatches(page, '.chat-row')).toBe(true)
    expect(errors).toEqual([])
  })

  test('a picture opens in the preview from its button', async () => {
    const picture = { type: 'image', file: { name: '合影.png', contentType: 'image/png', bytes: solidPng(120, 80, [59, 130, 246]) } }
    const { page, errors } = await openChat(picture)
    await tabTo(page, '.chat-image-open')
    await page.keyboard.press('Enter')
    await expect.poll(() => page.locator('.chat-preview').isVisible()).toBe(true)
    await page.keyboard.press('Escape')
    await expect.poll(() => focusedMatches(page, '.chat-image-open')).toBe(true)
    expect(errors).toEqual([])
  })
})
