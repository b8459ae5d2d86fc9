import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { settle } from '../testing/fakeNative.js'
import { LAPTOP, OWN, PHONE, chatFixture, conversation, deferred, message } from './chatTestKit.js'
import { fakeStorage } from '../testing/fakeStorage.js'
import { POLL_INTERVAL_MS, RECONNECT_DELAY_MS, TEXT_ANOTHER_DESKTOP } from './chatClient.js'

beforeEach(() => vi.useFakeTimers({ now: new Date('2026-03-01T09:00:00Z') }))
afterEach(() => vi.useRealTimers())

// A started client with its socket open and ready and the first conversation list loaded.
async function started(options = {}) {
  const fixture = chatFixture(options)
  fixture.chat.restartChat()
  const socket = fixture.WebSocket.last()
  socket.open()
  socket.frame({ type: 'chat.ready' })
  await settle()
  return { ...fixture, socket }
}

const ids = (list) => list.map((m) => m.id)

describe('the chat socket', () => {
  test('its address carries the identity, the platform of this computer and the token', () => {
    const { chat, WebSocket } = chatFixture()
    chat.restartChat()
    const url = new URL(WebSocket.last().url)
    expect(url.origin + url.pathname).toBe('wss://cloud.test/ws/palomir/chat')
    expect([...url.searchParams]).toEqual([
      ['deviceId', OWN], ['installationId', 'install:1'], ['deviceType', 'desktop'], ['name', '书房电脑'],
      ['platform', 'Linux x86_64'], ['userId', '7'], ['accessToken', 'token-1'],
    ])
  })

  test('events of a socket from before a restart change nothing', async () => {
    const { chat, identity, WebSocket, service } = await started({ answers: { fetchConversations: [conversation(PHONE)] } })
    const old = WebSocket.last()
    identity.authToken.value = 'token-2'
    chat.restartChat()
    const fresh = WebSocket.last()
    expect(old.closed).toBe(true)
    expect(old.sent).toEqual(['{"type":"chat.offline"}'])
    await settle()
    const conversationsAfter = chat.conversations.value.length

    old.frame({ type: 'chat.message', message: message() })
    old.frame({ type: 'chat.presence', peerDeviceId: PHONE, peerOnline: false })
    old.open()
    old.closeFromServer(1006)
    expect(chat.connected.value).toBe(false)
    expect(chat.messagesByPeer.value.get(PHONE)).toBeUndefined()
    expect(chat.conversations.value.length).toBe(conversationsAfter)
    vi.advanceTimersByTime(RECONNECT_DELAY_MS * 2)
    expect(WebSocket.made.length).toBe(2)
    fresh.open()
    expect(chat.connected.value).toBe(true)
    expect(service.callsOf('fetchConversations').at(-1)[0].token).toBe('token-2')
  })

  test.each([
    ['an ordinary close reconnects once after 4 s', 1006, 2, ''],
    ['4001: another desktop of this device is online, no reconnect', 4001, 1, TEXT_ANOTHER_DESKTOP],
  ])('%s', async (what, code, sockets, errorText) => {
    const { chat, WebSocket, socket } = await started()
    socket.fail()
    socket.closeFromServer(code)
    expect(chat.connected.value).toBe(false)
    vi.advanceTimersByTime(RECONNECT_DELAY_MS - 1)
    expect(WebSocket.made.length).toBe(1)
    vi.advanceTimersByTime(RECONNECT_DELAY_MS * 3)
    expect(WebSocket.made.length).toBe(sockets)
    if (errorText) expect(chat.connectionError.value).toBe(errorText)
  })

  test('failures of the socket never show its address, which carries the session token', async () => {
    const { chat, socket, toasts, logs } = await started()
    socket.fail()
    socket.closeFromServer(1006)
    expect(chat.connectionError.value).toBe('消息服务连接失败')
    expect(JSON.stringify([toasts.items, logs.items, chat.connectionError.value])).not.toContain('token-1')
  })

  test('a socket replaced after a service error does not start a reconnect of its own when it closes late', async () => {
    const { chat, WebSocket, socket } = await started()
    socket.frame({ type: 'chat.error', message: '' })
    expect(chat.connectionError.value).toBe('消息服务异常')
    vi.advanceTimersByTime(RECONNECT_DELAY_MS)
    const second = WebSocket.last()
    expect(WebSocket.made.length).toBe(2)
    second.open()
    socket.closeFromServer(1000)
    expect(chat.connected.value).toBe(true)
    vi.advanceTimersByTime(RECONNECT_DELAY_MS * 3)
    expect(WebSocket.made.length).toBe(2)
  })

  test('with the socket down the poll also reloads the open conversation; after sign-out its ticks do nothing', async () => {
    const { chat, identity, service, socket } = await started({ answers: { fetchConversations: [conversation(PHONE)] } })
    chat.setActivePeer(PHONE)
    await settle()
    const before = service.calls.length
    vi.advanceTimersByTime(POLL_INTERVAL_MS)
    expect(service.calls.slice(before).map((c) => c.name)).toEqual(['fetchConversations'])
    socket.closeFromServer(4001)
    vi.advanceTimersByTime(POLL_INTERVAL_MS)
    expect(service.calls.slice(before + 1).map((c) => c.name)).toEqual(['fetchConversations', 'fetchMessages'])
    identity.loggedIn.value = false
    chat.restartChat()
    const afterSignOut = service.calls.length
    vi.advanceTimersByTime(POLL_INTERVAL_MS * 3)
    expect(service.calls.length).toBe(afterSignOut)
  })
})

