import { describe, expect, test } from 'vitest'
import { PEER, ROOT, setupRemote } from './remoteTestSetup.js'
import { TOAST_INFO } from '../store/toast.js'
import { settle } from '../testing/fakeNative.js'

const PEER_PATH = `/api/palomir/devices/${encodeURIComponent(PEER.id)}`
const LAN_TICKET = `GET ${PEER_PATH}/lan-upload-ticket`
const RELAY_TICKET = `POST ${PEER_PATH}/upload-stream-ticket`
const COMPLETE = 'POST /api/palomir/transfer-reservations/complete'
const RELEASE = 'POST /api/palomir/transfer-reservations/release'
const INFO = { name: 'clip.mp4', size: 4096, contentType: 'video/mp4', modifiedAt: '1700000000' }
const RELAY_URL = 'https://relay.test/up?id=9&token=relay-secret'

// The native send answers by address: a text is a failure with that text.
function sendCommand(outcomes) {
  return ({ uploadUrl }) => {
    const outcome = uploadUrl.startsWith('https://relay') ? outcomes.relay : outcomes.lan
    return typeof outcome === 'string' ? Promise.reject(outcome) : outcome
  }
}

async function upload(row) {
  const setup = setupRemote({
    answers: {
      [LAN_TICKET]: row.lanTicket,
      [RELAY_TICKET]: row.relayTicket ?? { uploadUrl: RELAY_URL, offset: 1024, transferId: 'relay-t' },
      [COMPLETE]: row.complete ?? null,
      [RELEASE]: null,
    },
    commands: {
      describe_local_path: row.describe ?? INFO,
      upload_local_file_to_url: sendCommand({ lan: row.lan ?? 4096, relay: row.relay ?? 4096 }),
    },
  })
  await setup.browsePeer()
  setup.remote.browsing.remoteCurrentPath.value = 'videos'
  await setup.remote.uploads.uploadToRemoteCurrentFolder('  /home/u/clip.mp4 ')
  return setup
}

