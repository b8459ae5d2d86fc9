// The test cloud's customer service: the account's conversation under /api/support/messages
// and agent replies a test adds. Media messages point at files uploaded through the chat
// attachment upload (chat.js). Switches make each path fail.

const SUPPORT = '/api/support/messages'

function failure(status, message) {
  return { status, body: { ok: false, message } }
}

function bearerToken(entry) {
  return String(entry.headers.authorization ?? '').replace(/^Bearer /, '')
}

export function createSupportService() {
  let messages = []
  let nextId = 1
  let failing = {}

  function add(fields) {
    const message = { id: nextId++, createdAt: new Date().toISOString(), content: '', attachmentUrl: '', fileName: '', ...fields }
    messages.push(message)
    return message
  }

  const routes = {
    [`GET ${SUPPORT}`]: (entry) => {
      if (failing.load) return failure(500, failing.load)
      if (!bearerToken(entry)) return failure(401, '请先登录')
      return { body: { ok: true, messages } }
    },
    [`POST ${SUPPORT}`]: (entry) => {
      if (failing.post) return failure(500, failing.post)
      if (!bearerToken(entry)) return failure(401, '请先登录')
      const { messageType = 'text', content = '', attachmentUrl = '', fileName = '' } = entry.body ?? {}
      return { body: { ok: true, message: add({ senderType: 'user', messageType, content, attachmentUrl, fileName }) } }
    },
  }

  return {
    handle(entry) {
      const route = routes[`${entry.method} ${entry.path}`]
      return route && route(entry)
    },
    // An agent's answer, seen by the page at its next poll.
    agentReply(content) {
      return add({ senderType: 'agent', messageType: 'text', content })
    },
    seedMessages(list) {
      for (const fields of list) add(fields)
    },
    messages: () => messages,
    // { load, post }: each a message text that path fails with.
    fail(paths) {
      failing = { ...paths }
    },
    reset() {
      messages = []
      nextId = 1
      failing = {}
    },
  }
}