describe('messages and conversations', () => {
  test('a stale fetch that ends after a sign-out changes nothing', async () => {
    const pending = deferred()
    const { chat, identity } = chatFixture({ answers: { fetchConversations: () => pending.promise } })
    chat.restartChat()
    identity.loggedIn.value = false
    identity.authToken.value = ''
    chat.restartChat()
    pending.resolve([conversation(PHONE)])
    await settle()
    expect(chat.conversations.value).toEqual([])
  })

  test.each([
    ['tab hidden: the conversation and the tab count it, a toast tells', false, PHONE, { unread: 3, tab: 1, badge: 3, toast: '小米手机：你好', reads: 0 }],
    ['tab shown, another conversation open: the conversation counts it', true, LAPTOP, { unread: 3, tab: 0, badge: 3, toast: '小米手机：你好', reads: 0 }],
    ['tab shown, its conversation open: read at once, no toast', true, PHONE, { unread: 0, tab: 0, badge: 0, toast: null, reads: 1 }],
  ])('a message arriving, %s', async (what, visible, open, expected) => {
    const list = [conversation(PHONE, { peerDeviceName: '小米手机', unreadCount: 2 }), conversation(LAPTOP)]
    const { chat, socket, service, toasts } = await started({ answers: { fetchConversations: list } })
    chat.setActivePeer(open)
    chat.setChatVisible(visible)
    await settle()
    const readsBefore = service.callsOf('markConversationRead').length
    socket.frame({ type: 'chat.message', message: message({ text: '你好' }) })
    await settle()
    const phone = chat.conversations.value.find((c) => c.peerDeviceId === PHONE)
    expect([phone.unreadCount, chat.tabUnreadCount.value, chat.tabBadgeCount.value])
      .toEqual([expected.unread, expected.tab, expected.badge])
    expect(toasts.items.find((t) => t[0].includes('你好'))?.[0] ?? null).toBe(expected.toast)
    expect(service.callsOf('markConversationRead').length - readsBefore).toBe(expected.reads)
  })

  test('showing the tab clears the tab count; the badge is the larger of the two counts', async () => {
    const { chat, socket } = await started({ answers: { fetchConversations: [conversation(PHONE, { unreadCount: 5 })] } })
    socket.frame({ type: 'chat.message', message: message() })
    expect([chat.tabUnreadCount.value, chat.unreadTotal.value, chat.tabBadgeCount.value]).toEqual([1, 6, 6])
    chat.setChatVisible(true)
    expect(chat.tabUnreadCount.value).toBe(0)
  })

  test('a message for a peer without a conversation fetches the list, and still counts for the hidden tab', async () => {
    const { chat, socket, service } = await started()
    const before = service.callsOf('fetchConversations').length
    socket.frame({ type: 'chat.message', message: message({ senderDeviceId: 'mobile:new' }) })
    await settle()
    expect(service.callsOf('fetchConversations').length).toBe(before + 1)
    expect(chat.tabUnreadCount.value).toBe(1)
  })

  test("the service's echo of this computer's own message is merged without unread count or toast", async () => {
    const { chat, socket, toasts } = await started({ answers: { fetchConversations: [conversation(PHONE)] } })
    const own = message({ senderDeviceId: OWN, receiverDeviceId: PHONE, text: '我发的' })
    socket.frame({ type: 'chat.message', message: own })
    socket.frame({ type: 'chat.message', message: own })
    expect(ids(chat.messagesByPeer.value.get(PHONE))).toEqual([own.id])
    expect([chat.unreadTotal.value, chat.tabUnreadCount.value, toasts.items.length]).toEqual([0, 0, 0])
    expect(chat.conversations.value[0].lastMessage.text).toBe('我发的')
  })

  test('read receipts mark only own unread messages; presence changes the conversation', async () => {
    const { chat, socket } = await started({ answers: { fetchConversations: [conversation(PHONE)] } })
    const mine = message({ senderDeviceId: OWN, receiverDeviceId: PHONE, sequence: 1 })
    const theirs = message({ sequence: 2 })
    socket.frame({ type: 'chat.message', message: mine })
    socket.frame({ type: 'chat.message', message: theirs })
    socket.frame({ type: 'chat.read', peerDeviceId: PHONE, readerDeviceId: PHONE, readAt: '2026-03-01T09:01:00Z' })
    socket.frame({ type: 'chat.presence', peerDeviceId: PHONE, peerOnline: false })
    expect(chat.messagesByPeer.value.get(PHONE).map((m) => m.readAt)).toEqual(['2026-03-01T09:01:00Z', ''])
    expect(chat.conversations.value[0].peerOnline).toBe(false)
  })
})

