// Mounts a drop target at a known place (left 100, top 100, 200 × 100 page pixels) and hands
// the bridge module to the test. Received drops land in window.fixtureDrops.
import { createApp, h, ref } from 'vue'
import { useNativeFileDrop } from '../src/native/fileDrop.js'
import { createChannel } from '../src/native/bridge.js'

window.fixtureDrops = []
window.fixtureBridge = { createChannel }
const shown = ref(true)
const enabled = ref(true)
window.fixtureControls = {
  unmountTarget: () => (shown.value = false),
  setEnabled: (value) => (enabled.value = value),
}

const DropTarget = {
  setup() {
    const box = ref(null)
    const { dragActive } = useNativeFileDrop(box, {
      onDrop: (paths) => window.fixtureDrops.push(paths),
      enabled: () => enabled.value,
    })
    return () =>
      h('div', {
        ref: box,
        id: 'drop-target',
        class: { 'drag-active': dragActive.value },
        style: 'position:fixed;left:100px;top:100px;width:200px;height:100px',
      })
  },
}

createApp({ render: () => (shown.value ? h(DropTarget) : h('p', { id: 'unmounted' }, 'gone')) }).mount('#fixture')
