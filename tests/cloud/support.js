// The test cloud's customer service: the account's conversation under /api/support/messages,
// agent replies a test adds, and the chat attachment upload that media messages go through
// first (the uploaded files are served back under /files/). Switches make each path fail.

const SUPPORT = '/api/support/messages'
const ATTACHMENTS = '/api/palomir/chat/attachments'
const FILES_PREFIX = '/files/'

function failure(status, message) {
  return { status, body: { ok: false, message } }
}

function bearerToken(entry) {
  return String(entry.headers.authorization ?? '').replace(/^Bearer /, '')
}

// The one file part of a multipart/form-data body: { name, contentType, bytes }.
function multipartFile(entry) {
  const boundary = /boundary=(?:"([^"]+)"|([^;]+))/.exec(entry.headers['content-type'] ?? '')
  if (!boundary) return null
  const body = entry.bodyBytes
  const delimiter = Buffer.from(`--${boundary[1] ?? boundary[2]}`)
  const start = body.indexOf(delimiter)
  const headEnd = body.indexOf('\r\n\r\n', start)
  const end = body.indexOf(Buffer.concat([Buffer.from('\r\n'), delimiter]), headEnd)
  if (start < 0 || headEnd < 0 || end < 0) return null
  const head = body.subarray(start + delimiter.length, headEnd).toString('utf8')
  return {
    field: /name="([^"]*)"/.exec(head)?.[1],
    name: /filename="([^"]*)"/.exec(head)?.[1] ?? '',
    contentType: /content-type:\s*([^\r\n]+)/i.exec(head)?.[1] ?? '',
    bytes: body.subarray(headEnd + 4, end),
  }
}

export function createSupportService() {
  let messages = []
  let attachments = []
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
    [`POST ${ATTACHMENTS}`]: (entry) => {
      if (failing.upload) return failure(500, failing.upload)
      const file = multipartFile(entry)
      if (!file || file.field !== 'file') return failure(400, '缺少文件')
      const id = `att-${attachments.length + 1}`
      const record = { id, name: file.name, size: file.bytes.length, contentType: file.contentType, url: `${FILES_PREFIX}${id}/${encodeURIComponent(file.name)}` }
      attachments.push({ ...record, bytes: Buffer.from(file.bytes), query: entry.query, headers: entry.headers })
      return { body: record }
    },
  }

  return {
    handle(entry) {
      const route = routes[`${entry.method} ${entry.path}`]
      if (route) return route(entry)
      if (entry.method === 'GET' && entry.path.startsWith(FILES_PREFIX)) {
        const id = entry.path.slice(FILES_PREFIX.length).split('/')[0]
        const found = attachments.find((a) => a.id === id)
        return found ? { body: found.bytes, headers: { 'Content-Type': found.contentType || 'application/octet-stream' } } : { status: 404, body: '' }
      }
      return undefined
    },
    // An agent's answer, seen by the page at its next poll.
    agentReply(content) {
      return add({ senderType: 'agent', messageType: 'text', content })
    },
    seedMessages(list) {
      for (const fields of list) add(fields)
    },
    messages: () => messages,
    attachments: () => attachments,
    // { load, post, upload }: each a message text that path fails with.
    fail(paths) {
      failing = { ...paths }
    },
    reset() {
      messages = []
      attachments = []
      nextId = 1
      failing = {}
    },
  }
}
