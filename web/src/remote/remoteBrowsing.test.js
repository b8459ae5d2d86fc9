import { describe, expect, test } from 'vitest'
import { PEER, ROOT, remoteEntry, setupRemote } from './remoteTestSetup.js'
import { deferred, settle } from '../testing/fakeNative.js'
import { FAILED_PREVIEW, previewKey } from './remotePreviews.js'

const PEER_PATH = `/api/palomir/devices/${encodeURIComponent(PEER.id)}`
const FILES = `GET ${PEER_PATH}/files`
const PLAN = `POST ${PEER_PATH}/lan-transfer-plan`

describe('browsing', () => {
  test('the folders are read, the first is listed from its top level, folders first', async () => {
    const { remote, logs, cloudRequest } = setupRemote({
      answers: { [FILES]: [remoteEntry('a.txt'), remoteEntry('docs', { kind: 'folder' }), remoteEntry('b.jpg', { kind: 'image' })] },
    })
    await remote.devices.refreshRemoteDevices()
    const { browsing } = remote
    expect(browsing.activeRemoteRootId.value).toBe(ROOT.id)
    expect(browsing.remoteSortedFiles.value.map((e) => e.name)).toEqual(['docs', 'a.txt', 'b.jpg'])
    expect(browsing.remoteBreadcrumbs.value).toEqual(['Share', '根目录'])
    expect(cloudRequest.callsTo('GET', `${PEER_PATH}/files`)[0].query).toEqual({ rootId: ROOT.id, clientId: 'desktop:self' })
    expect(logs.items).toEqual([['browse', '访问远程目录', '家里电脑 · Share']])
  })

  test('a folder named with the extended-length prefix is shown and logged without it', async () => {
    const { remote, logs } = setupRemote({
      answers: { [`GET ${PEER_PATH}/roots`]: [{ id: '\\\\?\\E:\\', name: '\\\\?\\E:\\', pathHint: '\\\\?\\E:\\' }] },
    })
    await remote.devices.refreshRemoteDevices()
    expect(remote.browsing.remoteBreadcrumbs.value).toEqual(['E:\\', '根目录'])
    expect(logs.items).toEqual([['browse', '访问远程目录', '家里电脑 · E:\\']])
  })

  test.each([
    ['a\\b\\c', 'a\\b'],
    ['a', ''],
  ])('goRemoteParent from %s lists %s', async (from, listed) => {
    const { remote, cloudRequest, browsePeer } = setupRemote()
    await browsePeer()
    remote.browsing.remoteCurrentPath.value = from
    await remote.browsing.goRemoteParent()
    expect(cloudRequest.calls.map((c) => c.query.path ?? '')).toEqual([listed])
    expect(remote.browsing.remoteCurrentPath.value).toBe(listed)
  })

  test('goRemoteParent at the top level does nothing', async () => {
    const { remote, cloudRequest, browsePeer } = setupRemote()
    await browsePeer()
    await remote.browsing.goRemoteParent()
    expect(cloudRequest.calls).toEqual([])
  })

  test('a failed listing keeps the path and the entries and shows the text', async () => {
    const { remote, cloudRequest, toasts, browsePeer } = setupRemote({ answers: { [FILES]: [remoteEntry('a.txt')] } })
    await browsePeer()
    cloudRequest.answers[FILES] = new Error('目录未授权。')
    await remote.browsing.loadRemoteFiles('gone')
    expect(remote.browsing.remoteCurrentPath.value).toBe('gone')
    expect(remote.browsing.remoteFiles.value.map((e) => e.name)).toEqual(['a.txt'])
    expect(remote.devices.remoteError.value).toBe('目录未授权。')
    expect(toasts.items.at(-1)).toEqual(['目录未授权。', true])
    expect(remote.browsing.remoteFilesLoading.value).toBe(false)
  })

  test('ticks follow the listing order, folders first, and are cleared by the next listing', async () => {
    const { remote, browsePeer } = setupRemote({
      answers: { [FILES]: [remoteEntry('a.txt'), remoteEntry('b.txt'), remoteEntry('dir', { kind: 'folder' })] },
    })
    await browsePeer()
    const [dir, a, b] = remote.browsing.remoteSortedFiles.value
    for (const entry of [b, a, dir, a]) remote.browsing.toggleRemoteSelection(entry)
    expect(remote.browsing.selectedRemoteEntryIds.value).toEqual(['b.txt', 'dir'])
    expect(remote.browsing.selectedRemoteEntries.value.map((e) => e.name)).toEqual(['dir', 'b.txt'])
    await remote.browsing.loadRemoteFiles('dir')
    expect(remote.browsing.selectedRemoteEntryIds.value).toEqual([])
  })
})

