import { describe, expect, test } from 'vitest'
import { API, PEER, ROOT, remoteEntry, setupRemote } from './remoteTestSetup.js'
import { settle } from '../testing/fakeNative.js'
import { TOAST_INFO } from '../store/toast.js'

const GiB = 1024 * 1024 * 1024
const LIMIT = 10 * GiB
const PEER_PATH = `/api/palomir/devices/${encodeURIComponent(PEER.id)}`
const PLAN = `POST ${PEER_PATH}/lan-transfer-plan`
const COMPLETE = 'POST /api/palomir/transfer-reservations/complete'
const RELEASE = 'POST /api/palomir/transfer-reservations/release'
const LAN_URL = 'http://192.168.1.30:40123/lan-transfer/lan-token'
const CANCELLED_KEPT = ['已取消保存，已保存部分将在下次继续', TOAST_INFO]
const TOO_BIG = (message) => `局域网直连失败：${message}。当前文件超过服务器中转 10GB 上限，请确认两台电脑在同一局域网后重试。`

// The native save answers by address: the LAN endpoint as `lan` says, the relay as `relay`
// says; a text is a failure with that text, a number the bytes saved at the target path.
function saveCommand({ lan = 5, relay = 7 }) {
  return ({ downloadUrl, targetPath }) => {
    const outcome = downloadUrl.startsWith(API) ? relay : lan
    return typeof outcome === 'string' ? Promise.reject(outcome) : { path: targetPath, size: outcome }
  }
}

const target = (lanHost = PEER.lanHost) => ({ computerId: PEER.id, rootId: ROOT.id, label: PEER.name, lanHost })

