// The keyboard's focus ring is seen on every surface of the page: each control that Tab
// reaches draws a ring of at least 2 px whose colour stands at least 3:1 against what it is
// drawn on (the header's dark gradient, the panels, the dialogs, the dark update layers), and
// no scrolling box cuts the ring off. Measured from the computed styles of the page itself.
// What a dialog focuses by itself shows its ring too, however the dialog was opened.
import { describe, expect, test } from 'vitest'
import { keepScreenshotsAtBothSizes, useHarness } from './harness.js'
import { DEVICE_ID, PHOTOS, signedInWithFolders } from './desktop_seed.js'

const harness = useHarness()
const PHONE = 'mobile:xiaomi-1'
const UPDATE = { version: '1.2.0', path: '/tmp/palomir-update/palomir_1.2.0_amd64.deb' }
const MIN_RING_PX = 2
const MIN_CONTRAST = 3
// Tab stops of one screen at most: the walk ends when the focus comes round to a stop it saw.
const MAX_TAB_STOPS = 120
const SIZES = [{ width: 980, height: 640 }, { width: 1440, height: 900 }]

// Measures the ring of the focused element, or of the label row that draws it for the check box
// it holds. The ring lies outside the element's border box (offset ≥ 0), so what it is seen
// against is the parent's background, made of the layers behind it down to the first opaque
// one (an inset ring: the element's own); a gradient counts with each of its colours.
function measureFocusedRing() {
  const focused = document.activeElement
  const name = `${focused.tagName.toLowerCase()}${focused.type === 'checkbox' ? '[checkbox]' : ''}.${[...focused.classList].join('.')} "${(focused.textContent || focused.getAttribute('title') || focused.getAttribute('placeholder') || '').trim().slice(0, 20)}"`
  const row = focused.closest('label')
  const rowRing = getComputedStyle(focused).outlineStyle === 'none' && row && getComputedStyle(row).outlineStyle !== 'none'
  const element = rowRing ? row : focused
  const style = getComputedStyle(element)
  const parse = (text) => {
    const [r, g, b, a = 1] = text.match(/[\d.]+/g).map(Number)
    return { r, g, b, a }
  }
  const over = (top, bottom) => {
    const a = top.a + bottom.a * (1 - top.a)
    const mix = (key) => (top[key] * top.a + bottom[key] * bottom.a * (1 - top.a)) / a
    return { r: mix('r'), g: mix('g'), b: mix('b'), a }
  }
  const luminance = ({ r, g, b }) => {
    const lin = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4)
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b)
  }
  const contrast = (x, y) => {
    const [hi, lo] = [luminance(x), luminance(y)].sort((p, q) => q - p)
    return (hi + 0.05) / (lo + 0.05)
  }

  // The layers behind the ring, nearest first, each a list of the colours it may show there:
  // an element's gradients, the top one first, then its background colour. The walk ends at
  // the first layer without a see-through colour.
  const layers = []
  const start = Number.parseFloat(style.outlineOffset) < 0 ? element : element.parentElement
  walk: for (let node = start; node; node = node.parentElement) {
    const own = getComputedStyle(node)
    const gradients = own.backgroundImage.match(/[\w-]+gradient\((?:[^()]|\([^()]*\))*\)/g) ?? []
    const colours = [...gradients.map((gradient) => gradient.match(/rgba?\([^)]*\)/g).map(parse)), [parse(own.backgroundColor)]]
    for (const layer of colours) {
      if (layer.every((colour) => colour.a === 0)) continue
      layers.push(layer)
      if (layer.every((colour) => colour.a === 1)) break walk
    }
  }
  let behind = [{ r: 255, g: 255, b: 255, a: 1 }] // the window's own white
  for (const colours of layers.reverse()) behind = behind.flatMap((under) => colours.map((colour) => over(colour, under)))

  // A ticked check box is filled with its accent colour, a couple of pixels inside a ring of its
  // own: the ring is seen against that fill too.
  if (element.type === 'checkbox' && element.checked && style.accentColor.startsWith('rgb')) {
    behind = [...behind, parse(style.accentColor)]
  }

  const ring = parse(style.outlineColor)
  const worst = Math.min(...behind.map((under) => contrast(over(ring, under), under)))

  // The ring's box, and whether a box that clips its content cuts it.
  const rect = element.getBoundingClientRect()
  const reach = Number.parseFloat(style.outlineOffset) + Number.parseFloat(style.outlineWidth)
  const ringBox = { left: rect.left - reach, top: rect.top - reach, right: rect.right + reach, bottom: rect.bottom + reach }
  let cutBy = ''
  for (let node = element.parentElement; node && node !== document.body; node = node.parentElement) {
    const own = getComputedStyle(node)
    if (own.overflowX === 'visible' && own.overflowY === 'visible') continue
    const box = node.getBoundingClientRect()
    const clip = { left: box.left + node.clientLeft, top: box.top + node.clientTop }
    clip.right = clip.left + node.clientWidth
    clip.bottom = clip.top + node.clientHeight
    const cut = ringBox.left < clip.left - 0.5 || ringBox.top < clip.top - 0.5 || ringBox.right > clip.right + 0.5 || ringBox.bottom > clip.bottom + 0.5
    if (cut) {
      cutBy = `${node.tagName.toLowerCase()}.${[...node.classList].join('.')}`
      break
    }
  }
  return {
    name,
    shown: focused.matches(':focus-visible') && style.outlineStyle !== 'none' && Number.parseFloat(style.outlineWidth) > 0,
    width: Number.parseFloat(style.outlineWidth),
    contrast: Math.round(worst * 100) / 100,
    cutBy,
  }
}

