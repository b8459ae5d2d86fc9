// Every dialog, menu and full-window layer of the desktop route with the keyboard alone: on
// opening it holds the focus (a menu's first item; a dialog's first field, else its main
// button, else its box: never a button that destroys or stops something), Tab and Shift+Tab
// never leave it, and Esc does what its cancel or close button does (closes a menu) — nothing
// where it has none.
import { describe, expect, test } from 'vitest'
import { pageFramesPassed, useHarness } from './harness.js'
import { DEVICE_ID, PHOTOS, signedInWithFolders } from './desktop_seed.js'
import { solidPng } from './solid_png.js'

const harness = useHarness()
const PHONE = 'mobile:xiaomi-1'
const UPDATE = { version: '1.2.0', path: '/tmp/palomir-update/palomir_1.2.0_amd64.deb' }
const NOTICE = { id: 8, revision: 1, displayMode: 'once', title: '服务升级公告', contentHtml: '<p>本周六凌晨维护，<a href="https://palomir.example/n">详情</a></p>' }

const click = (selector) => (page) => page.locator(selector).first().click()
const menuItem = (text) => async (page) => {
  await page.locator('.root-item.active .root-more').click()
  await page.locator('.root-menu button', { hasText: text }).click()
}
const withPhoneMessage = (message) => () => {
  harness.cloud.chat.seedPeer({ deviceId: PHONE, name: '小米手机', type: 'mobile', online: true })
  harness.cloud.chat.peerSends(PHONE, DEVICE_ID, message)
}
async function openChatRow(page) {
  await page.locator('.tab-message').click()
  await page.locator('.chat-row').first().waitFor()
}
async function openMessageMenu(page) {
  await openChatRow(page)
  await page.locator('.chat-row .chat-bubble').first().click({ button: 'right' })
}

// Each row: how the layer is brought up, its box, the element focused on opening, and what
// Esc leaves behind (`closes`: the box is gone and the focus is back on `returnsTo` when given;
// `stays`: the box is still shown and still holds the focus; `then`: a check of its own).
const LAYERS = [
  {
    name: 'the confirmation (移除授权)',
    open: click('.remove-root'),
    box: '.confirm-modal-mask.show .confirm-modal-box',
    focused: '.confirm-modal-box .modal-cancel',
    esc: { closes: true, returnsTo: '.remove-root' },
  },
  {
    name: 'the folder menu',
    open: click('.root-item.active .root-more'),
    box: '.root-menu',
    focused: '.root-menu button',
    esc: { closes: true, returnsTo: '.root-item.active .root-more' },
  },
  {
    name: 'the menu of a chat message',
    seed: withPhoneMessage({ text: '会议纪要' }),
    open: openMessageMenu,
    box: '.chat-context-menu',
    focused: '.chat-context-menu .chat-menu-item',
    esc: { closes: true },
  },
  {
    name: 'the menu of a conversation',
    seed: withPhoneMessage({ text: '会议纪要' }),
    open: async (page) => {
      await openChatRow(page)
      await page.locator('.chat-conv-item').first().click({ button: 'right' })
    },
    box: '.chat-conversation-menu',
    focused: '.chat-conversation-menu .chat-menu-item',
    esc: { closes: true },
  },
  { name: 'renaming a folder', open: menuItem('重命名'), box: '.rename-dialog', focused: '.rename-input', esc: { closes: true } },
  {
    name: 'the folder grants',
    seed: () => harness.cloud.visitors.seedVisitors([{ deviceId: 'phone:a', deviceName: '甲', online: true, rootIds: [PHOTOS.id] }]),
    open: async (page) => {
      await page.locator('.visitor-row').waitFor()
      await menuItem('授权管理')(page)
    },
    box: '.root-grant-dialog',
    focused: '.root-grant-dialog .picker-item input',
    esc: { closes: true },
  },
  {
    name: 'allowing a bind request',
    open: async (page) => {
      harness.cloud.visitors.pushBindRequest({ clientId: 'phone:5d20c7', clientName: '妈妈的手机' })
      await page.locator('.pending-allow').click()
    },
    box: '.allow-bind-dialog',
    focused: '.allow-bind-dialog .picker-item input',
    esc: { closes: true, returnsTo: '.pending-allow' },
  },
  {
    name: 'the device code',
    open: async (page) => {
      await page.locator('.tab-remote').click()
      await page.locator('.inline-actions button', { hasText: '设备码连接' }).click()
    },
    box: '.device-code-modal',
    focused: '.device-code-input',
    typed: 'AB12',
    esc: { closes: true, returnsTo: '.inline-actions button:has-text("设备码连接")' },
  },
  {
    name: 'customer service',
    open: click('.status-support-btn'),
    box: '.desktop-support-modal',
    focused: '.desktop-support-input',
    esc: { closes: true, returnsTo: '.status-support-btn' },
  },
  {
    name: 'the system messages',
    open: click('.status-message-btn'),
    box: '.desktop-system-messages',
    focused: '.desktop-system-messages .desktop-content-foot .btn-primary',
    esc: { closes: true, returnsTo: '.status-message-btn' },
  },
  {
    name: 'a pop-up notice',
    seed: () => harness.cloud.notices.setContent({ popupNotice: NOTICE }),
    open: async () => {},
    box: '.desktop-content-modal',
    focused: '.desktop-content-ok',
    esc: { closes: true },
  },
  {
    name: 'moving a chat message into a shared folder',
    seed: withPhoneMessage({ text: '会议纪要' }),
    open: async (page) => {
      await openMessageMenu(page)
      await page.locator('.chat-context-menu .chat-menu-item', { hasText: '移动到共享目录' }).click()
    },
    box: '.chat-share-box',
    focused: '.chat-share-box select',
    esc: { closes: true },
  },
  {
    name: 'the picture preview',
    seed: withPhoneMessage({ type: 'image', file: { name: '合影.png', contentType: 'image/png', bytes: solidPng(120, 80, [59, 130, 246]) } }),
    open: async (page) => {
      await openChatRow(page)
      await page.locator('.chat-image').click()
    },
    box: '.chat-preview',
    focused: '.chat-preview-close',
    esc: { closes: true },
  },
  {
    name: 'the transfer overlay, and the confirmation above it',
    open: () => harness.cloud.desktop.request({
      type: 'lan.transfer.request', token: 'abcdefghijklmnop-7', direction: 'download',
      rootId: PHOTOS.id, path: 'a.jpg', fileName: 'a.jpg', transferId: 'lan-7', totalSize: 100,
    }),
    box: '.desktop-transfer-panel',
    // Its only button stops the transfer: Enter on opening must not reach it.
    focused: '.desktop-transfer-panel',
    esc: {
      then: async (page) => {
        // Esc asks as the stop button does; the confirmation holds the keyboard, its Esc
        // keeps the transfer and gives the focus back to the overlay.
        await expect.poll(() => focusedMatches(page, '.confirm-modal-box .modal-cancel')).toBe(true)
        await tabRound(page, '.confirm-modal-box')
        await page.keyboard.press('Escape')
        await expect.poll(() => page.locator('.confirm-modal-mask.show').count()).toBe(0)
        expect(await page.locator('.desktop-transfer-mask').isVisible()).toBe(true)
        await expect.poll(() => focusInside(page, '.desktop-transfer-panel')).toBe(true)
      },
    },
  },
  {
    name: 'the update overlay while it downloads',
    native: { linuxUpdate: UPDATE, holds: ['linux_update_prepare'] },
    // The silent check shows the overlay once the package is on its way.
    open: async (page) => {
      await expect.poll(() => page.evaluate(() => window.__fakeNative.listenerCount('linux-update-progress'))).toBe(1)
      await page.evaluate(() => window.__PALOMIR__.__event('linux-update-progress', 5))
    },
    box: '.update-card',
    focused: '.update-card',
    esc: { stays: true },
  },
  {
    name: 'the administrator password',
    native: { linuxUpdate: UPDATE, adminPassword: 'right' },
    open: async () => {},
    box: '.sudo-card',
    focused: '.sudo-password',
    typed: 'secret',
    // Esc is "稍后再说": the update waits for the next start, the window is the user's.
    esc: { closes: true },
  },
]