describe('uploadToRemoteCurrentFolder', () => {
  const lanTicket = { directUrl: 'http://192.168.1.30:40123/lan-transfer/lan-secret', url: 'http://other/x', offset: 512, transferId: 'lan-t', reservationId: 'r1' }
  test.each([
    { what: 'a LAN ticket: directUrl before url, from its offset, completed', lanTicket, expect: { sends: [['http://192.168.1.30:40123/lan-transfer/lan-secret', 512]], completed: ['desktop-upload:lan-t'], mode: 'lan' } },
    { what: 'a LAN ticket with url only', lanTicket: { url: 'http://192.168.1.30:1/lan-transfer/u', transferId: 'lan-t', reservationId: 'r1' }, expect: { sends: [['http://192.168.1.30:1/lan-transfer/u', 0]], completed: ['desktop-upload:lan-t'], mode: 'lan' } },
    { what: 'no LAN ticket: the relay ticket', lanTicket: new Error('请求失败：404'), expect: { sends: [[RELAY_URL, 1024]], relayTransferId: '', mode: 'relay' } },
    { what: 'a LAN failure: released, the relay with the same transferId', lanTicket, lan: '文件发送失败：连接被重置', expect: { sends: [[lanTicket.directUrl, 512], [RELAY_URL, 1024]], released: true, relayTransferId: 'lan-t', mode: 'relay' } },
    { what: 'a stop during the LAN send: released, no relay', lanTicket, lan: '传输操作已取消。', expect: { sends: [[lanTicket.directUrl, 512]], released: true, toast: ['已取消传送文件', TOAST_INFO], log: ['upload', '已取消传送文件', 'clip.mp4'] } },
    { what: 'a failed relay send is not retried', lanTicket: null, relay: '文件发送失败：HTTP 500', expect: { sends: [[RELAY_URL, 1024]], relayTransferId: '', toast: ['文件发送失败：HTTP 500', true], log: ['error', '传送文件失败', 'clip.mp4 · 文件发送失败：HTTP 500'] } },
    { what: 'a relay ticket without an address', lanTicket: null, relayTicket: { offset: 0 }, expect: { sends: [], relayTransferId: '', toast: ['服务端没有返回上传地址，请确认服务端已更新到支持流式上传的版本。', true] } },
    { what: 'a completion report that fails does not fail the upload', lanTicket, complete: new Error('请求失败：500'), expect: { sends: [[lanTicket.directUrl, 512]], completed: ['desktop-upload:lan-t'], mode: 'lan' } },
  ])('$what', async (row) => {
    const { cloudRequest, invoke, createChannel, toasts, logs, consoleLines, timers, cancelCleared, remote } = await upload(row)
    const sends = invoke.callsOf('upload_local_file_to_url')
    expect(sends.map((c) => [c.uploadUrl, c.offset])).toEqual(row.expect.sends)
    expect(sends.every((c) => c.path === '/home/u/clip.mp4' && c.contentType === 'video/mp4')).toBe(true)
    expect(cloudRequest.callsTo('POST', '/api/palomir/transfer-reservations/complete').map((c) => c.body.eventId))
      .toEqual(row.expect.completed ?? [])
    expect(cloudRequest.callsTo('POST', '/api/palomir/transfer-reservations/release').map((c) => c.body))
      .toEqual(row.expect.released ? [{ reservationId: 'r1' }] : [])
    const relayTickets = cloudRequest.callsTo('POST', `${PEER_PATH}/upload-stream-ticket`)
    if ('relayTransferId' in row.expect) {
      expect(relayTickets.map((c) => c.body)).toEqual([{
        rootId: ROOT.id, path: 'videos', fileName: 'clip.mp4', contentType: 'video/mp4', fileSize: 4096,
        sourceModifiedAt: '1700000000', transferId: row.expect.relayTransferId,
      }])
    } else expect(relayTickets).toEqual([])
    if (row.expect.mode) {
      expect(toasts.items.at(-1)).toBe('已上传「clip.mp4」')
      expect(logs.items.filter((l) => l[0] !== 'browse')).toEqual([['upload', '传送到远程电脑', '家里电脑 · clip.mp4 · 4 KB']])
      expect(consoleLines.find((l) => l[1] === 'upload.done')[2]).toEqual({ mode: row.expect.mode, name: 'clip.mp4', bytes: 4096 })
      expect(timers.map((t) => t.ms)).toEqual(row.expect.mode === 'relay' ? [2500] : [])
    } else {
      expect(toasts.items.at(-1)).toEqual(row.expect.toast)
      if (row.expect.log) expect(logs.items.at(-1)).toEqual(row.expect.log)
    }
    expect(JSON.stringify(consoleLines)).not.toMatch(/lan-secret|relay-secret/)
    expect([remote.save.remoteSaving.value, remote.save.uploading.value]).toEqual([false, false])
    expect(createChannel.openCount()).toBe(0)
    expect(cancelCleared.items).toHaveLength(1)
  })

  test('the LAN ticket query carries the size as text, so an empty file sends "0"', async () => {
    const { cloudRequest, logs } = await upload({ lanTicket: null, describe: { ...INFO, size: 0, modifiedAt: undefined }, relay: 0 })
    expect(cloudRequest.callsTo('GET', `${PEER_PATH}/lan-upload-ticket`)[0].query).toEqual({
      rootId: ROOT.id, path: 'videos', fileName: 'clip.mp4', contentType: 'video/mp4', fileSize: '0', clientType: 'desktop',
    })
    expect(cloudRequest.callsTo('POST', `${PEER_PATH}/upload-stream-ticket`)[0].body).toMatchObject({ fileSize: 0, sourceModifiedAt: '' })
    expect(logs.items.filter((l) => l[0] !== 'browse')).toEqual([['upload', '传送到远程电脑', '家里电脑 · clip.mp4 · 0 B']])
  })

  test('the overlay shows the upload, not the last save, and moves with the records of its one channel', async () => {
    const shown = []
    const setup = setupRemote({
      answers: {
        [LAN_TICKET]: { url: 'http://192.168.1.30:1/lan-transfer/u', offset: 512, reservationId: 'r1' },
        [RELAY_TICKET]: { uploadUrl: RELAY_URL, offset: 1024 },
        [RELEASE]: null,
      },
      commands: {
        describe_local_path: INFO,
        // Each send reports its offset, then three quarters; the LAN send is then cut.
        upload_local_file_to_url: ({ uploadUrl, offset, onProgress }) => {
          const { save } = setup.remote
          const now = () => [save.uploading.value, save.fileName.value, save.savedBytes.value, save.totalBytes.value, save.percent.value]
          shown.push(now())
          setup.createChannel.send(onProgress, { savedBytes: offset, totalBytes: 4096, percent: (offset * 100) / 4096 })
          shown.push(now())
          setup.createChannel.send(onProgress, { savedBytes: 3072, totalBytes: 4096, percent: 75 })
          shown.push(now())
          return uploadUrl.startsWith('https://relay') ? 4096 : Promise.reject('文件发送失败：连接被重置')
        },
      },
    })
    await setup.browsePeer()
    // What an earlier save left in the overlay.
    const { save } = setup.remote
    save.fileName.value = 'old-save.zip'
    save.savedBytes.value = 900
    save.totalBytes.value = 1000
    save.percent.value = 90
    await setup.remote.uploads.uploadToRemoteCurrentFolder('/home/u/clip.mp4')
    expect(shown).toEqual([
      [true, 'clip.mp4', 0, 4096, 0],
      [true, 'clip.mp4', 512, 4096, 12.5],
      [true, 'clip.mp4', 3072, 4096, 75],
      // The relay send goes on in the same overlay from the relay's offset.
      [true, 'clip.mp4', 3072, 4096, 75],
      [true, 'clip.mp4', 1024, 4096, 25],
      [true, 'clip.mp4', 3072, 4096, 75],
    ])
    const channels = setup.invoke.callsOf('upload_local_file_to_url').map((c) => c.onProgress)
    expect(channels).toEqual([expect.stringMatching(/^__CHANNEL__:/), channels[0]])
    expect(setup.createChannel.openCount()).toBe(0)
    expect(save.uploading.value).toBe(false)
  })

  // The toast tells a cause of the system in the user's words; the log keeps the native text.
  test.each([
    ['a folder', '暂时只支持上传文件。', '暂时只支持上传文件。', ['error', '传送文件失败', 'clip.mp4 · 暂时只支持上传文件。']],
    ['gone', '读取本地文件失败：No such file or directory (os error 2)', '文件「clip.mp4」已不存在，可能已被移动或删除，请重新选择。',
      ['error', '传送文件失败', 'clip.mp4 · 读取本地文件失败：No such file or directory (os error 2)']],
    ['not readable', '读取本地文件失败：Permission denied (os error 13)', '没有权限读取文件「clip.mp4」，请检查它的权限或选择其它文件。',
      ['error', '传送文件失败', 'clip.mp4 · 读取本地文件失败：Permission denied (os error 13)']],
  ])('a path that is %s fails with a toast saying so', async (_what, failure, toast, logEntry) => {
    const { logs, toasts, invoke } = await upload({ describe: () => Promise.reject(failure) })
    expect(toasts.items.at(-1)).toEqual([toast, true])
    expect(logs.items.at(-1)).toEqual(logEntry)
    expect(invoke.callsOf('upload_local_file_to_url')).toEqual([])
  })

  test.each([
    ['cancelled', null, ['已取消选择文件', TOAST_INFO]],
    ['failing', new Error('超时'), ['打开文件选择框失败：超时', true]],
  ])('a file dialog %s sends nothing', async (_what, answer, toast) => {
    const setup = setupRemote({ dialogs: [answer] })
    await setup.browsePeer()
    await setup.remote.uploads.uploadToRemoteCurrentFolder()
    expect(setup.dialogCalls).toEqual([['open', { multiple: false, title: '选择要上传到远程电脑的文件' }]])
    expect(setup.toasts.items).toEqual([['请选择要上传的文件', TOAST_INFO], toast])
    expect(setup.remote.save.remoteSaving.value).toBe(false)
  })
})

