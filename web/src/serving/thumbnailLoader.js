import { shallowReactive } from 'vue'

// The page gets a frame to draw after this many images, so a long folder does not hold it up.
export const IMAGES_PER_FRAME = 4

// Same file, same modification time: same picture.
export function thumbnailKey(rootId, entry) {
  return `${rootId}\n${entry.relative_path}\n${entry.modified_at ?? ''}`
}

// Thumbnails of the image entries that the local panel shows, fetched one at a time in display
// order; `thumbnails` maps each `thumbnailKey` to its picture. Each key is tried once while the
// page lives; a newer run (a reset or a press of "load more") ends the walk of an older one.
// deps: invoke, activeRootId (ref), nextFrame (→ promise of the next display frame).
export function createThumbnailLoader({ invoke, activeRootId, nextFrame }) {
  const thumbnails = shallowReactive(new Map())
  const tried = new Set()
  let newestRun = 0

  async function loadThumbnails(entries) {
    const run = ++newestRun
    const rootId = activeRootId.value
    let images = 0
    for (const entry of entries) {
      if (run !== newestRun) return
      if (entry.kind !== 'image') continue
      const key = thumbnailKey(rootId, entry)
      if (!tried.has(key)) {
        tried.add(key)
        try {
          const dataUrl = await invoke('read_file_thumbnail_data_url', { rootId, relativePath: entry.relative_path })
          // Kept even when a newer run started meanwhile: the key is never asked again, and
          // the picture is right for as long as the file is unchanged.
          if (activeRootId.value === rootId) thumbnails.set(key, dataUrl)
        } catch {
          // The kind icon stays.
        }
      }
      images += 1
      if (images % IMAGES_PER_FRAME === 0) await nextFrame()
    }
  }

  return { thumbnails, loadThumbnails }
}
