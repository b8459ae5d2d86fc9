// The desktop route with the keyboard alone, from the first Tab: a local folder's subfolders
// and files open from their tiles, and a folder opened so holds the focus on its first tile; the
// menus (a folder's ⋯, a chat message's, a conversation's) open from the keyboard with their
// first item focused, the arrow keys move through them and Esc gives the focus back; a
// picture opens in the preview. At the window's smallest size and at a large one.
import { describe, expect, test } from 'vitest'
import { afterSilentUpdateCheck, keepScreenshot, nativeCalls, pageFramesPassed, useHarness } from './harness.js'
import { DEVICE_ID, PHOTOS, signedInWithFolders } from './desktop_seed.js'
import { solidPng } from './solid_png.js'

const harness = useHarness()
const PHONE = 'mobile:xiaomi-1'
const SIZES = [{ width: 980, height: 640 }, { width: 1440, height: 900 }]
const sizeName = ({ width, height }) => `${width}x${height}`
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

// The focused element as the keyboard's user sees it: its class, its text and whether it shows
// the focus (the window's own judgement, :focus-visible).
const focusedShown = (page) => page.evaluate(() => {
  const element = document.activeElement
  if (!element || element === document.body) return 'nothing'
  const ring = element.matches(':focus-visible') ? 'ring' : 'no ring'
  return `${element.tagName.toLowerCase()}.${[...element.classList].join('.')} "${element.textContent.trim()}" ${ring}`
})

// The accessible button or menu of that role and name in Chromium's accessibility tree: its
// expanded state and the kind of pop-up it opens.
async function accessibleNode(page, role, name) {
  const session = await page.context().newCDPSession(page)
  const { nodes } = await session.send('Accessibility.getFullAXTree')
  await session.detach()
  const found = nodes.filter((node) => !node.ignored && node.role?.value === role && node.name?.value === name)
  const property = (node, key) => node.properties?.find((p) => p.name === key)?.value.value
  return found.map((node) => ({ expanded: property(node, 'expanded'), hasPopup: property(node, 'hasPopup') }))
}

// Another computer of the account with a folder that holds a subfolder and a file.
const addHome = () => harness.cloud.remote.addComputer({
  device: { id: 'desktop:home', name: '家里电脑', platform: 'windows', status: 'online', authorizationStatus: 'authorized', canHostFiles: true, lanHost: '192.168.1.30' },
  roots: [{ id: 'D:\\Share', name: 'Share', pathHint: 'D:\\Share' }],
  listings: {
    'D:\\Share|': [{ id: 'trip', name: 'trip', kind: 'folder', size: 0, modifiedAt: '1700000000', relativePath: 'trip' }],
    'D:\\Share|trip': [
      { id: 'trip\\day1', name: 'day1', kind: 'folder', size: 0, modifiedAt: '1700000000', relativePath: 'trip\\day1' },
      { id: 'trip\\c.txt', name: 'c.txt', kind: 'document', size: 10, modifiedAt: '1700000000', relativePath: 'trip\\c.txt' },
    ],
  },
})

async function openDesktop(seed = signedInWithFolders(), viewport = undefined) {
  const { page, errors } = await harness.openDesktop(seed, { viewport })
  await page.locator('.entry-card').first().waitFor()
  await afterSilentUpdateCheck(page)
  return { page, errors }
}

