import { describe, expect, it } from 'vitest'
import { ref } from 'vue'
import { createVisitorFileHandlers } from './visitorFileRequests.js'
import { createServingOverlay } from './servingOverlay.js'
import { deferred, fail, fakeChannels, fakeInvoke, recorder, settle } from '../testing/fakeNative.js'

const ROOT = { id: '/srv/photos', name: '相册', path: '/srv/photos' }
const ENTRY = { id: 'a\\new.jpg', name: 'new.jpg', kind: 'image', size: 7, modified_at: '1700000000', relative_path: 'a\\new.jpg' }
const WIRE_ENTRY = { id: 'a\\new.jpg', relativePath: 'a\\new.jpg', name: 'new.jpg', kind: 'image', size: 7, modifiedAt: '1700000000' }
const RECORD = { ...ENTRY, content_type: 'image/jpeg' }
const WIRE_RECORD = { ...WIRE_ENTRY, contentType: 'image/jpeg' }

function setup(answers = {}, { activeRoot = ROOT.id } = {}) {
  const invoke = fakeInvoke(answers)
  const createChannel = fakeChannels()
  const sent = recorder()
  const log = recorder()
  const listed = recorder()
  const overlay = createServingOverlay()
  const roots = [ROOT]
  const serving = createVisitorFileHandlers({
    invoke,
    createChannel,
    appendLog: log,
    rootPathLabel: (rootId, path) => `${roots.find((r) => r.id === rootId)?.name ?? '授权目录'} / ${path || '根目录'}`,
    activeRootId: ref(activeRoot),
    currentPath: ref('a'),
    listDirectory: listed,
    overlay,
  })
  return { invoke, createChannel, socket: { sendDesktopMessage: sent }, sent: sent.items, log: log.items, listed: listed.items, overlay, ...serving }
}

async function handle(serving, message) {
  await serving.handlers[message.type](message, serving.socket)
  await settle()
}