describe('deleting a conversation', () => {
  const deletionsOf = (storage) => JSON.parse(storage.getItem(`palomir-chat-deletions:${OWN}`))

  test('the mark hides the conversation until a newer message, and then only the newer messages show', async () => {
    const storage = fakeStorage()
    const old = message({ createdAt: '2026-03-01T08:00:00Z' })
    const answers = {
      fetchConversations: [conversation(PHONE, { lastMessage: old, lastMessageAt: old.createdAt }), conversation(LAPTOP)],
      fetchMessages: [old],
    }
    const { chat, service } = await started({ answers, storage })
    chat.setChatVisible(true)
    chat.setActivePeer(PHONE)
    await settle()
    expect(chat.removeConversation(PHONE)).toBe(true)
    expect(deletionsOf(storage)).toEqual({ [PHONE]: old.createdAt })
    expect(chat.activePeerId.value).toBe(LAPTOP)
    await settle()
    expect(service.callsOf('deleteConversation').map((args) => args[1])).toEqual([PHONE])

    await chat.refreshConversations()
    expect(chat.conversations.value.map((c) => c.peerDeviceId)).toEqual([LAPTOP])

    const newer = message({ createdAt: '2026-03-01T08:30:00Z' })
    service.answers.fetchConversations = [conversation(PHONE, { lastMessage: newer, lastMessageAt: newer.createdAt }), conversation(LAPTOP)]
    service.answers.fetchMessages = [old, newer]
    await chat.refreshConversations()
    await chat.loadMessages(PHONE)
    expect(chat.conversations.value.map((c) => c.peerDeviceId)).toEqual([PHONE, LAPTOP])
    expect(ids(chat.messagesByPeer.value.get(PHONE))).toEqual([newer.id])
  })

  test.each([
    ['unreadable marks read as none', '{not json'],
    ['a list reads as none', '[1,2]'],
  ])('%s', async (what, stored) => {
    const storage = fakeStorage({ [`palomir-chat-deletions:${OWN}`]: stored })
    const { chat } = await started({ answers: { fetchConversations: [conversation(PHONE)] }, storage })
    expect(chat.conversations.value.length).toBe(1)
  })

  test('a full storage still removes the conversation', async () => {
    const storage = { getItem: () => null, setItem: () => { throw new Error('QuotaExceededError') } }
    const { chat } = await started({ answers: { fetchConversations: [conversation(PHONE)] }, storage })
    expect(chat.removeConversation(PHONE)).toBe(true)
    expect(chat.conversations.value).toEqual([])
  })
})

