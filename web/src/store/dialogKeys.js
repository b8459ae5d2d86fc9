// The keyboard of every dialog, menu and full-window layer of the page, written once: the layer
// that opens takes the focus (its first field, else the button marked `data-dialog-default`,
// else the box itself), Tab and Shift+Tab go round inside it, and Esc clicks the button marked
// `data-dialog-cancel` — so Esc does exactly what that cancel or close button does, and does
// nothing while the button is disabled or where a layer has none. Where the layer moves the
// focus itself, the control shows its ring, as one that Tab reached does. Focus that leaves
// the layer (a click on the page behind the mask) is brought back. When the layer closes, the
// focus returns to where it was before it opened.
//
// A button takes the first focus only when it is marked as the default, never for being the
// first one: Enter then presses what the layer chose, and in a destructive confirmation that
// is the safe choice. A layer whose only button stops something (the transfer overlay) opens
// with the focus on its box, where Enter does nothing; its button needs Tab or a click.
//
// A menu opens with its first item focused; the arrow keys move through its items (round from
// the last to the first), Home and End go to the ends.
//
// Use: `v-dialog` on the box of a dialog that exists only while open (v-if), or
// `v-dialog="visible"` on one that stays in the page and is shown by a flag; `v-menu="close"`
// on the box of a menu that exists only while open, whose Esc calls `close`; its items are
// marked `role="menuitem"`.
//
// Several layers can be open at once (a confirmation above the transfer overlay, the update
// overlay above a dialog); the keyboard belongs to the one drawn on top: the highest stacking
// order, and among equals the one opened last.

const FOCUSABLE = 'a[href], button, input, select, textarea, [tabindex]'
const FIELD = 'input, select, textarea'

// A layer shown by a class fades in: its controls take the focus only once they are visible,
// a frame or more later. Its first frames are waited for, no longer.
const FOCUS_FRAMES = 30

const MENU_ITEM = '[role="menuitem"]'

const open = [] // { box, returnTo, order, escape, menu }
let opened = 0

function shown(element) {
  return element.getClientRects().length > 0 && getComputedStyle(element).visibility !== 'hidden'
}

function usable(element) {
  return !element.disabled && element.tabIndex >= 0 && !(element.type === 'hidden') && shown(element)
}

function tabStops(box) {
  return [...box.querySelectorAll(FOCUSABLE)].filter(usable)
}

function menuItems(box) {
  return [...box.querySelectorAll(MENU_ITEM)].filter(usable)
}

const isMenu = (box) => Boolean(open.find((entry) => entry.box === box)?.menu)

// The element a layer focuses when it opens: a menu's first item; a dialog's first field.
function firstTarget(box) {
  if (isMenu(box)) return menuItems(box)[0] ?? box
  const field = [...box.querySelectorAll(FIELD)].find((element) => usable(element) && element.type !== 'file')
  if (field) return field
  const main = box.querySelector('[data-dialog-default]')
  return main && usable(main) ? main : box
}

// The stacking order of the layer as the window draws it: the z-index of its outermost
// ancestor that sets one (the fixed mask of the layer).
function stackingOrder(box) {
  let order = 0
  for (let element = box; element && element !== document.body; element = element.parentElement) {
    const z = Number.parseInt(getComputedStyle(element).zIndex, 10)
    if (Number.isFinite(z)) order = z
  }
  return order
}

function topmost() {
  let top = null
  let topZ = -Infinity
  for (const entry of open) {
    const z = stackingOrder(entry.box)
    if (z > topZ || (z === topZ && entry.order > top.order)) {
      top = entry
      topZ = z
    }
  }
  return top
}

// Where an arrow key, Home or End moves the focus among a menu's items; none for other keys.
function menuStep(items, at, key) {
  const last = items.length - 1
  switch (key) {
    case 'ArrowDown':
      return items[at < 0 || at === last ? 0 : at + 1]
    case 'ArrowUp':
      return items[at <= 0 ? last : at - 1]
    case 'Home':
      return items[0]
    case 'End':
      return items[last]
    default:
      return undefined
  }
}