describe('visitor file requests answered from a native command', () => {
  // request, command answers, expected command call, expected replies, expected log entries
  const cases = [
    [
      'roots are listed as RemoteRoot in order',
      { type: 'fs.roots.request', requestId: 'q' },
      { list_authorized_roots: [ROOT, { id: '/b', name: 'b', path: '/b' }] },
      ['list_authorized_roots', undefined],
      [{ type: 'fs.roots.response', requestId: 'q', roots: [{ id: ROOT.id, name: '相册', pathHint: ROOT.path }, { id: '/b', name: 'b', pathHint: '/b' }] }],
      [],
    ],
    [
      'a failed roots listing is answered with device.error',
      { type: 'fs.roots.request', requestId: 'q' },
      { list_authorized_roots: fail('授权目录状态被占用。') },
      ['list_authorized_roots', undefined],
      [{ type: 'device.error', requestId: 'q', message: '授权目录状态被占用。' }],
      [],
    ],
    [
      'a listing without a path lists the folder itself',
      { type: 'fs.list.request', requestId: 'q', rootId: ROOT.id },
      { list_directory: [ENTRY] },
      ['list_directory', { rootId: ROOT.id, relativePath: '' }],
      [{ type: 'fs.list.response', requestId: 'q', entries: [WIRE_ENTRY] }],
      [['browse', '远程浏览目录', '相册 / 根目录']],
    ],
    [
      'an entry without a modification time goes out with null',
      { type: 'fs.list.request', requestId: 'q', rootId: ROOT.id, path: 'a' },
      { list_directory: [{ ...ENTRY, modified_at: null }] },
      ['list_directory', { rootId: ROOT.id, relativePath: 'a' }],
      [{ type: 'fs.list.response', requestId: 'q', entries: [{ ...WIRE_ENTRY, modifiedAt: null }] }],
      [['browse', '远程浏览目录', '相册 / a']],
    ],
    [
      'a failed listing of an unknown folder',
      { type: 'fs.list.request', requestId: 'q', rootId: '/gone', path: 'a' },
      { list_directory: fail('目录未授权。') },
      ['list_directory', { rootId: '/gone', relativePath: 'a' }],
      [{ type: 'device.error', requestId: 'q', message: '目录未授权。' }],
      [['error', '浏览失败', '授权目录 / a · 目录未授权。']],
    ],
    [
      'a preview is sent straight to the relay URL',
      { type: 'fs.file.request', requestId: 'q', rootId: ROOT.id, path: 'a\\new.jpg', uploadUrl: 'https://relay/u', intent: 'preview' },
      { upload_file_to_url: RECORD },
      ['upload_file_to_url', { rootId: ROOT.id, relativePath: 'a\\new.jpg', uploadUrl: 'https://relay/u', onProgress: expect.stringMatching(/^__CHANNEL__:/) }],
      [{ type: 'fs.file-upload.response', requestId: 'q', file: WIRE_RECORD }],
      [['preview', '远程预览文件', '相册 / a\\new.jpg']],
    ],
    [
      'a failed download',
      { type: 'fs.file.request', requestId: 'q', rootId: ROOT.id, path: 'x', uploadUrl: 'https://relay/u', intent: 'download' },
      { upload_file_to_url: fail('传输操作已取消。') },
      ['upload_file_to_url', expect.objectContaining({ relativePath: 'x' })],
      [{ type: 'device.error', requestId: 'q', message: '传输操作已取消。' }],
      [['error', '下载失败', '相册 / x · 传输操作已取消。']],
    ],
    [
      'an upload with both a URL and inline data fetches the URL',
      { type: 'fs.upload.request', requestId: 'q', rootId: ROOT.id, path: 'a', fileName: 'new.jpg', downloadUrl: 'https://relay/d', dataBase64: 'AAAA' },
      { write_file_from_url: ENTRY },
      ['write_file_from_url', { rootId: ROOT.id, relativePath: 'a', fileName: 'new.jpg', downloadUrl: 'https://relay/d' }],
      [{ type: 'fs.upload.response', requestId: 'q', file: WIRE_ENTRY }],
      [['upload', '远程上传文件', '相册 / a\\new.jpg']],
    ],
    [
      'an inline upload into the folder itself',
      { type: 'fs.upload.request', requestId: 'q', rootId: ROOT.id, fileName: 'new.jpg', dataBase64: 'data:image/jpeg;base64,AAAA' },
      { write_file_base64: ENTRY },
      ['write_file_base64', { rootId: ROOT.id, relativePath: '', fileName: 'new.jpg', dataBase64: 'data:image/jpeg;base64,AAAA' }],
      [{ type: 'fs.upload.response', requestId: 'q', file: WIRE_ENTRY }],
      [['upload', '远程上传文件', '相册 / a\\new.jpg']],
    ],
    [
      'a failed upload names the place it aimed at',
      { type: 'fs.upload.request', requestId: 'q', rootId: ROOT.id, path: 'a', fileName: 'x', dataBase64: '!!' },
      { write_file_base64: fail('文件内容解码失败。') },
      ['write_file_base64', expect.objectContaining({ dataBase64: '!!' })],
      [{ type: 'device.error', requestId: 'q', message: '文件内容解码失败。' }],
      [['error', '上传失败', '相册 / a · 文件内容解码失败。']],
    ],
    [
      'a temporary upload fetches its URL',
      { type: 'fs.upload-temp.request', requestId: 'q', rootId: ROOT.id, fileName: 'new.jpg', downloadUrl: 'https://relay/d' },
      { write_file_from_url: ENTRY },
      ['write_file_from_url', { rootId: ROOT.id, relativePath: '', fileName: 'new.jpg', downloadUrl: 'https://relay/d' }],
      [{ type: 'fs.upload.response', requestId: 'q', file: WIRE_ENTRY }],
      [['upload', '远程上传文件', '相册 / a\\new.jpg']],
    ],
    [
      'a resumable upload is prepared with its offset and free space',
      { type: 'fs.relay-upload.prepare.request', requestId: 'q', rootId: ROOT.id, fileName: 'big.iso', transferId: 'T', totalSize: 900 },
      { prepare_resumable_upload_target: { offset: 300, totalSize: 900, availableBytes: 5000 } },
      ['prepare_resumable_upload_target', { rootId: ROOT.id, relativePath: '', fileName: 'big.iso', transferId: 'T', totalSize: 900 }],
      [{ type: 'fs.relay-upload.prepared', requestId: 'q', transferId: 'T', offset: 300, availableBytes: 5000 }],
      [],
    ],
    [
      'a prepared target lacking numbers answers 0, a missing size is sent as 0',
      { type: 'fs.relay-upload.prepare.request', requestId: 'q', rootId: ROOT.id, path: 'a', fileName: 'big.iso', transferId: 'T' },
      { prepare_resumable_upload_target: {} },
      ['prepare_resumable_upload_target', expect.objectContaining({ relativePath: 'a', totalSize: 0 })],
      [{ type: 'fs.relay-upload.prepared', requestId: 'q', transferId: 'T', offset: 0, availableBytes: 0 }],
      [],
    ],
    [
      'a failed preparation only answers device.error',
      { type: 'fs.relay-upload.prepare.request', requestId: 'q', rootId: ROOT.id, fileName: 'big.iso', transferId: 'T', totalSize: 10 },
      { prepare_resumable_upload_target: fail('已保存的断点超过源文件大小，请取消任务后重试。') },
      ['prepare_resumable_upload_target', expect.anything()],
      [{ type: 'device.error', requestId: 'q', message: '已保存的断点超过源文件大小，请取消任务后重试。' }],
      [],
    ],
  ]

  it.each(cases)('%s', async (_, message, answers, [command, args], replies, logEntries) => {
    const serving = setup(answers)
    await handle(serving, message)
    expect(serving.invoke.calls).toEqual([{ name: command, args }])
    expect(serving.sent).toEqual(replies)
    expect(serving.log).toEqual(logEntries)
    expect(serving.createChannel.openCount()).toBe(0)
  })

  it('a file request without an upload URL fails before any command', async () => {
    const serving = setup()
    await handle(serving, { type: 'fs.file.request', requestId: 'q', rootId: ROOT.id, path: 'x', intent: 'preview' })
    const text = '服务端未提供二进制上传地址，请先升级服务端下载接口。'
    expect(serving.invoke.calls).toEqual([])
    expect(serving.sent).toEqual([{ type: 'device.error', requestId: 'q', message: text }])
    expect(serving.log).toEqual([['error', '预览失败', `相册 / x · ${text}`]])
  })

  it('a direct file request shows no overlay', async () => {
    const upload = deferred()
    const serving = setup({ upload_file_to_url: () => upload.promise })
    const pending = handle(serving, { type: 'fs.file.request', requestId: 'q', rootId: ROOT.id, path: 'x', uploadUrl: 'u', intent: 'download' })
    await settle()
    expect(serving.overlay.visible.value).toBe(false)
    upload.resolve(RECORD)
    await pending
  })

  it.each([
    ['into the folder being viewed refreshes its listing', ROOT.id, ['a']],
    ['into another folder leaves the listing alone', '/other', []],
  ])('an upload %s', async (_, activeRoot, listings) => {
    const serving = setup({ write_file_base64: ENTRY }, { activeRoot })
    await handle(serving, { type: 'fs.upload.request', requestId: 'q', rootId: ROOT.id, fileName: 'n', dataBase64: 'AA' })
    expect(serving.listed).toEqual(listings)
  })
})

