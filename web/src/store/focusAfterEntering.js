import { watch } from 'vue'

// A folder opened from the keyboard takes the focus into it. The pressed tile goes away with the
// listing it belonged to (the panel shows its loading state at once), and the focus with it:
// the next Tab would land in the opened folder, but until then nothing shows where the focus
// is. So once the opened folder is listed (or has failed to list), `landing()` gives the
// element that takes the focus — its first tile, or the way back when it shows none — unless
// the user has put the focus somewhere else meanwhile or opened another place.
//
// `settled()`: the listing has ended; `place()`: the path being shown.
export function useFocusAfterEntering({ settled, place, landing }) {
  let awaited = null

  watch(
    () => [settled(), place()],
    ([done, shown]) => {
      if (awaited === null || !done) return
      const path = awaited
      awaited = null
      const lost = !document.activeElement || document.activeElement === document.body
      // The keyboard moved it: it shows its ring, whatever the window makes of a focus that a
      // listing's answer moved.
      if (shown === path && lost) landing()?.focus({ focusVisible: true })
    },
    { flush: 'post' },
  )

  // Called as a folder's tile is pressed from the keyboard, with the path it opens.
  return function entering(path) {
    awaited = path
  }
}