// The focus that a layer moves shows its ring, as focus that Tab moved does. Left to itself the
// window draws none where the last focus came from a click (a dialog opened with the mouse
// focuses its first check box) or where the key moved nothing itself (Tab at a layer's last
// control, taken round to its first by the layer).
function showFocus(element, options = {}) {
  element.focus({ ...options, focusVisible: true })
}

function focusInside(box) {
  const target = firstTarget(box)
  if (target === box && !box.hasAttribute('tabindex')) box.setAttribute('tabindex', '-1')
  showFocus(target, { preventScroll: true })
}

function onKeydown(event) {
  const top = topmost()
  if (!top || event.isComposing) return
  if (event.key === 'Escape') {
    event.preventDefault()
    event.stopPropagation()
    if (top.escape) {
      top.escape()
      return
    }
    const cancel = top.box.querySelector('[data-dialog-cancel]')
    if (cancel && usable(cancel)) cancel.click()
    return
  }
  if (top.menu) {
    const items = menuItems(top.box)
    const next = menuStep(items, items.indexOf(document.activeElement), event.key)
    if (next) {
      event.preventDefault()
      showFocus(next)
      return
    }
  }
  if (event.key !== 'Tab') return
  const stops = tabStops(top.box)
  const at = stops.indexOf(document.activeElement)
  if (stops.length === 0) {
    event.preventDefault()
    focusInside(top.box)
    return
  }
  // Only the ends wrap; between them the browser's own order moves the focus.
  const leaving = at < 0 || (event.shiftKey ? at === 0 : at === stops.length - 1)
  if (!leaving) return
  event.preventDefault()
  const next = at < 0 ? stops[0] : event.shiftKey ? stops.at(-1) : stops[0]
  showFocus(next)
}

function onFocusin(event) {
  const top = topmost()
  if (top && !top.box.contains(event.target)) focusInside(top.box)
}

function listen(on) {
  const method = on ? 'addEventListener' : 'removeEventListener'
  document[method]('keydown', onKeydown, true)
  document[method]('focusin', onFocusin, true)
}

function openLayer(box, escape, menu = false) {
  const known = open.find((entry) => entry.box === box)
  if (known) {
    known.escape = escape
    return
  }
  const returnTo = document.activeElement
  if (open.length === 0) listen(true)
  open.push({ box, returnTo, order: ++opened, escape, menu })
  focusWhenShown(box, FOCUS_FRAMES)
}

function focusWhenShown(box, framesLeft) {
  if (topmost()?.box !== box || box.contains(document.activeElement)) return
  focusInside(box)
  if (!box.contains(document.activeElement) && framesLeft > 0) requestAnimationFrame(() => focusWhenShown(box, framesLeft - 1))
}

function closeLayer(box) {
  const index = open.findIndex((entry) => entry.box === box)
  if (index < 0) return
  const [{ returnTo }] = open.splice(index, 1)
  if (open.length === 0) listen(false)
  const hadFocus = box.contains(document.activeElement) || document.activeElement === document.body
  if (!hadFocus) return
  const top = topmost()
  if (returnTo?.isConnected && (!top || top.box.contains(returnTo))) returnTo.focus({ preventScroll: true })
  else if (top) focusInside(top.box)
  else document.activeElement?.blur?.()
}

// The keys that open a focused element's context menu: the menu key, and Shift+F10 for
// keyboards without one.
export function isMenuKey(event) {
  return event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey)
}

// Where a menu opened from the keyboard stands: under the element, where a pointer would be.
export function pointUnder(element) {
  const box = element.getBoundingClientRect()
  return { clientX: box.left, clientY: box.bottom }
}

const isOpen = (binding) => binding.value === undefined || Boolean(binding.value)

export const vDialog = {
  mounted(box, binding) {
    if (isOpen(binding)) openLayer(box)
  },
  updated(box, binding) {
    if (isOpen(binding)) openLayer(box)
    else closeLayer(box)
  },
  beforeUnmount(box) {
    closeLayer(box)
  },
}

export const vMenu = {
  mounted(box, binding) {
    openLayer(box, binding.value, true)
  },
  updated(box, binding) {
    openLayer(box, binding.value, true)
  },
  beforeUnmount(box) {
    closeLayer(box)
  },
}
