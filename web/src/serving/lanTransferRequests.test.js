import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createLanTransferHandlers, lanDisplayName } from './lanTransferRequests.js'
import { createServingOverlay } from './servingOverlay.js'
import { fail, fakeChannels, fakeInvoke, recorder } from '../testing/fakeNative.js'

const TOKEN = 'abcdef0123456789-token'
const READY = { endpoint: `http://192.168.1.20:40123/lan-transfer/${TOKEN}`, expiresAt: 1_800_000_600, offset: 0 }

function setup(register = READY) {
  const invoke = fakeInvoke({ register_lan_transfer_token: register })
  const createChannel = fakeChannels()
  const sent = recorder()
  const log = recorder()
  const overlay = createServingOverlay()
  const handlers = createLanTransferHandlers({
    invoke,
    createChannel,
    appendLog: log,
    rootPathLabel: (rootId, path) => `${rootId}-label / ${path || '根目录'}`,
    overlay,
  })
  const socket = { sendDesktopMessage: sent }
  const handle = (message) => handlers[message.type](message, socket)
  return { invoke, createChannel, sent: sent.items, log: log.items, overlay, handle }
}

function request(fields) {
  return { type: 'lan.transfer.request', requestId: 'req-1', token: TOKEN, rootId: 'R', ...fields }
}

describe('LAN transfer requests', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it.each([
    ['a download with a size', { direction: 'download', path: 'a\\b.mp4', fileName: 'b.mp4', transferId: 't1', totalSize: 500 }, true, ['download', '开启局域网直传', 'R-label / a\\b.mp4']],
    ['a download of size 0', { direction: 'download', path: 'x.txt', transferId: 't1', totalSize: 0 }, false, ['download', '开启局域网直传', 'R-label / x.txt']],
    ['a download without a size', { direction: 'download', path: 'x.txt', transferId: 't1' }, false, ['download', '开启局域网直传', 'R-label / x.txt']],
    ['a download without a transferId', { direction: 'download', path: 'x.txt', totalSize: 9 }, false, ['download', '开启局域网直传', 'R-label / x.txt']],
    ['an upload', { direction: 'upload', fileName: 'up.bin', transferId: 't1', totalSize: 500 }, false, ['upload', '开启局域网直传', 'R-label / 根目录']],
    ['a probe', { direction: 'probe', path: 'x.txt', transferId: 't1', totalSize: 500 }, false, null],
  ])('%s registers and answers ready', async (_, fields, overlayShown, logEntry) => {
    const { invoke, createChannel, sent, log, overlay, handle } = setup()
    await handle(request(fields))
    expect(invoke.callsOf('register_lan_transfer_token')[0]).toEqual({
      registration: {
        token: TOKEN,
        direction: fields.direction,
        rootId: 'R',
        relativePath: fields.path ?? '',
        fileName: fields.fileName ?? '',
        transferId: fields.transferId ?? '',
        totalSize: fields.totalSize ?? 0,
      },
      onProgress: expect.stringMatching(/^__CHANNEL__:\d+$/),
    })
    expect(sent).toEqual([{ type: 'lan.transfer.ready', requestId: 'req-1', ...READY }])
    expect(log).toEqual(logEntry ? [logEntry] : [])
    expect(overlay.visible.value).toBe(overlayShown)
    // Only the channel of a followed download stays open, until its watch ends.
    expect(createChannel.openCount()).toBe(overlayShown ? 1 : 0)
  })

  it('follows a download in the overlay and closes after lan.transfer.finished', async () => {
    const { invoke, createChannel, handle, overlay } = setup({ ...READY, offset: undefined })
    await handle(request({ direction: 'download', path: 'v\\clip.mov', transferId: 't9', totalSize: 4096 }))
    expect(overlay.fileName.value).toBe('clip.mov')
    const channel = invoke.callsOf('register_lan_transfer_token')[0].onProgress
    createChannel.send(channel, { savedBytes: 1024, totalBytes: 4096, percent: 25 })
    expect(overlay.percent.value).toBe(25)
    handle({ type: 'lan.transfer.finished', transferId: 't9' })
    expect(overlay.visible.value).toBe(false)
    expect(createChannel.openCount()).toBe(0)
  })

  it('drops the records of a transfer it does not follow', async () => {
    const { invoke, createChannel, handle, overlay } = setup()
    overlay.openServingOverlay('t1', 'relay.bin', 100)
    await handle(request({ direction: 'upload', fileName: 'x', transferId: 't1', totalSize: 100 }))
    createChannel.send(invoke.callsOf('register_lan_transfer_token')[0].onProgress, { savedBytes: 50, totalBytes: 100, percent: 50 })
    expect(overlay.percent.value).toBe(0)
  })

  it('answers ready with offset 0 when the result has none', async () => {
    const { sent, handle } = setup({ endpoint: 'http://h:1/lan-transfer/x', expiresAt: 5 })
    await handle(request({ direction: 'upload', fileName: 'x' }))
    expect(sent[0]).toEqual({ type: 'lan.transfer.ready', requestId: 'req-1', endpoint: 'http://h:1/lan-transfer/x', expiresAt: 5, offset: 0 })
  })

  it.each([
    ['download', { direction: 'download', path: 'a.bin', transferId: 't1', totalSize: 10 }],
    ['probe', { direction: 'probe', path: 'a.bin', transferId: 't1', totalSize: 10 }],
  ])('a failed %s registration closes its overlay, logs and answers device.error', async (_, fields) => {
    const { sent, log, handle, overlay, createChannel } = setup(fail('局域网下载目标必须是文件。'))
    await handle(request(fields))
    expect(overlay.visible.value).toBe(false)
    expect(overlay.isWatchedLanDownload('t1')).toBe(false)
    expect(log).toEqual([['error', '局域网直传失败', '局域网下载目标必须是文件。']])
    expect(sent).toEqual([{ type: 'device.error', requestId: 'req-1', message: '局域网下载目标必须是文件。' }])
    expect(createChannel.openCount()).toBe(0)
  })

  it('a second request for a watched download neither reopens nor restarts its watch', async () => {
    const { invoke, createChannel, handle, overlay } = setup()
    const fields = { direction: 'download', fileName: 'a.bin', transferId: 't1', totalSize: 10 }
    await handle(request(fields))
    overlay.updateServingOverlay('t1', { savedBytes: 4, totalBytes: 10, percent: 40 })
    vi.advanceTimersByTime(500_000)
    await handle(request(fields))
    expect(overlay.percent.value).toBe(40)
    // The second registration's records follow the same overlay.
    createChannel.send(invoke.callsOf('register_lan_transfer_token')[1].onProgress, { savedBytes: 6, totalBytes: 10, percent: 60 })
    expect(overlay.percent.value).toBe(60)
    vi.advanceTimersByTime(100_000)
    expect(overlay.visible.value).toBe(false)
    expect(createChannel.openCount()).toBe(0)
  })

  it.each([
    ['b.mp4', 'a\\x.mp4', 'b.mp4'],
    ['', 'a\\x.mp4', 'x.mp4'],
    ['', 'a/y.mp4/', 'y.mp4'],
    ['', '\\', '共享文件'],
    [undefined, undefined, '共享文件'],
  ])('display name of (%j, %j) is %j', (fileName, path, expected) => {
    expect(lanDisplayName(fileName, path)).toBe(expected)
  })
})