// The stop comes while a ticket waits, as the overlay's stop button gives it: the upload ends at
// once and sends nothing; a LAN ticket that still comes has its reservation released.
describe('a stop while an upload waits for its ticket', () => {
  const lanTicket = { directUrl: 'http://192.168.1.30:40123/lan-transfer/lan-secret', offset: 0, transferId: 'lan-t', reservationId: 'r1' }
  test.each([
    { what: 'the LAN ticket', hold: LAN_TICKET, lanTicket, released: ['r1'] },
    { what: 'the relay ticket, there being no LAN ticket', hold: RELAY_TICKET, lanTicket: null, released: [] },
  ])('$what', async (row) => {
    let answer
    const held = new Promise((resolve) => (answer = resolve))
    const relayTicket = { uploadUrl: RELAY_URL, offset: 0, transferId: 'relay-t' }
    const setup = setupRemote({
      answers: {
        [LAN_TICKET]: row.hold === LAN_TICKET ? () => held.then(() => row.lanTicket) : row.lanTicket,
        [RELAY_TICKET]: row.hold === RELAY_TICKET ? () => held.then(() => relayTicket) : relayTicket,
        [RELEASE]: null,
      },
      commands: { describe_local_path: INFO, upload_local_file_to_url: 4096 },
    })
    const { remote, cloudRequest, invoke, toasts, logs } = setup
    await setup.browsePeer()
    let ended = false
    const uploading = remote.uploads.uploadToRemoteCurrentFolder('/home/u/clip.mp4').then(() => (ended = true))
    await expect.poll(() => cloudRequest.callsTo(...row.hold.split(' ')).length).toBe(1)

    expect(remote.save.stopRemoteTransfer(remote.save.transferRun.value)).toBe('transfer-1')
    await settle()
    expect(ended, 'the upload still waited for its ticket after the stop').toBe(true)
    await uploading
    answer()
    await settle()
    expect(invoke.callsOf('upload_local_file_to_url')).toEqual([])
    expect(cloudRequest.callsTo('POST', '/api/palomir/transfer-reservations/release').map((c) => c.body.reservationId))
      .toEqual(row.released)
    expect(toasts.items.at(-1)).toEqual(['已取消传送文件', TOAST_INFO])
    expect(logs.items.at(-1)).toEqual(['upload', '已取消传送文件', 'clip.mp4'])
    expect(remote.save.remoteSaving.value).toBe(false)
  })

  test('the send is named, so that the native side stops it by its name', async () => {
    const { invoke } = await upload({ lanTicket: null })
    expect(invoke.callsOf('upload_local_file_to_url').map((c) => c.transfer)).toEqual(['transfer-1'])
  })
})

describe('uploadDroppedFilesToRemoteCurrentFolder', () => {
  test('repeats and blanks are dropped, each path goes once in order', async () => {
    const setup = setupRemote({
      answers: { [LAN_TICKET]: null, [RELAY_TICKET]: { uploadUrl: RELAY_URL } },
      commands: { describe_local_path: ({ path }) => ({ ...INFO, name: path.slice(1) }), upload_local_file_to_url: 1 },
    })
    await setup.browsePeer()
    await setup.remote.uploads.uploadDroppedFilesToRemoteCurrentFolder(['/a', ' /b ', '', '/a'])
    expect(setup.invoke.callsOf('upload_local_file_to_url').map((c) => c.path)).toEqual(['/a', '/b'])
  })

  test('nothing starts while a save or upload runs', async () => {
    const setup = setupRemote()
    await setup.browsePeer()
    setup.remote.save.beginUpload('/x')
    await setup.remote.uploads.uploadDroppedFilesToRemoteCurrentFolder(['/a'])
    expect(setup.invoke.calls).toEqual([])
  })
})