describe('saveRemoteFileTo: where the bytes come from', () => {
  const plan = { url: LAN_URL, reservationId: 'r1', transferId: 't1' }
  test.each([
    { what: 'same LAN: the LAN carries it and the reservation completes', size: 5, lan: 5, expect: { via: ['lan'], bytes: 5, completed: true } },
    { what: 'another LAN, small: the relay only', peerLan: '10.0.0.9', size: 5, expect: { via: ['relay'], bytes: 7, planned: false } },
    { what: 'another LAN, exactly 10 GiB: the relay only', peerLan: '10.0.0.9', size: LIMIT, expect: { via: ['relay'], bytes: 7, planned: false } },
    { what: 'another LAN, 10 GiB + 1: the LAN only', peerLan: '10.0.0.9', size: LIMIT + 1, lan: LIMIT + 1, expect: { via: ['lan'], bytes: LIMIT + 1, completed: true } },
    { what: 'another LAN, 10 GiB + 1, LAN fails: the 10GB text', peerLan: '10.0.0.9', size: LIMIT + 1, lan: '下载失败：连接被拒绝', expect: { via: ['lan'], error: TOO_BIG('下载失败：连接被拒绝'), released: true } },
    { what: 'same LAN, LAN fails: the relay continues into the same target', size: 5, lan: '下载失败：连接被拒绝', expect: { via: ['lan', 'relay'], bytes: 7, released: true } },
    { what: 'same LAN, a stop: no relay attempt', size: 5, lan: '保存操作已取消。', expect: { via: ['lan'], error: '保存操作已取消。', released: true } },
    { what: 'a stop above 10 GiB: the stop, not the 10GB text', size: LIMIT + 1, lan: '保存操作已取消。', expect: { via: ['lan'], error: '保存操作已取消。', released: true } },
    { what: 'same LAN, completion report fails: the save stands', size: 5, lan: 5, complete: new Error('请求失败：500'), expect: { via: ['lan'], bytes: 5, released: true } },
    { what: 'same LAN, no plan: the relay, nothing to release', size: 5, plan: new Error('请求失败：503'), expect: { via: ['relay'], bytes: 7 } },
    { what: 'same LAN, a plan that is no web address: the relay', size: 5, plan: { ...plan, url: 'file:///etc/passwd' }, expect: { via: ['relay'], bytes: 7, released: true } },
    { what: 'same LAN, an empty file: saved once, over the LAN', size: 0, lan: 0, expect: { via: ['lan'], bytes: 0, completed: true } },
    { what: 'another LAN, an empty file: the relay once', peerLan: '10.0.0.9', size: 0, relay: 0, expect: { via: ['relay'], bytes: 0, planned: false } },
  ])('$what', async (row) => {
    const { remote, invoke, cloudRequest } = setupRemote({
      answers: { [PLAN]: row.plan ?? plan, [COMPLETE]: row.complete ?? null, [RELEASE]: null },
      commands: { save_url_to_path_with_progress: saveCommand({ lan: row.lan, relay: row.relay }) },
    })
    const entry = remoteEntry('film.mkv', { size: row.size, dir: 'movies' })
    const saving = remote.save.saveRemoteFileTo(target(row.peerLan), entry, '/home/u/下载/film.mkv')
    if (row.expect.error) await expect(saving).rejects.toThrow(row.expect.error)
    else expect(await saving).toEqual({ path: '/home/u/下载/film.mkv', size: row.expect.bytes })

    const saves = invoke.callsOf('save_url_to_path_with_progress')
    expect(saves.map((c) => (c.downloadUrl.startsWith(API) ? 'relay' : 'lan'))).toEqual(row.expect.via)
    expect(saves.every((c) => c.targetPath === '/home/u/下载/film.mkv' && c.totalSize === row.size && c.replaceExisting === false)).toBe(true)
    for (const call of saves) expect(call.authorization).toBe(call.downloadUrl.startsWith(API) ? 'Bearer tok-1' : '')
    const [planned] = cloudRequest.callsTo('POST', `${PEER_PATH}/lan-transfer-plan`)
    if (row.expect.planned === false) expect(planned).toBeUndefined()
    else expect(planned.body).toEqual({ direction: 'download', rootId: ROOT.id, path: 'movies\\film.mkv', fileSize: row.size, clientType: 'desktop' })
    const completed = cloudRequest.callsTo('POST', '/api/palomir/transfer-reservations/complete')
    const released = cloudRequest.callsTo('POST', '/api/palomir/transfer-reservations/release')
    if (row.expect.completed) expect(completed.map((c) => c.body)).toEqual([{ reservationId: 'r1', eventId: 'desktop-download:t1' }])
    expect(released.map((c) => c.body)).toEqual(row.expect.released ? [{ reservationId: 'r1' }] : [])
  })

  test.each([
    ['a listed size of 0 is sent: an empty file is expected', 0, 0],
    ['no listed size: none is sent', undefined, undefined],
    ['a size that is no number: none is sent', 'big', undefined],
  ])('the expected size: %s', async (_what, size, sent) => {
    const { remote, invoke } = setupRemote({ commands: { save_url_to_path_with_progress: { path: '/tmp/a.bin', size: 0 } } })
    await remote.save.saveRemoteFileTo(target('10.0.0.9'), { ...remoteEntry('a.bin'), size }, '/tmp/a.bin')
    expect(invoke.callsOf('save_url_to_path_with_progress')[0].totalSize).toBe(sent)
  })

  test('the relay address names the folder, the path and this computer', async () => {
    const { remote, invoke } = setupRemote({ commands: { save_url_to_path_with_progress: { path: '/tmp/a b.txt', size: 3 } } })
    await remote.save.saveRemoteFileTo(target('10.0.0.9'), remoteEntry('a b.txt', { dir: 'x' }), '/tmp/a b.txt')
    const url = new URL(invoke.callsOf('save_url_to_path_with_progress')[0].downloadUrl)
    expect(url.origin + url.pathname).toBe(`${API}${PEER_PATH}/download`)
    expect(Object.fromEntries(url.searchParams)).toEqual({
      rootId: ROOT.id, path: 'x\\a b.txt', clientId: 'desktop:self', disposition: 'attachment', operation: 'download',
    })
  })

  test('progress feeds the overlay; the total is never below the entry size; the channel is released', async () => {
    let channelValue
    const { remote, createChannel } = setupRemote({
      commands: { save_url_to_path_with_progress: ({ onProgress }) => { channelValue = onProgress; return new Promise(() => {}) } },
    })
    remote.save.saveRemoteFileTo(target('10.0.0.9'), remoteEntry('a.bin', { size: 1000 }), '/tmp/a.bin')
    await settle()
    createChannel.send(channelValue, { savedBytes: 250, totalBytes: 10, percent: 25 })
    expect([remote.save.fileName.value, remote.save.savedBytes.value, remote.save.totalBytes.value, remote.save.percent.value])
      .toEqual(['a.bin', 250, 1000, 25])
    createChannel.send(channelValue, { savedBytes: -4, totalBytes: 2000, percent: 140 })
    expect([remote.save.savedBytes.value, remote.save.totalBytes.value, remote.save.percent.value]).toEqual([0, 2000, 100])
  })
})

