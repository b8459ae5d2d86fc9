// Keeps a scrolling list at its end while the reader is there. The list follows its end when
// it is first shown, whenever its content or its own box changes height (a new message, a
// picture or video that gets its size late, a wider window) and when `pin` is called; it stops
// following once the reader scrolls up, and follows again when they scroll back down to the
// end. `content` is the element inside `scroller` that holds the rows.

// How close to the end still counts as at the end: rounding of fractional pixels and the last
// few pixels of a fling.
const AT_END_SLACK_PX = 24

export function keepAtEnd(scroller, content) {
  let following = true
  let lastTop = scroller.scrollTop

  const atEnd = () => scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight <= AT_END_SLACK_PX
  const toEnd = () => {
    scroller.scrollTop = scroller.scrollHeight
  }
  // Scroll events come a frame late, when more rows may have arrived: a scroll that went down
  // (the list's own, to the end) never stops the following, one that went up does unless it
  // stayed at the end; reaching the end starts it again.
  const onScroll = () => {
    const top = scroller.scrollTop
    if (top < lastTop) following = atEnd()
    else if (atEnd()) following = true
    lastTop = top
  }
  const observer = new ResizeObserver(() => {
    if (following) toEnd()
  })
  scroller.addEventListener('scroll', onScroll, { passive: true })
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
      scroller.removeEventListener('scroll', onScroll)
    },
  }
}