describe('relay sends', () => {
  const request = { type: 'fs.file.relay.request', requestId: 'q', rootId: ROOT.id, path: 'a\\new.jpg', transferId: 'T1', uploadUrl: 'https://relay/u', offset: 250, intent: 'download' }
  const described = { ...RECORD, size: 1000 }

  it.each([
    ['download', ['download', '远程下载文件', '相册 / a\\new.jpg']],
    ['preview', ['preview', '远程预览文件', '相册 / a\\new.jpg']],
  ])('a %s answers ready, then sends from the offset with the overlay following it', async (intent, logEntry) => {
    const upload = deferred()
    const serving = setup({ describe_file: described, upload_file_to_url: () => upload.promise })
    await handle(serving, { ...request, intent })
    expect(serving.sent).toEqual([{ type: 'fs.file.relay.ready', requestId: 'q', transferId: 'T1', file: { ...WIRE_RECORD, size: 1000 } }])
    const args = serving.invoke.callsOf('upload_file_to_url')[0]
    expect(args).toEqual({ rootId: ROOT.id, relativePath: 'a\\new.jpg', uploadUrl: 'https://relay/u', offset: 250, onProgress: expect.any(String) })
    expect(serving.overlay.transferId.value).toBe('T1')
    expect(serving.overlay.percent.value).toBe(25)
    serving.createChannel.send(args.onProgress, { savedBytes: 600, totalBytes: 1000, percent: 60 })
    expect(serving.overlay.percent.value).toBe(60)
    upload.resolve(described)
    await settle()
    expect(serving.overlay.visible.value).toBe(false)
    expect(serving.log).toEqual([logEntry])
    expect(serving.sent).toHaveLength(1)
    expect(serving.createChannel.openCount()).toBe(0)
  })

  it('a second request for a running send is answered but starts nothing', async () => {
    const upload = deferred()
    const serving = setup({ describe_file: described, upload_file_to_url: () => upload.promise })
    await handle(serving, request)
    await handle(serving, { ...request, requestId: 'q2' })
    expect(serving.sent.map((m) => m.requestId)).toEqual(['q', 'q2'])
    expect(serving.invoke.callsOf('upload_file_to_url')).toHaveLength(1)
    upload.resolve(described)
    await settle()
    await handle(serving, { ...request, requestId: 'q3' })
    expect(serving.invoke.callsOf('upload_file_to_url')).toHaveLength(2)
  })

  it('a request without a transferId is answered but starts nothing', async () => {
    const serving = setup({ describe_file: described, upload_file_to_url: described })
    await handle(serving, { ...request, transferId: undefined })
    expect(serving.sent).toHaveLength(1)
    expect(serving.invoke.callsOf('upload_file_to_url')).toEqual([])
    expect(serving.overlay.visible.value).toBe(false)
  })

  it('a failed send only logs, and frees its transferId and overlay', async () => {
    const serving = setup({ describe_file: described, upload_file_to_url: fail('传输操作已取消。') })
    await handle(serving, { ...request, intent: 'preview', offset: undefined })
    expect(serving.invoke.callsOf('upload_file_to_url')[0].offset).toBe(0)
    expect(serving.sent).toHaveLength(1)
    expect(serving.log).toEqual([['error', '远程文件发送失败', '相册 / a\\new.jpg · 传输操作已取消。']])
    expect(serving.overlay.visible.value).toBe(false)
  })

  it('a file that cannot be described is answered with device.error', async () => {
    const serving = setup({ describe_file: fail('文件不存在。') })
    await handle(serving, request)
    expect(serving.sent).toEqual([{ type: 'device.error', requestId: 'q', message: '文件不存在。' }])
    expect(serving.log).toEqual([['error', '远程文件发送失败', '相册 / a\\new.jpg · 文件不存在。']])
    expect(serving.invoke.callsOf('upload_file_to_url')).toEqual([])
  })
})