describe('previews', () => {
  test.each([
    ['an image on the same LAN', 'image', '192.168.1.20', { url: ' http://192.168.1.30:1/lan-transfer/t ' }, 'http://192.168.1.30:1/lan-transfer/t?preview=1', 1],
    ['a URL with a query', 'image', '192.168.1.20', { url: 'http://h/lan-transfer/t?x=1' }, 'http://h/lan-transfer/t?x=1&preview=1', 1],
    ['an empty url', 'image', '192.168.1.20', { url: '' }, '', 1],
    ['a url that is no web address', 'image', '192.168.1.20', { url: 'javascript:alert(1)' }, '', 1],
    ['a document', 'document', '192.168.1.20', null, '', 0],
    ['another LAN', 'image', '10.0.0.1', null, '', 0],
  ])('loadRemotePreviewUrl: %s', async (_what, kind, lanHost, plan, expected, requests) => {
    const { remote, cloudRequest, browsePeer } = setupRemote({ answers: { [PLAN]: plan }, lanHost })
    await browsePeer()
    expect(await remote.browsing.loadRemotePreviewUrl(remoteEntry('p.png', { kind, dir: 'pics' }))).toBe(expected)
    const asked = cloudRequest.callsTo('POST', `${PEER_PATH}/lan-transfer-plan`)
    expect(asked).toHaveLength(requests)
    if (requests) expect(asked[0].body).toEqual({ direction: 'download', rootId: ROOT.id, path: 'pics\\p.png' })
  })

  test('four at a time; failures are marked; answers for a folder no longer shown are dropped', async () => {
    const images = Array.from({ length: 6 }, (_, i) => remoteEntry(`${i}.png`, { kind: 'image' }))
    const held = images.map(() => deferred())
    const { remote, cloudRequest, browsePeer } = setupRemote({
      answers: { [FILES]: [...images, remoteEntry('n.txt')], [PLAN]: ({ body }) => held[Number(body.path[0])].promise },
    })
    await browsePeer()
    const { previews } = remote
    const run = previews.loadRemotePreviews()
    await settle()
    expect(cloudRequest.callsTo('POST', `${PEER_PATH}/lan-transfer-plan`)).toHaveLength(4)
    held[0].resolve({ url: 'http://h/0' })
    held[1].reject(new Error('请求失败：500'))
    held[2].resolve({ url: '' })
    held[3].resolve({ url: 'http://h/3' })
    await settle()
    const key = (entry) => previewKey(PEER.id, ROOT.id, entry)
    expect(previews.remotePreviews.get(key(images[0]))).toBe('http://h/0?preview=1')
    expect(previews.remotePreviews.get(key(images[1]))).toBe(FAILED_PREVIEW)
    expect(previews.remotePreviews.has(key(images[2]))).toBe(false)
    expect(cloudRequest.callsTo('POST', `${PEER_PATH}/lan-transfer-plan`)).toHaveLength(6)

    remote.browsing.activeRemoteRootId.value = 'E:\\Other'
    held[4].resolve({ url: 'http://h/4' })
    held[5].resolve({ url: 'http://h/5' })
    await run
    expect(previews.remotePreviews.has(key(images[4]))).toBe(false)
    expect(previews.remotePreviews.size).toBe(3)
  })

  test('while the listing on screen is still the previous folder\'s, a run asks nothing', async () => {
    const listings = { '': [remoteEntry('a.png', { kind: 'image' })] }
    const { remote, cloudRequest, browsePeer } = setupRemote({
      answers: { [FILES]: ({ query }) => listings[query.path ?? ''] ?? [], [PLAN]: { url: 'http://h/a' } },
    })
    await browsePeer()
    remote.browsing.activeRemoteRootId.value = 'E:\\Other'
    await remote.previews.loadRemotePreviews()
    expect(cloudRequest.calls).toEqual([])
    expect(remote.previews.remotePreviews.size).toBe(0)
  })
})
