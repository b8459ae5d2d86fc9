// The page's one door to the native side. The window injects `window.__PALOMIR__` before
// the page's scripts run (docs/page-bridge.md); tests put a fake of the same shape there.
// Only the built-in operations granted to the window "main" are called from here.

const CHANNEL_PREFIX = '__CHANNEL__:'
const DRAG_EVENTS = {
  'palomir://drag-enter': 'enter',
  'palomir://drag-over': 'over',
  'palomir://drag-drop': 'drop',
  'palomir://drag-leave': 'leave',
}

function native() {
  return window.__PALOMIR__
}

// Resolves with the command's JSON value; rejects with the native side's bare error text.
// Written async so that a missing bridge rejects instead of throwing at the caller.
export async function invoke(name, args) {
  return native().invoke(name, args)
}

// A channel to pass as a command argument (e.g. onProgress); its messages reach
// `onMessage` in the order the native side sent them.
export function createChannel(onMessage) {
  const id = native().channel(onMessage)
  return {
    value: CHANNEL_PREFIX + id,
    release: () => native().releaseChannel(id),
  }
}

// Resolves with a function that stops listening; `handler` receives { event, payload }.
export async function listen(name, handler) {
  return native().listen(name, handler)
}

// Subscribes to the window's file drag-and-drop events. `handler` receives
// { type: "enter" | "over" | "drop" | "leave", paths, position } with the position in
// physical pixels. Resolves with one function that ends all four subscriptions; when one
// of them fails, the others are ended and the promise rejects.
export async function listenDragDrop(handler) {
  const results = await Promise.allSettled(
    Object.entries(DRAG_EVENTS).map(([name, type]) =>
      listen(name, (event) => {
        const payload = event?.payload ?? {}
        handler({ type, paths: payload.paths ?? [], position: payload.position ?? null })
      }),
    ),
  )
  const stops = results.filter((r) => r.status === 'fulfilled').map((r) => r.value)
  const stopAll = () => stops.forEach((stop) => stop())
  const failure = results.find((r) => r.status === 'rejected')
  if (failure) {
    stopAll()
    throw failure.reason
  }
  return stopAll
}

export function windowScaleFactor() {
  return invoke('plugin:window|scale_factor')
}

// Native open dialog: { directory?, multiple?: false, title?, defaultPath?, filters? }.
export function openDialog(options = {}) {
  return invoke('plugin:dialog|open', options)
}

// Native save dialog: { defaultPath?, filters?: [{ name, extensions }], title? }.
export function saveDialog(options = {}) {
  return invoke('plugin:dialog|save', options)
}
