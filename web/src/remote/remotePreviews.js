import { shallowReactive } from 'vue'

// Preview requests in flight at once: each is one LAN plan request to the cloud.
export const PREVIEWS_PER_GROUP = 4
export const FAILED_PREVIEW = ''

export function previewKey(computerId, rootId, entry) {
  return `${computerId}:${rootId}:${entry.relativePath}:${entry.modifiedAt ?? ''}`
}

// Image previews of the remote listing on screen: `remotePreviews` maps each `previewKey` to
// a LAN address, or to FAILED_PREVIEW when the picture could not be had. An answer lands
// only while the computer and folder it was asked for are still the ones shown; a newer run
// does not stop an older one.
//
// deps: activeRemoteDeviceId, activeRemoteRootId (refs), remoteSortedFiles, remoteFilesShown
// (computed: the listing is the selected folder's), loadRemotePreviewUrl (entry → promise of
// an address or '').
export function createRemotePreviews(deps) {
  const remotePreviews = shallowReactive(new Map())

  async function loadRemotePreviews() {
    const computerId = deps.activeRemoteDeviceId.value
    const rootId = deps.activeRemoteRootId.value
    remotePreviews.clear()
    // A listing of the folder selected before, still shown while the new one loads, has
    // nothing to preview under the new folder's keys.
    if (!deps.remoteFilesShown.value) return
    const images = deps.remoteSortedFiles.value.filter((entry) => entry.kind === 'image')
    const stillShown = () => deps.activeRemoteDeviceId.value === computerId && deps.activeRemoteRootId.value === rootId
    for (let start = 0; start < images.length; start += PREVIEWS_PER_GROUP) {
      const group = images.slice(start, start + PREVIEWS_PER_GROUP)
      const answers = await Promise.allSettled(group.map((entry) => deps.loadRemotePreviewUrl(entry)))
      answers.forEach((answer, i) => {
        if (!stillShown()) return
        const key = previewKey(computerId, rootId, group[i])
        if (answer.status === 'rejected') remotePreviews.set(key, FAILED_PREVIEW)
        else if (answer.value) remotePreviews.set(key, answer.value)
      })
    }
  }

  // The picture at a known address did not load: the drawn icon returns.
  function markRemotePreviewFailed(key) {
    remotePreviews.set(key, FAILED_PREVIEW)
  }

  return { remotePreviews, loadRemotePreviews, markRemotePreviewFailed }
}