describe('saves the user asks for', () => {
  const files = (dir, answer) => ({ [`GET ${PEER_PATH}/files`]: ({ query }) => answer[query.path ?? ''] ?? [] })

  test('ticked folders arrive as the same tree, joined with "/"; an empty folder is made; the names written are logged', async () => {
    const tree = {
      album: [remoteEntry('a.jpg', { dir: 'album', kind: 'image' }), remoteEntry('nested', { dir: 'album', kind: 'folder' })],
      'album\\nested': [remoteEntry('b.jpg', { dir: 'album\\nested', kind: 'image' })],
      empty: [],
    }
    const { remote, invoke, toasts, logs, cancelCleared, browsePeer } = setupRemote({
      answers: {
        ...files('', tree),
      },
      commands: {
        // note.txt is taken in that folder: the native side writes the next free name.
        save_url_to_path_with_progress: ({ targetPath }) => ({ path: targetPath.replace('note.txt', 'note (1).txt'), size: 3 }),
        create_directory_path: null,
      },
      dialogs: ['/home/u/下载/'],
      lanHost: '10.0.0.1',
    })
    await browsePeer()
    remote.browsing.remoteFiles.value = [
      remoteEntry('note.txt'), remoteEntry('album', { kind: 'folder' }), remoteEntry('empty', { kind: 'folder' }),
    ]
    for (const entry of remote.browsing.remoteFiles.value) remote.browsing.toggleRemoteSelection(entry)
    await remote.save.saveSelectedRemoteEntries()
    expect(invoke.callsOf('save_url_to_path_with_progress').map((c) => c.targetPath)).toEqual([
      '/home/u/下载/album/a.jpg', '/home/u/下载/album/nested/b.jpg', '/home/u/下载/note.txt',
    ])
    expect(invoke.callsOf('create_directory_path')).toEqual([{ targetPath: '/home/u/下载/empty' }])
    expect(invoke.callsOf('save_url_to_path_with_progress').every((c) => c.replaceExisting === false)).toBe(true)
    // The instruction, the neutral notice of the save under way, and the result naming the
    // folder, which the toast may shorten: the log keeps it whole.
    expect(toasts.items).toEqual([
      ['请选择保存位置', TOAST_INFO, 6000],
      ['正在保存「album」 等 3 项…', TOAST_INFO],
      ['已保存 4 个项目到 /home/u/下载/', false, undefined, { path: '/home/u/下载/' }],
    ])
    expect(logs.items).toEqual([['download', '保存远程文件', '家里电脑 · album、empty、note (1).txt → /home/u/下载/']])
    expect(remote.save.remoteSaving.value).toBe(false)
    expect(cancelCleared.items).toHaveLength(1)
  })

  test.each([
    ['a step up', '..'],
    ['a separator', 'a\\..\\..\\evil'],
    ['a slash', '../evil'],
    ['a drive mark', 'C:evil'],
    ['an empty name', ''],
  ])('a remote name with %s is refused before anything is written', async (_what, name) => {
    const { remote, invoke, toasts, logs, browsePeer } = setupRemote({
      answers: files('', { album: [remoteEntry('ok.txt', { dir: 'album' }), { ...remoteEntry('x', { dir: 'album' }), name }] }),
      commands: { save_url_to_path_with_progress: 3, create_directory_path: null },
      dialogs: ['/home/u/下载'],
    })
    await browsePeer()
    remote.browsing.remoteFiles.value = [remoteEntry('album', { kind: 'folder' })]
    remote.browsing.toggleRemoteSelection(remote.browsing.remoteFiles.value[0])
    await remote.save.saveSelectedRemoteEntries()
    expect(invoke.callsOf('save_url_to_path_with_progress').map((c) => c.targetPath)).toEqual(['/home/u/下载/album/ok.txt'])
    expect(invoke.callsOf('create_directory_path')).toEqual([])
    expect(toasts.items.at(-1)).toEqual([`远程文件名不能作为本地文件名：${name}`, true])
    expect(logs.items[0][0]).toBe('error')
  })

  // dialog: the save dialog's answer; written: the native answer (a text fails with it).
  const ODD = { kind: 'x'.repeat(150) }
  const ODD_TEXT = `保存对话框返回异常：${JSON.stringify(ODD).slice(0, 120)}…`
  test.each([
    { what: 'a name without its extension: completed, and never replacing', dialog: '/home/u/report', written: { path: '/home/u/report.pdf', size: 9 },
      replaced: false, toast: '已保存「report.pdf」', log: ['download', '保存远程文件', '家里电脑 · report.pdf'] },
    { what: 'the completed name taken: the next free one is named', dialog: '/home/u/report', written: { path: '/home/u/report (1).pdf', size: 9 },
      replaced: false, toast: '已保存「report (1).pdf」', log: ['download', '保存远程文件', '家里电脑 · report (1).pdf'] },
    { what: 'a file the dialog named: replaced', dialog: '/home/u/report.pdf', written: { path: '/home/u/report.pdf', size: 9 },
      replaced: true, toast: '已保存「report.pdf」', log: ['download', '保存远程文件', '家里电脑 · report.pdf'] },
    { what: 'a replacing save whose body could not show it was whole: the free name it took is named', dialog: '/home/u/report.pdf',
      written: { path: '/home/u/report (1).pdf', size: 9 },
      replaced: true, toast: '已保存「report (1).pdf」', log: ['download', '保存远程文件', '家里电脑 · report (1).pdf'] },
    { what: 'an empty file', dialog: '/home/u/report.pdf', size: 0, written: { path: '/home/u/report.pdf', size: 0 },
      replaced: true, toast: '已保存「report.pdf」', log: ['download', '保存远程文件', '家里电脑 · report.pdf'] },
    { what: 'an empty answer where bytes were expected', dialog: '/home/u/report.pdf', written: '保存内容为空，请重试。',
      toast: ['保存内容为空，请重试。', true], log: ['error', '保存远程文件失败', 'report.PDF · 保存内容为空，请重试。'] },
    { what: 'a folder that may not be written: told so in words the user can act on, the native text logged', dialog: '/home/u/report.pdf',
      written: '创建临时文件失败：Permission denied (os error 13)',
      toast: ['没有权限写入文件夹「/home/u」，请选择其它文件夹。', true, undefined, { path: '/home/u' }],
      log: ['error', '保存远程文件失败', 'report.PDF · 创建临时文件失败：Permission denied (os error 13)'] },
    { what: 'a full disk after some bytes: the kept part is still told', dialog: '/home/u/report.pdf',
      written: '写入临时文件失败：No space left on device (os error 28)；已保存部分已保留，下次可继续。',
      toast: ['文件夹「/home/u」所在的磁盘已满，请清理出空间或选择其它文件夹。已保存部分已保留，下次可继续。', true, undefined, { path: '/home/u' }],
      log: ['error', '保存远程文件失败', 'report.PDF · 写入临时文件失败：No space left on device (os error 28)；已保存部分已保留，下次可继续。'] },
    { what: 'a stop that kept a part: the next save continues it', dialog: '/home/u/report.pdf',
      written: '保存操作已取消。；已保存部分已保留，下次可继续。',
      toast: ['已取消保存，已保存部分将在下次继续', TOAST_INFO], log: ['download', '已取消保存远程文件', 'report.PDF'] },
    { what: 'a stop before any byte was kept: no part is promised', dialog: '/home/u/report.pdf', written: '保存操作已取消。',
      toast: ['已取消保存', TOAST_INFO], log: ['download', '已取消保存远程文件', 'report.PDF'] },
    { what: 'cancelled', dialog: null, toast: ['已取消保存', TOAST_INFO], log: null },
    { what: 'an odd record', dialog: ODD, toast: [ODD_TEXT, true], log: ['error', '保存远程文件失败', ODD_TEXT] },
    { what: 'a failing dialog', dialog: new Error('没有显示器'), toast: ['打开保存对话框失败：没有显示器', true],
      log: ['error', '保存远程文件失败', '打开保存对话框：没有显示器'] },
  ])('downloadRemoteFile: $what', async (row) => {
    const { remote, invoke, toasts, logs, dialogCalls, browsePeer } = setupRemote({
      commands: {
        save_url_to_path_with_progress: () => (typeof row.written === 'string' ? Promise.reject(row.written) : row.written),
      },
      dialogs: [row.dialog],
      lanHost: '10.0.0.1',
    })
    await browsePeer()
    await remote.save.downloadRemoteFile(remoteEntry('report.PDF', { size: row.size ?? 9 }))
    expect(dialogCalls[0]).toEqual(['save', { title: '保存远程文件', defaultPath: 'report.PDF', filters: [{ name: 'PDF 文件', extensions: ['pdf'] }] }])
    expect(toasts.items[0]).toEqual(['请选择保存位置', TOAST_INFO, 6000])
    expect(toasts.items.at(-1)).toEqual(row.toast)
    expect(logs.items).toEqual(row.log ? [row.log] : [])
    if (row.replaced !== undefined) {
      expect(invoke.callsOf('save_url_to_path_with_progress').map((c) => c.replaceExisting)).toEqual([row.replaced])
    }
    expect(remote.save.remoteSaving.value).toBe(false)
  })

  test('without a computer and folder nothing is asked', async () => {
    const { remote, toasts, dialogCalls } = setupRemote()
    await remote.save.downloadRemoteFile(remoteEntry('a.txt'))
    await remote.save.saveSelectedRemoteEntries()
    expect(dialogCalls).toEqual([])
    expect(toasts.items).toEqual([['请先选择远程电脑和目录', true], ['请先选择要保存的远程文件', true]])
  })
})

