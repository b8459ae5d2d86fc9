// A stand-in for the store's cloudRequest in unit tests. Answers are keyed "METHOD /path"
// (the path without its query): a value, a function of the call (which may return a promise
// or throw), or an Error. Every call is kept with its query and JSON body.
export function fakeCloudRequest(answers = {}) {
  const calls = []
  async function cloudRequest(path, request = {}, deviceScoped = false) {
    const [pathname, query = ''] = path.split('?')
    const call = {
      method: request.method ?? 'GET',
      path: pathname,
      query: Object.fromEntries(new URLSearchParams(query)),
      body: request.body === undefined ? undefined : JSON.parse(request.body),
      deviceScoped,
    }
    calls.push(call)
    const key = `${call.method} ${pathname}`
    if (!(key in answers)) throw new Error(`no answer for ${key}`)
    const answer = answers[key]
    if (answer instanceof Error) throw answer
    return typeof answer === 'function' ? answer(call) : answer
  }
  cloudRequest.calls = calls
  cloudRequest.callsTo = (method, path) => calls.filter((c) => c.method === method && c.path === path)
  cloudRequest.answers = answers
  return cloudRequest
}
