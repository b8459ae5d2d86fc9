import { onBeforeUnmount, onMounted, ref, unref } from 'vue'
import { listenDragDrop, windowScaleFactor } from './bridge.js'
import { distinctPaths } from '../paths.js'

// Whether a drag position (physical pixels) lies over the element's box (page pixels),
// edges included.
export function positionHitsElement(element, position, scaleFactor) {
  if (!element || !position) return false
  const x = position.x / scaleFactor
  const y = position.y / scaleFactor
  const box = element.getBoundingClientRect()
  return x >= box.left && x <= box.right && y >= box.top && y <= box.bottom
}

// Watches files dragged from the desktop onto the window. Every mounted watcher hears every
// drag event of the window; only the one whose element is under the pointer (and enabled)
// reacts, so several panels can each take the drops meant for them.
export function useNativeFileDrop(target, { onDrop, enabled } = {}) {
  const dragActive = ref(false)
  let scaleFactor = 1
  let stopListening = null
  let disposed = false

  const hits = (position) => (!enabled || enabled()) && positionHitsElement(unref(target), position, scaleFactor)

  function handle({ type, paths, position }) {
    if (type === 'leave') {
      dragActive.value = false
      return
    }
    const hit = hits(position)
    dragActive.value = hit
    if (type !== 'drop') return
    dragActive.value = false
    const dropped = distinctPaths(paths)
    if (hit && dropped.length > 0) onDrop(dropped)
  }

  onMounted(async () => {
    try {
      scaleFactor = await windowScaleFactor()
      const stop = await listenDragDrop(handle)
      if (disposed) stop()
      else stopListening = stop
    } catch {
      // Without the scale factor or the events the watcher stays inert.
      dragActive.value = false
    }
  })

  onBeforeUnmount(() => {
    disposed = true
    stopListening?.()
    stopListening = null
  })

  return { dragActive }
}