// A ring that is not seen: not drawn, too thin, too faint against what it is drawn on, or cut.
const faulty = (ring) => !ring.shown || ring.width < MIN_RING_PX || ring.contrast < MIN_CONTRAST || ring.cutBy

// Tabs once round the screen's controls and answers each one's ring.
async function ringsRound(page) {
  const rings = []
  const seen = new Set()
  for (let i = 0; i < MAX_TAB_STOPS; i++) {
    await page.keyboard.press('Tab')
    const id = await page.evaluate(() => {
      const element = document.activeElement
      element.dataset.ringWalk ||= String(document.querySelectorAll('[data-ring-walk]').length + 1)
      return element === document.body ? 'body' : element.dataset.ringWalk
    })
    if (seen.has(id)) break
    seen.add(id)
    if (id !== 'body') rings.push(await page.evaluate(measureFocusedRing))
  }
  return rings
}

const withPhoneMessage = () => {
  harness.cloud.chat.seedPeer({ deviceId: PHONE, name: '小米手机', type: 'mobile', online: true })
  harness.cloud.chat.peerSends(PHONE, DEVICE_ID, { text: '会议纪要' })
}

// Each row: how the screen is reached, and the class of a control that must be among the stops
// (so a screen whose controls the walk never reached does not pass empty).
const SCREENS = [
  { name: 'the sign-in page', path: '/login', native: { lanHost: '192.168.1.20' }, reaches: 'login-submit' },
  {
    name: 'the home page: the dark header, the side panel, a request card, the tabs and the shared folders',
    seed: () => harness.cloud.visitors.seedVisitors([{ deviceId: 'phone:a', deviceName: '甲', online: true, rootIds: [PHOTOS.id] }]),
    open: async (page) => {
      await page.locator('.visitor-row').waitFor()
      harness.cloud.visitors.pushBindRequest({ clientId: 'phone:5d20c7', clientName: '妈妈的手机' })
      await page.locator('.pending-card').waitFor()
    },
    reaches: 'pending-reject',
    screenshot: 'focus-ring-header',
  },
  {
    name: 'a destructive confirmation',
    open: (page) => page.locator('.remove-root').click(),
    layer: '.confirm-modal-mask.show .confirm-modal-box',
    reaches: 'modal-ok',
  },
  {
    name: 'the chat tab',
    seed: withPhoneMessage,
    open: async (page) => {
      await page.locator('.tab-message').click()
      await page.locator('.chat-row').first().waitFor()
    },
    reaches: 'chat-conv-item',
  },
  {
    name: 'the remote tab',
    open: async (page) => {
      await page.locator('.tab-remote').click()
      await page.locator('.inline-actions button').first().waitFor()
    },
    reaches: 'btn-ghost',
  },
  {
    name: 'customer service',
    open: (page) => page.locator('.status-support-btn').click(),
    layer: '.desktop-support-modal',
    reaches: 'desktop-support-close',
  },
  {
    name: 'the update overlay and the administrator password on it',
    native: { linuxUpdate: UPDATE, adminPassword: 'right' },
    open: async () => {},
    layer: '.sudo-card',
    reaches: 'sudo-later',
  },
]

