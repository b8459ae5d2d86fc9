// Keeps a scrolling list at its end while the reader is there. The list follows its end when
// it is first shown, whenever its content or its own box changes height (a new message, a
// picture or video that gets its size late, a resized window) and when `pin` is called; it
// stops following once the reader scrolls away from the end, and follows again when they come
// back to it. `content` is the element inside `scroller` that holds the rows.
//
// Only the reader's own scrolling (wheel, touch, the scroll bar, scroll keys) stops the
// following: an engine moves a list by itself when its box or its rows change size (WebKit
// does when the window is resized), and such a move is undone.

// How close to the end still counts as at the end: rounding of fractional pixels and the last
// few pixels of a fling.
const AT_END_SLACK_PX = 24
// A scroll this soon after the reader's wheel, touch or key is theirs (a fling goes on a while).
const READER_SCROLL_MS = 800
const SCROLL_KEYS = new Set(['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End', ' '])

export function keepAtEnd(scroller, content) {
  let following = true
  let lastInput = -Infinity
  let pointerHeld = false

  const atEnd = () => scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight <= AT_END_SLACK_PX
  const toEnd = () => {
    scroller.scrollTop = scroller.scrollHeight
  }
  const readerScrolling = () => pointerHeld || performance.now() - lastInput < READER_SCROLL_MS

  const onInput = () => {
    lastInput = performance.now()
  }
  const onPointerDown = () => {
    pointerHeld = true
    onInput()
  }
  const onPointerUp = () => {
    if (!pointerHeld) return
    pointerHeld = false
    onInput()
  }
  // Scroll keys reach the list from the page when nothing that takes text has the focus.
  const onKeydown = (event) => {
    if (SCROLL_KEYS.has(event.key) && !event.target.closest?.('input, textarea, select, [contenteditable]')) onInput()
  }
  const onScroll = () => {
    if (atEnd()) following = true
    else if (readerScrolling()) following = false
    else if (following) toEnd()
  }
  const observer = new ResizeObserver(() => {
    if (following) toEnd()
  })

  const listeners = [
    [scroller, 'scroll', onScroll],
    [scroller, 'wheel', onInput],
    [scroller, 'touchmove', onInput],
    [scroller, 'pointerdown', onPointerDown],
    [window, 'pointerup', onPointerUp],
    [window, 'pointercancel', onPointerUp],
    [document, 'keydown', onKeydown],
  ]
  for (const [target, type, handler] of listeners) target.addEventListener(type, handler, { passive: true })
  observer.observe(scroller)
  observer.observe(content)

  return {
    // Back to the end, and following it: another conversation, or the reader's own message.
    pin() {
      following = true
      toEnd()
    },
    stop() {
      observer.disconnect()
      for (const [target, type, handler] of listeners) target.removeEventListener(type, handler)
    },
  }
}
