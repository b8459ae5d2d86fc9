// The test cloud for a person at this machine: `./run.sh --test-cloud` starts it on the fixed
// loopback port that the program's second build (palomir-e2e) talks to, seeded with the
// try-it world (try_it_world.js), and the control address on the next port through which the
// push commands of this folder act as a phone or the maker would. Set by run.sh:
// XDG_CONFIG_HOME (the program's configuration folder), PALOMIR_TRY_IT_DIR (where the world's
// files are kept), PALOMIR_CMD (the second computer's LAN server) and PALOMIR_E2E_UPDATE_KEY.
import { startCloud } from './server.js'
import { TRY_IT_ACCOUNT, TRY_IT_COMPUTER, TRY_IT_PHONE, seedTryItWorld } from './try_it_world.js'
import { TRY_IT_CLOUD_PORT, controlPort, startTryItControl } from './try_it_control.js'

const cloud = await startCloud({ listenPort: TRY_IT_CLOUD_PORT })
const world = await seedTryItWorld({
  cloud,
  configHome: process.env.XDG_CONFIG_HOME,
  worldDir: process.env.PALOMIR_TRY_IT_DIR,
  updateKeyFile: process.env.PALOMIR_E2E_UPDATE_KEY,
})
const control = await startTryItControl({ cloud, world, port: controlPort(TRY_IT_CLOUD_PORT) })

console.log(`test cloud on ${cloud.origin}`)
console.log(`sign in with ${TRY_IT_ACCOUNT.account} / ${TRY_IT_ACCOUNT.password}`)
console.log(`seeded: shared folders ${world.roots.map((root) => `「${root.name}」`).join('')} with ${TRY_IT_PHONE.name} allowed into the first, ` +
  `${TRY_IT_COMPUTER.name} sharing a folder, chats, notices and a customer-service reply (files in ${process.env.PALOMIR_TRY_IT_DIR})`)
console.log('push as a phone or the maker would:')
console.log('  node tests/cloud/push_bind_request.js [name] [desktop]   a device asks to be bound')
console.log('  node tests/cloud/push_chat_message.js [text]             the phone sends a message')
console.log('  node tests/cloud/push_update_offer.js [version]          an update is offered (never installed)')

for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, async () => {
    world.stop()
    await control.close()
    await cloud.close()
    process.exit(0)
  })
}