describe('sending', () => {
  test('a text shows at once as sending, is replaced by the stored message and logged', async () => {
    const reply = deferred()
    const { chat, logs } = await started({ answers: { fetchConversations: [conversation(PHONE, { peerDeviceName: '小米' })], postTextMessage: () => reply.promise } })
    chat.setActivePeer(PHONE)
    chat.setDraft('  第一条消息  ')
    const sent = chat.sendText()
    expect(chat.activeMessages.value.map((m) => [m.id, m.localStatus, m.text])).toEqual([['local:uuid-1', 'sending', '第一条消息']])
    expect([chat.draftText.value, chat.sending.value]).toEqual(['', true])
    reply.resolve(message({ id: 'stored-1', senderDeviceId: OWN, receiverDeviceId: PHONE, text: '第一条消息', sequence: 9 }))
    await sent
    expect(chat.activeMessages.value.map((m) => [m.id, m.localStatus])).toEqual([['stored-1', undefined]])
    expect(logs.items).toEqual([['upload', '发送消息', '小米 · 第一条消息']])
    expect(chat.sending.value).toBe(false)
  })

  test("a read receipt that arrives before the send's reply is kept", async () => {
    const reply = deferred()
    const { chat, socket } = await started({ answers: { fetchConversations: [conversation(PHONE)], postTextMessage: () => reply.promise } })
    chat.setActivePeer(PHONE)
    chat.setDraft('在吗')
    const sent = chat.sendText()
    socket.frame({ type: 'chat.read', peerDeviceId: PHONE, readerDeviceId: PHONE, readAt: '2026-03-01T09:00:01Z' })
    reply.resolve(message({ id: 'stored-1', senderDeviceId: OWN, receiverDeviceId: PHONE, readAt: '' }))
    await sent
    expect(chat.activeMessages.value.map((m) => [m.id, m.readAt])).toEqual([['stored-1', '2026-03-01T09:00:01Z']])
  })

  test('a failed text stays as failed with an error toast; blanks only send nothing', async () => {
    const { chat, toasts, service } = await started({
      answers: { fetchConversations: [conversation(PHONE)], postTextMessage: () => Promise.reject(new Error('服务繁忙')) },
    })
    chat.setActivePeer(PHONE)
    chat.setDraft('   ')
    await chat.sendText()
    expect(service.callsOf('postTextMessage')).toEqual([])
    chat.setDraft('hello')
    await chat.sendText()
    expect(chat.activeMessages.value.map((m) => m.localStatus)).toEqual(['failed'])
    expect(toasts.items.at(-1)).toEqual(['服务繁忙', true])
  })

  test("a send that ends after a sign-out or account switch leaves the new account's lists and log alone", async () => {
    const reply = deferred()
    const { chat, identity, logs } = await started({ answers: { fetchConversations: [conversation(PHONE)], postTextMessage: () => reply.promise } })
    chat.setActivePeer(PHONE)
    chat.setDraft('旧账号的消息')
    const sent = chat.sendText()
    identity.deviceId.value = 'desktop:other-account'
    chat.restartChat()
    reply.resolve(message({ id: 'stored-old', senderDeviceId: OWN, receiverDeviceId: PHONE }))
    await sent
    expect(chat.messagesByPeer.value.size).toBe(0)
    expect(logs.items).toEqual([])
    expect(chat.sending.value).toBe(false)
  })

  test('the first failed file ends the batch: later files are not sent', async () => {
    const uploads = []
    const answers = {
      fetchConversations: [conversation(PHONE)],
      uploadChatAttachment: (connection, file, peer, onProgress) => {
        uploads.push(file.name)
        onProgress(50)
        return file.name === 'b.png' ? Promise.reject(new Error('附件上传失败：413')) : Promise.resolve({ id: `att-${file.name}` })
      },
      postAttachmentMessage: (connection, peer, type, attachmentId) =>
        message({ id: `stored-${attachmentId}`, type, senderDeviceId: OWN, receiverDeviceId: PHONE, sequence: uploads.length }),
    }
    const { chat, toasts, logs } = await started({ answers })
    chat.setActivePeer(PHONE)
    const files = ['a.png', 'b.png', 'c.png'].map((name) => ({ name, size: 3, type: 'image/png' }))
    await chat.sendFiles(files)
    expect(uploads).toEqual(['a.png', 'b.png'])
    expect(chat.activeMessages.value.map((m) => [m.type, m.localStatus ?? 'stored'])).toEqual([['image', 'stored'], ['image', 'failed']])
    expect(toasts.items.at(-1)).toEqual(['附件上传失败：413', true])
    expect(logs.items.map((l) => l[2])).toEqual(['name of mobile:phone · a.png'])
    expect([chat.uploading.value, chat.uploadPercent.value]).toEqual([false, 0])
  })

  test('files chosen while an upload runs wait their turn and go to the conversation they were chosen in', async () => {
    const first = deferred()
    const order = []
    const answers = {
      fetchConversations: [conversation(PHONE), conversation(LAPTOP)],
      uploadChatAttachment: (connection, file, peer) => {
        order.push(`${file.name}→${peer}`)
        return file.name === 'one.txt' ? first.promise : { id: 'att-2' }
      },
      postAttachmentMessage: (connection, peer, type, attachmentId) => message({ id: `s-${attachmentId}`, senderDeviceId: OWN, receiverDeviceId: peer }),
    }
    const { chat, toasts } = await started({ answers })
    chat.setActivePeer(PHONE)
    const one = chat.sendFiles([{ name: 'one.txt', size: 1, type: 'text/plain' }])
    await settle()
    chat.setActivePeer(LAPTOP)
    const two = chat.sendFiles([{ name: 'two.txt', size: 1, type: '' }])
    await settle()
    expect(order).toEqual([`one.txt→${PHONE}`])
    first.resolve({ id: 'att-1' })
    await Promise.all([one, two])
    expect(order).toEqual([`one.txt→${PHONE}`, `two.txt→${LAPTOP}`])
    expect(toasts.items.filter((t) => String(t).startsWith('已发送'))).toEqual(['已发送 1 个文件', '已发送 1 个文件'])
  })

  test('local paths go through the native upload; a folder stops the batch with its error after the earlier files', async () => {
    const invokeAnswers = {
      describe_local_path: ({ path }) => {
        if (path === '/home/u/album') throw '请选择文件，而不是文件夹。'
        return { name: path.split('/').at(-1), size: 10, contentType: 'application/pdf', modifiedAt: '1' }
      },
      upload_local_chat_file: ({ path }) => ({ id: `att:${path}` }),
    }
    const answers = {
      fetchConversations: [conversation(PHONE)],
      postAttachmentMessage: (connection, peer, type, attachmentId) => message({ id: attachmentId, type, senderDeviceId: OWN, receiverDeviceId: peer }),
    }
    const { chat, invoke, toasts } = await started({ answers, invokeAnswers })
    chat.setActivePeer(PHONE)
    await chat.sendLocalPaths([' /home/u/报告.pdf ', '/home/u/报告.pdf', '', '/home/u/album', '/home/u/later.pdf'])
    const upload = invoke.callsOf('upload_local_chat_file')
    expect(upload).toEqual([{
      path: '/home/u/报告.pdf',
      uploadUrl: `https://cloud.test/api/palomir/chat/attachments?fileName=${encodeURIComponent('报告.pdf')}&contentType=application%2Fpdf&peerDeviceId=mobile%3Aphone&clientId=desktop%3Aown`,
      authorization: 'Bearer token-1',
      clientId: OWN,
    }])
    expect(invoke.callsOf('describe_local_path').map((a) => a.path)).toEqual(['/home/u/报告.pdf', '/home/u/album'])
    expect(chat.activeMessages.value.map((m) => m.id)).toEqual(['att:/home/u/报告.pdf'])
    expect(toasts.items.at(-1)).toEqual(['请选择文件，而不是文件夹。', true])
  })

  test.each([
    ['text', (chat) => chat.sendText(), '请先登录账号再发送消息。'],
    ['files', (chat) => chat.sendFiles([{ name: 'a', size: 1, type: '' }]), '请先登录账号再发送文件。'],
  ])('sending %s without a sign-in asks to sign in', async (what, send, text) => {
    const { chat, identity, toasts } = chatFixture()
    chat.setActivePeer(PHONE)
    chat.setDraft('x')
    identity.authToken.value = ''
    await send(chat)
    expect(toasts.items).toEqual([[text, true]])
  })
})
