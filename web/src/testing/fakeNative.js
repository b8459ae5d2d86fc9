// Stand-ins for the native side and the desktop socket in unit tests of the store's modules.

// invoke() answers from `answers`: a command name maps to a value, to a function of the
// arguments (which may return a promise or throw), or to an Error-free rejection text via
// `fail(text)`. Every call is recorded in order.
export function fakeInvoke(answers = {}) {
  const calls = []
  async function invoke(name, args) {
    calls.push({ name, args })
    if (!(name in answers)) throw `Command ${name} not found`
    const answer = answers[name]
    return typeof answer === 'function' ? answer(args) : answer
  }
  invoke.calls = calls
  invoke.callsOf = (name) => calls.filter((call) => call.name === name).map((call) => call.args)
  return invoke
}

// A command answer that fails with the native side's bare text.
export function fail(text) {
  return () => Promise.reject(text)
}

// A promise the test settles by hand, to hold a command open.
export function deferred() {
  let resolve
  let reject
  const promise = new Promise((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

// Channels as the bridge hands them out: the test pushes records with send(id, record).
export function fakeChannels() {
  const open = new Map()
  let next = 0
  function createChannel(onMessage) {
    const id = next++
    open.set(id, onMessage)
    return { value: `__CHANNEL__:${id}`, release: () => open.delete(id) }
  }
  createChannel.send = (value, record) => open.get(Number(String(value).split(':')[1]))?.(record)
  createChannel.openCount = () => open.size
  return createChannel
}

export function recorder() {
  const items = []
  const record = (...args) => {
    items.push(args.length === 1 ? args[0] : args)
  }
  record.items = items
  return record
}

export async function settle() {
  for (let i = 0; i < 10; i += 1) await Promise.resolve()
}

// The confirmation dialog as the store hands it out: each question is kept with its texts
// and waits until the test answers it through `confirm.last().answer(true or false)`.
export function fakeConfirm() {
  const asked = []
  function confirm(message, okText) {
    return new Promise((resolve) => asked.push({ message, okText, answer: resolve }))
  }
  confirm.last = () => asked.at(-1) ?? null
  return confirm
}
