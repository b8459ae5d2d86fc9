// Fakes for the chat's unit tests: a chat socket the test drives, a chat service whose calls
// the test answers, and a client wired to them and to a local storage.
import { ref } from 'vue'
import { deferred, fakeInvoke, recorder } from '../testing/fakeNative.js'
import { fakeStorage } from '../testing/fakeStorage.js'
import { createChatClient } from './chatClient.js'

export const OWN = 'desktop:own'
export const PHONE = 'mobile:phone'
export const LAPTOP = 'desktop:laptop'

// Every socket made is kept in `FakeSocket.made`; the test opens, closes and feeds it.
export function fakeSocketClass() {
  class FakeSocket {
    static made = []
    constructor(url) {
      this.url = url
      this.readyState = 0
      this.sent = []
      this.closed = false
      FakeSocket.made.push(this)
    }
    send(data) {
      this.sent.push(data)
    }
    close() {
      this.closed = true
      this.readyState = 3
    }
    open() {
      this.readyState = 1
      this.onopen?.()
    }
    frame(value) {
      this.onmessage?.({ data: typeof value === 'string' ? value : JSON.stringify(value) })
    }
    closeFromServer(code) {
      this.readyState = 3
      this.onclose?.({ code })
    }
    fail() {
      this.onerror?.({})
    }
  }
  FakeSocket.last = () => FakeSocket.made.at(-1)
  return FakeSocket
}

// Each call of the service is recorded; its answer is `answers[name]` (a value, a function of
// the arguments, or a deferred's promise the test settles), else undefined.
export function fakeService(answers = {}) {
  const calls = []
  const service = {}
  for (const name of [
    'fetchConversations', 'deleteConversation', 'fetchMessages', 'postTextMessage', 'postAttachmentMessage',
    'markConversationRead', 'uploadChatAttachment',
  ]) {
    service[name] = async (...args) => {
      calls.push({ name, args })
      const answer = answers[name]
      return typeof answer === 'function' ? answer(...args) : answer
    }
  }
  service.calls = calls
  service.callsOf = (name) => calls.filter((c) => c.name === name).map((c) => c.args)
  service.answers = answers
  return service
}

export function conversation(peerDeviceId, fields = {}) {
  return {
    peerDeviceId, peerDeviceName: `name of ${peerDeviceId}`, peerDeviceType: 'mobile', peerOnline: true,
    peerLastSeenAt: '', lastMessage: null, lastMessageAt: '', unreadCount: 0, ...fields,
  }
}

let nextMessage = 1
export function message(fields = {}) {
  return {
    id: `m${nextMessage++}`, conversationKey: `${OWN}|${PHONE}`, sequence: 0, senderDeviceId: PHONE, senderDeviceName: '小米',
    senderDeviceType: 'mobile', receiverDeviceId: OWN, receiverDeviceName: '书房电脑', receiverDeviceType: 'desktop',
    type: 'text', text: 'hi', attachment: null, createdAt: '2026-03-01T08:00:00.000Z', readAt: '', ...fields,
  }
}

// A signed-in client over the fakes; `identity` holds the refs the store would hand over.
export function chatFixture({ answers = {}, invokeAnswers = {}, storage = fakeStorage(), roots = [] } = {}) {
  const identity = {
    authToken: ref('token-1'),
    userId: ref('7'),
    deviceId: ref(OWN),
    installationId: ref('install:1'),
    deviceName: ref('书房电脑'),
    loggedIn: ref(true),
    roots: ref(roots),
  }
  const WebSocket = fakeSocketClass()
  const service = fakeService({ fetchConversations: [], fetchMessages: [], ...answers })
  const invoke = fakeInvoke(invokeAnswers)
  const toasts = recorder()
  const logs = recorder()
  const refreshed = recorder()
  let uuid = 0
  const chat = createChatClient({
    apiBase: 'https://cloud.test/',
    socketBase: 'wss://cloud.test/',
    ...identity,
    refreshRootDirectory: refreshed,
    showToast: toasts,
    appendLog: logs,
    invoke,
    service,
    WebSocket,
    clientPlatform: 'Linux x86_64',
    storage,
    randomUuid: () => `uuid-${++uuid}`,
    windowSize: () => ({ width: 1000, height: 700 }),
  })
  return { chat, identity, WebSocket, service, invoke, toasts, logs, refreshed, storage }
}

export { deferred }