// A folder of three files saved over the LAN, whose steps wait where the test holds them; the
// stop comes while one of them waits, as the overlay's stop button gives it.
describe('a stop at whatever step a folder save is', () => {
  const FOLDER = [remoteEntry('a.bin', { dir: 'album' }), remoteEntry('b.bin', { dir: 'album' }), remoteEntry('c.bin', { dir: 'album' })]
  const LISTING = `GET ${PEER_PATH}/files`
  // The native answer for a file saved whole.
  const whole = ({ targetPath }) => ({ path: targetPath, size: 2048 })
  test.each([
    { what: 'while the second file\'s plan waits: the late plan is released', hold: { [PLAN]: 'album\\b.bin' },
      saves: ['a.bin'], savedItems: 1, released: ['r-b.bin'] },
    { what: 'while the folder\'s listing waits', hold: { [LISTING]: 'album' }, saves: [], savedItems: 0, released: [] },
    { what: 'while the second file is saved: its native step is stopped by the save\'s name, no relay follows',
      hold: { save: 'b.bin' }, stopped: '保存操作已取消。；已保存部分已保留，下次可继续。',
      saves: ['a.bin', 'b.bin'], savedItems: 1, released: ['r-b.bin'], toast: CANCELLED_KEPT },
    { what: 'while the second file is reported: it counts as saved and its report goes on', hold: { [COMPLETE]: 'album\\b.bin' },
      saves: ['a.bin', 'b.bin'], savedItems: 2, released: [] },
  ])('$what', async (row) => {
    const held = []
    // Answers `answer` at once, or once the test lets go of it when `row.hold[key]` names this step.
    const holding = (key, of, answer) => (call) => {
      if (!(key in row.hold) || row.hold[key] !== of(call)) return answer(call)
      return new Promise((resolve, reject) => held.push({ resolve: () => resolve(answer(call)), reject }))
    }
    const setup = setupRemote({
      answers: {
        [LISTING]: holding(LISTING, (c) => c.query.path, () => FOLDER),
        [PLAN]: holding(PLAN, (c) => c.body.path, (c) => {
          const name = c.body.path.split('\\').at(-1)
          return { url: `${LAN_URL}-${name}`, reservationId: `r-${name}`, transferId: `t-${name}` }
        }),
        [COMPLETE]: holding(COMPLETE, (c) => `album\\${c.body.eventId.split(':t-')[1]}`, () => null),
        [RELEASE]: null,
      },
      commands: {
        save_url_to_path_with_progress: holding('save', (c) => c.targetPath.split('/').at(-1), whole),
        create_directory_path: null,
      },
      dialogs: ['/home/u/下载'],
    })
    const { remote, invoke, cloudRequest, toasts, logs, browsePeer } = setup
    await browsePeer()
    remote.browsing.remoteFiles.value = [remoteEntry('album', { kind: 'folder' })]
    remote.browsing.toggleRemoteSelection(remote.browsing.remoteFiles.value[0])
    let ended = false
    const saving = remote.save.saveSelectedRemoteEntries().then(() => (ended = true))
    await expect.poll(() => held.length).toBe(1)

    expect(remote.save.stopRemoteTransfer(remote.save.transferRun.value)).toBe('transfer-1')
    if (row.stopped) held[0].reject(row.stopped)
    await settle()
    expect(ended, 'the save still waited for its held step after the stop').toBe(true)
    await saving
    expect(remote.save.remoteSaving.value).toBe(false)
    if (!row.stopped) held[0].resolve()
    await settle()

    const saves = invoke.callsOf('save_url_to_path_with_progress')
    expect(saves.map((c) => c.targetPath.split('/').at(-1))).toEqual(row.saves)
    expect(saves.every((c) => c.transfer === 'transfer-1' && c.downloadUrl.startsWith(LAN_URL))).toBe(true)
    expect(cloudRequest.callsTo('POST', '/api/palomir/transfer-reservations/release').map((c) => c.body.reservationId))
      .toEqual(row.released)
    expect(toasts.items.at(-1)).toEqual(row.toast ?? ['已取消保存', TOAST_INFO])
    expect(logs.items.filter((l) => l[0] !== 'browse'))
      .toEqual([['download', '已取消保存远程文件', `/home/u/下载 · 已保存 ${row.savedItems} 个项目`]])
  })
})