// Whether the first element that `selector` (a Playwright selector) finds holds the focus.
const focusedMatches = (page, selector) => page.locator(selector).first().evaluate((element) => element === document.activeElement)

const focusInside = (page, box) => page.evaluate((selector) => Boolean(document.querySelector(selector)?.contains(document.activeElement)), box)

// The layer's controls that Tab reaches, and which of them holds the focus (-1: none of them).
function tabStops(page, box) {
  return page.locator(box).evaluate((element) => {
    const stops = [...element.querySelectorAll('a[href], button, input, select, textarea, [tabindex]')]
      .filter((e) => !e.disabled && e.tabIndex >= 0 && e.getClientRects().length > 0)
    return { count: stops.length, at: stops.indexOf(document.activeElement), inside: element.contains(document.activeElement) }
  })
}

// Tab and Shift+Tab once round the layer's controls and a step beyond: the focus never leaves,
// and each control is reached (a layer without any keeps the focus on its box).
async function tabRound(page, box) {
  const { count } = await tabStops(page, box)
  const seen = new Set()
  for (const key of ['Tab', 'Shift+Tab']) {
    for (let i = 0; i < count + 2; i++) {
      await page.keyboard.press(key)
      const { inside, at } = await tabStops(page, box)
      expect(inside, `${key} ${i + 1} stays in ${box}`).toBe(true)
      seen.add(at)
    }
  }
  expect(seen.size).toBe(Math.max(count, 1))
}

describe('dialogs with the keyboard', () => {
  test.each(LAYERS)('$name', async (layer) => {
    layer.seed?.()
    const { page, errors } = await harness.openDesktop({ ...signedInWithFolders(), ...layer.native })
    await page.locator('.entry-card').first().waitFor()
    await layer.open(page)
    await page.locator(layer.box).waitFor()
    await expect.poll(() => focusedMatches(page, layer.focused), { timeout: 5000, message: `${layer.focused} focused on opening` }).toBe(true)
    if (layer.typed) {
      await page.keyboard.type(layer.typed)
      expect(await page.locator(layer.focused).inputValue()).toBe(layer.typed)
    }
    await tabRound(page, layer.box)

    // Focus moved to the page behind the layer comes back into it.
    await page.evaluate(() => document.querySelector('.workspace-tab').focus())
    expect(await focusInside(page, layer.box)).toBe(true)

    await page.keyboard.press('Escape')
    if (layer.esc.closes) {
      await expect.poll(() => page.locator(layer.box).isVisible()).toBe(false)
      if (layer.esc.returnsTo) await expect.poll(() => focusedMatches(page, layer.esc.returnsTo)).toBe(true)
    } else if (layer.esc.stays) {
      // The frames in which the layer would have closed.
      await pageFramesPassed(page)
      expect(await page.locator(layer.box).isVisible()).toBe(true)
      expect(await focusInside(page, layer.box)).toBe(true)
    } else {
      await layer.esc.then(page)
    }
    expect(errors).toEqual([])
  })
})
