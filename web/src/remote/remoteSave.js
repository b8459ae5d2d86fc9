import { ref } from 'vue'

// The save of a remote file to this computer, as the transfer overlay shows it: it takes the
// overlay while `remoteSaving` is set. Only one save runs at a time.
export function createRemoteSave() {
  return {
    remoteSaving: ref(false),
    fileName: ref(''),
    savedBytes: ref(0),
    totalBytes: ref(0),
    percent: ref(0),
    rate: ref(0),
  }
}