describe('the focus ring', () => {
  test.each(SCREENS)('$name', async (screen) => {
    screen.seed?.()
    const { page, errors } = screen.path
      ? await harness.open(screen.path, screen.native)
      : await harness.openDesktop({ ...signedInWithFolders(), ...screen.native })
    if (screen.path) await page.locator('.login-card').waitFor()
    else await page.locator('.entry-card').first().waitFor()
    await screen.open?.(page)
    if (screen.layer) await page.locator(screen.layer).waitFor()

    const rings = await ringsRound(page)
    expect(rings.some((ring) => ring.name.includes(`.${screen.reaches}`))).toBe(true)
    const faults = rings.filter(faulty)
    expect(faults).toEqual([])

    if (screen.screenshot) {
      await page.locator('.status-support-btn').focus()
      await keepScreenshotsAtBothSizes(page, screen.screenshot)
    }
    expect(errors).toEqual([])
  })
})

// Each row: a dialog opened with the mouse, the control it focuses, the keys then pressed and the
// control that then holds the focus (the first, when none are pressed), which shows its ring. A dialog focuses its first check box when it opens, and
// Tab at its last control takes the focus round to its first.
const MOVED = [
  {
    name: 'allowing a bind request: its first folder, ticked',
    open: async (page) => {
      harness.cloud.visitors.pushBindRequest({ clientId: 'phone:5d20c7', clientName: '妈妈的手机' })
      await page.locator('.pending-allow').click()
    },
    layer: '.allow-bind-dialog',
    opensOn: '.allow-bind-dialog .picker-item.ticked input[type=checkbox]',
  },
  {
    name: 'the folder grants: its first visitor, ticked',
    seed: () => harness.cloud.visitors.seedVisitors([{ deviceId: 'phone:a', deviceName: '甲', online: true, rootIds: [PHOTOS.id] }]),
    open: async (page) => {
      await page.locator('.visitor-row').waitFor()
      await page.locator('.root-item.active .root-more').click()
      await page.locator('.root-menu button', { hasText: '授权管理' }).click()
    },
    layer: '.root-grant-dialog',
    opensOn: '.root-grant-dialog .picker-item.ticked input[type=checkbox]',
  },
  {
    name: 'the system messages: Tab from 关闭 round to ×',
    open: (page) => page.locator('.status-message-btn').click(),
    layer: '.desktop-system-messages',
    opensOn: '.desktop-system-messages .desktop-content-foot .btn-primary',
    keys: ['Tab'],
    focused: '.desktop-system-messages .desktop-content-close',
  },
]

describe('the focus a dialog moves', () => {
  test.each(SIZES.flatMap((size) => MOVED.map((row) => ({ ...row, size, at: `${size.width}x${size.height}` }))))('$name at $at', async (row) => {
    row.seed?.()
    const { page, errors } = await harness.openDesktop(signedInWithFolders(), { viewport: row.size })
    await page.locator('.entry-card').first().waitFor()
    await row.open(page)
    await page.locator(row.layer).waitFor()
    const holds = (selector) => page.locator(selector).first().evaluate((element) => element === document.activeElement)
    await expect.poll(() => holds(row.opensOn), { message: `${row.opensOn} focused on opening` }).toBe(true)
    for (const key of row.keys ?? []) await page.keyboard.press(key)
    const focused = row.focused ?? row.opensOn
    await expect.poll(() => holds(focused), { message: `${focused} focused` }).toBe(true)

    expect([await page.evaluate(measureFocusedRing)].filter(faulty)).toEqual([])
    expect(errors).toEqual([])
  })
})