describe('the local panel', () => {
  // Enter and Space press a tile as a click does; a file opens on that press once, and from the
  // mouse only on a double click.
  // The subfolder's first tile holds the focus once it is listed, so the same key opens it.
  test.each([{ key: 'Enter' }, { key: 'Space' }])('$key enters a subfolder and opens a file in it', async ({ key }) => {
    const { page, errors } = await openDesktop()
    await tabTo(page, '.entry-card', 'trip')
    await page.keyboard.press(key)
    await expect.poll(() => crumbs(page)).toEqual(['photos', 'trip'])

    await expect.poll(() => focusedShown(page)).toBe('button.file-card.entry-card.file-image "b.jpgJPG · 2 KB" ring')
    await page.keyboard.press(key)
    await expect.poll(() => opened(page)).toEqual([{ rootId: PHOTOS.id, relativePath: 'trip\\b.jpg' }])
    expect(errors).toEqual([])
  })

  // Each row: the panel, how it is reached, the folder's tile that Enter presses, and what holds
  // the focus once the folder is listed: its first tile, or the way back up when it shows none.
  const ENTERED = [
    { what: 'a local folder with a file', tile: '.entry-card', folder: 'trip', focused: 'button.file-card.entry-card.file-image "b.jpgJPG · 2 KB" ring' },
    {
      what: 'an empty local folder',
      listings: { [`${PHOTOS.id}|trip`]: [] },
      tile: '.entry-card',
      folder: 'trip',
      focused: 'button.go-parent "‹ 上级" ring',
    },
    {
      what: "a folder of another computer",
      remote: true,
      tile: '.remote-box .file-open',
      folder: 'trip',
      focused: 'button.file-open "day1点击进入" ring',
    },
  ]
  test.each(SIZES.flatMap((size) => ENTERED.map((row) => ({ ...row, size, at: sizeName(size) }))))(
    'Enter on $what puts the focus in it at $at',
    async ({ listings, remote, tile, folder, focused, size }) => {
      if (remote) addHome()
      const { page, errors } = await openDesktop(signedInWithFolders({ listings }), size)
      if (remote) {
        await tabTo(page, '.workspace-tab.tab-remote')
        await page.keyboard.press('Enter')
        await page.locator(tile).first().waitFor()
      }
      await tabTo(page, tile, folder)
      await page.keyboard.press('Enter')
      await expect.poll(() => focusedShown(page)).toBe(focused)
      expect(errors).toEqual([])
    },
  )

  // The focus that the user put somewhere while the folder was being listed stays there.
  test('a folder listed after Tab moved the focus on leaves the focus where it is', async () => {
    const listing = `${PHOTOS.id}|trip`
    const { page, errors } = await openDesktop({ ...signedInWithFolders(), holds: [listing] }, SIZES[0])
    await tabTo(page, '.entry-card', 'trip')
    await page.keyboard.press('Enter')
    await page.locator('.local-panel .loading-state').waitFor()
    await page.keyboard.press('Tab')
    const moved = await focusedShown(page)
    expect(moved).not.toBe('nothing')
    await page.evaluate((key) => window.__fakeNative.release(key), listing)
    await expect.poll(() => page.locator('.entry-card').allTextContents()).toEqual([expect.stringContaining('b.jpg')])
    await pageFramesPassed(page)
    expect(await focusedShown(page)).toBe(moved)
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

    await expect.poll(() => page.evaluate(() => document.activeElement.textContent.trim())).toBe('复制')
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

describe('menus from the keyboard', () => {
  const seedChat = () => {
    harness.cloud.chat.seedPeer({ deviceId: PHONE, name: '小米手机', type: 'mobile', online: true })
    harness.cloud.chat.peerSends(PHONE, DEVICE_ID, { text: '会议纪要' })
  }
  async function toChat(page) {
    await tabTo(page, '.workspace-tab.tab-message')
    await page.keyboard.press('Enter')
    await page.locator('.chat-row').first().waitFor()
  }
  const folderMenu = {
    what: "a shared folder's ⋯ menu",
    opener: '.root-item.active .root-more',
    key: 'Enter',
    under: '.root-item.active .root-more',
    menu: '.root-menu',
    shot: 'folder-menu',
    named: '「photos」的更多操作',
    items: ['打开目录', '重命名', '授权管理', '移除授权'],
    // The ⋯ button says it opens a menu, and whether it is open.
    button: '更多操作',
  }
  const messageMenu = (key) => ({
    what: `a chat message's menu by ${key}`,
    chat: true,
    opener: '.chat-row',
    key,
    under: '.chat-row .chat-bubble',
    menu: '.chat-context-menu',
    shot: key === 'ContextMenu' && 'message-menu',
    named: '消息操作',
    items: ['复制', '移动到共享目录'],
  })
  const conversationMenu = (key) => ({
    what: `a conversation's menu by ${key}`,
    chat: true,
    opener: '.chat-conv-item',
    key,
    under: '.chat-conv-item',
    menu: '.chat-conversation-menu',
    shot: key === 'ContextMenu' && 'conversation-menu',
    named: '会话操作',
    items: ['删除消息'],
  })
  const MENUS = [folderMenu, messageMenu('ContextMenu'), messageMenu('Shift+F10'), conversationMenu('ContextMenu'), conversationMenu('Shift+F10')]

  test.each(SIZES.flatMap((size) => MENUS.map((row) => ({ ...row, size, at: sizeName(size) }))))(
    '$what at $at',
    async ({ chat, opener, key, under, menu, named, items, button, shot, size }) => {
      if (chat) seedChat()
      const { page, errors } = await openDesktop(signedInWithFolders(), size)
      if (chat) await toChat(page)
      await tabTo(page, opener)
      const openerShown = await focusedShown(page)
      await page.keyboard.press(key)
      await expect.poll(() => page.locator(menu).isVisible(), { message: `${menu} open after ${key}` }).toBe(true)
      // The first item holds the focus; Down goes through the items and round to the first, Up
      // back to the last, Home and End to the ends. Each shows its ring.
      const walk = [await focusedText(page)]
      for (const step of [...items.map(() => 'ArrowDown'), 'ArrowUp', 'Home', 'End']) {
        await page.keyboard.press(step)
        walk.push(await focusedText(page))
      }
      const ring = (text) => `${text} ring`
      expect(walk).toEqual([...items, items[0], items.at(-1), items[0], items.at(-1)].map(ring))

      const below = await page.locator(under).first().boundingBox()
      const box = await page.locator(menu).boundingBox()
      expect({ x: box.x, y: box.y }).toEqual({ x: below.x, y: below.y + below.height })
      expect((await accessibleNode(page, 'menu', named)).length, `a menu named ${named}`).toBe(1)
      if (button) expect(await accessibleNode(page, 'button', button)).toContainEqual({ expanded: true, hasPopup: 'menu' })
      if (shot) {
        await page.keyboard.press('Home')
        await keepScreenshot(page, `keyboard-${shot}-${sizeName(size)}`)
      }

      await page.keyboard.press('Escape')
      await expect.poll(() => page.locator(menu).count()).toBe(0)
      expect(await focusedShown(page)).toBe(openerShown)
      if (button) expect(await accessibleNode(page, 'button', button)).not.toContainEqual(expect.objectContaining({ expanded: true }))
      expect(errors).toEqual([])
    },
  )
})

// The focused menu item's text, and whether it shows its ring.
const focusedText = (page) => page.evaluate(() => {
  const element = document.activeElement
  return `${element.textContent.trim()} ${element.matches(':focus-visible') ? 'ring' : 'no ring'}`
})
