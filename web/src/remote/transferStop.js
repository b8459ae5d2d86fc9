// The stop of one save or upload. A save or upload takes several steps (a request to the
// cloud, a native transfer, the next file of a folder), and a stop may come at any of them:
// - the native side stops whichever step runs by the name the page gave the save or upload
//   (`name`: cancel_active_transfer { transfer: name }), also a step whose command has not
//   started yet;
// - the page carries the stop between the steps: once `ask` was called, `check` fails every
//   later step with `cancelledText`, and a step that waits on the cloud through `race` ends
//   at once.
const STOPPED = Symbol('stopped')

export function createTransferStop(name, cancelledText) {
  let asked = false
  let wake
  const signal = new Promise((resolve) => {
    wake = resolve
  })

  function check() {
    if (asked) throw new Error(cancelledText)
  }

  return {
    name,
    get asked() {
      return asked
    },
    ask() {
      asked = true
      wake(STOPPED)
    },
    check,
    // The answer of `pending`, unless the stop comes first: then it fails at once, and an answer
    // that still comes goes to `late` (to release what the cloud booked for the stopped step).
    async race(pending, late = () => {}) {
      check()
      const outcome = await Promise.race([pending, signal])
      if (outcome !== STOPPED) return outcome
      pending.then(late, () => {})
      throw new Error(cancelledText)
    },
  }
}

// Before any save or upload began: nothing to stop.
export const NO_TRANSFER_STOP = createTransferStop('', '')
