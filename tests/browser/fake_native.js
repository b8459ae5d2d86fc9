// A fake of the native side with the shape of `window.__PALOMIR__` (docs/page-bridge.md):
// state commands over in-memory files, scripted dialogs, channels and events the test
// drives. The function is self-contained: the browser tests inject its source text before
// the page's scripts, the unit tests call it directly. `target.__fakeNative` is the test's
// handle: the call log, the stored files and the levers.
//
// seed: { desktopState, accounts: { id: { state, roots } }, installationId, lanHost,
//         scaleFactor, version, failures: { name: text }, delays: { name: ms } }
export function installFakeNative(target, seed = {}) {
  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)))
  const files = {
    desktopState: clone(seed.desktopState) ?? null,
    accounts: clone(seed.accounts) ?? {},
    installationId: seed.installationId ?? 'install:1700000000000000000',
  }
  const calls = []
  const failures = { ...seed.failures }
  const delays = { ...seed.delays }
  const dialogAnswers = []
  const channels = new Map()
  const listeners = new Map()
  let nextChannelId = 1
  let currentAccount = null

  const newDeviceId = () => `desktop:${Date.now()}000000`
  const account = (id) => (files.accounts[id] ??= {})

  // Answers of a scripted dialog: queued by the test, or null when none is queued. An answer
  // { pending: true } never settles, like a dialog lost on another screen.
  function nextDialogAnswer() {
    const answer = dialogAnswers.shift()
    if (answer && answer.pending) return new Promise(() => {})
    return answer === undefined ? null : answer.value
  }

  const commands = {
    load_desktop_state: () =>
      files.desktopState ?? {
        deviceId: newDeviceId(), deviceName: '办公室电脑', authToken: '', authUserId: '',
        authAccount: '', authDisplayName: '', connectedPhones: [], logs: [],
      },
    save_desktop_state: ({ state }) => {
      files.desktopState = clone(state)
      return null
    },
    get_desktop_installation_id: () => files.installationId,
    load_desktop_account_state: ({ accountId }) =>
      account(accountId).state ?? { deviceId: newDeviceId(), connectedPhones: [], logs: [] },
    save_desktop_account_state: ({ accountId, state }) => {
      account(accountId).state = clone(state)
      return null
    },
    switch_authorized_roots_account: ({ accountId }) => {
      currentAccount = accountId
      return account(accountId).roots ?? []
    },
    list_authorized_roots: () => (currentAccount ? account(currentAccount).roots ?? [] : []),
    get_lan_host: () => seed.lanHost ?? '192.168.1.20',
    is_linux: () => true,
    open_external_url: () => null,
    'plugin:app|version': () => seed.version ?? '1.1.19',
    'plugin:window|scale_factor': () => seed.scaleFactor ?? 1,
    'plugin:dialog|open': nextDialogAnswer,
    'plugin:dialog|save': nextDialogAnswer,
    'plugin:dialog|message': () => null,
    'plugin:process|restart': () => null,
  }

  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

  function invoke(name, args) {
    calls.push({ name, args: clone(args), at: Date.now() })
    const command = commands[name]
    return (delays[name] ? wait(delays[name]) : Promise.resolve()).then(() => {
      if (name in failures) throw failures[name]
      if (!command) throw `Command ${name} not found`
      return command(args ?? {})
    })
  }

  // Delivers in index order, holding early arrivals, as the real window does.
  function deliver(id, index, message) {
    const channel = channels.get(id)
    if (!channel) return
    channel.held.set(index, message)
    while (channel.held.has(channel.next)) {
      const next = channel.held.get(channel.next)
      channel.held.delete(channel.next)
      channel.next += 1
      try {
        channel.handler(next)
      } catch {
        // A throwing handler does not stop delivery.
      }
    }
  }

  function emit(name, payload) {
    for (const handler of [...(listeners.get(name) ?? [])]) handler({ event: name, payload })
  }

  target.__PALOMIR__ = {
    invoke,
    channel(handler) {
      const id = nextChannelId++
      channels.set(id, { handler, next: 0, held: new Map() })
      return id
    },
    releaseChannel(id) {
      channels.delete(id)
    },
    listen(name, handler) {
      calls.push({ name: `listen ${name}`, at: Date.now() })
      if (`listen ${name}` in failures) return Promise.reject(failures[`listen ${name}`])
      if (!listeners.has(name)) listeners.set(name, new Set())
      listeners.get(name).add(handler)
      return Promise.resolve(() => listeners.get(name)?.delete(handler))
    },
    __channelMessage: deliver,
    __event: emit,
  }

  target.__fakeNative = {
    calls,
    files,
    failures,
    delays,
    callsOf: (name) => calls.filter((call) => call.name === name),
    queueDialogAnswer: (value) => dialogAnswers.push({ value }),
    queueLostDialog: () => dialogAnswers.push({ pending: true }),
    openChannels: () => [...channels.keys()],
    listenerCount: (name) => listeners.get(name)?.size ?? 0,
  }
  return target.__fakeNative
}