describe('relay receives', () => {
  const request = { type: 'fs.relay-upload.receive.request', requestId: 'q', rootId: ROOT.id, path: 'a', fileName: 'new.jpg', transferId: 'T2', totalSize: 7, downloadUrl: 'https://relay/d' }

  it('answers started at once and reports completion with the entry', async () => {
    const download = deferred()
    const serving = setup({ write_file_from_url_resumable: () => download.promise })
    await handle(serving, request)
    expect(serving.sent).toEqual([{ type: 'fs.relay-upload.started', requestId: 'q', transferId: 'T2' }])
    expect(serving.invoke.callsOf('write_file_from_url_resumable')).toEqual([
      { rootId: ROOT.id, relativePath: 'a', fileName: 'new.jpg', transferId: 'T2', totalSize: 7, downloadUrl: 'https://relay/d' },
    ])
    await handle(serving, { ...request, requestId: 'q2' })
    expect(serving.sent[1]).toEqual({ type: 'fs.relay-upload.started', requestId: 'q2', transferId: 'T2' })
    expect(serving.invoke.callsOf('write_file_from_url_resumable')).toHaveLength(1)
    download.resolve(ENTRY)
    await settle()
    expect(serving.sent.slice(2)).toEqual([{ type: 'fs.relay-upload.complete', transferId: 'T2', ok: true, file: WIRE_ENTRY }])
    expect(serving.log).toEqual([['upload', '远程上传文件', '相册 / a\\new.jpg']])
    expect(serving.listed).toEqual(['a'])
  })

  it('reports a failure with ok false and frees the transferId', async () => {
    const text = '文件尚未传输完成，已接收 3 / 7 字节。'
    const serving = setup({ write_file_from_url_resumable: fail(text) })
    await handle(serving, request)
    expect(serving.sent.slice(1)).toEqual([{ type: 'fs.relay-upload.complete', transferId: 'T2', ok: false, message: text }])
    expect(serving.log).toEqual([['error', '远程上传失败', `相册 / a · ${text}`]])
    await handle(serving, request)
    expect(serving.invoke.callsOf('write_file_from_url_resumable')).toHaveLength(2)
  })
})
