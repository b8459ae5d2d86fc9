import { afterEach, describe, expect, it, vi } from 'vitest'
import { createSharedFolders } from './sharedFolders.js'
import { deferred, fail, fakeConfirm, fakeInvoke, recorder, settle } from '../testing/fakeNative.js'
import { TOAST_INFO } from '../store/toast.js'

const PHOTOS = { id: '/home/u/photos', name: 'photos', path: '/home/u/photos' }
const DOCS = { id: '/home/u/docs', name: 'docs', path: '/home/u/docs' }
const file = (name, kind = 'other', dir = '') => ({ name, kind, size: 1, modified_at: '1', relative_path: dir ? `${dir}\\${name}` : name })

function setup(answers = {}, initial = {}) {
  const roots = initial.roots ?? [PHOTOS, DOCS]
  const invoke = fakeInvoke({ list_directory: [], list_authorized_roots: roots, ...answers })
  const toasts = recorder()
  const log = recorder()
  const notify = recorder()
  const confirm = fakeConfirm()
  const dialog = { answer: Promise.resolve(null), options: null }
  const folders = createSharedFolders({
    invoke,
    showToast: toasts,
    confirm,
    appendLog: log,
    notifyRootsChanged: () => notify('changed'),
    openFolderDialog: (options) => {
      dialog.options = options
      return dialog.answer
    },
    withDialogTimeout: (pending) => pending,
    pickDialogPath: (answer) => (typeof answer === 'string' ? answer.trim() : ''),
    windowSize: () => ({ width: 1120, height: 760 }),
  })
  // The folders as a test starts from: set directly, as no action reaches every case.
  folders.roots.value = roots
  folders.activeRootId.value = initial.activeRootId ?? PHOTOS.id
  folders.currentPath.value = initial.currentPath ?? ''
  folders.files.value = initial.files ?? []
  return {
    state: folders, invoke, folders, dialog,
    toasts: toasts.items, log: log.items, notified: notify.items,
    confirmation: confirm.last,
  }
}

describe('shared folder list', () => {
  it.each([
    ['nothing active takes the first', '', [PHOTOS, DOCS], PHOTOS.id],
    ['an active folder still listed stays', DOCS.id, [PHOTOS, DOCS], DOCS.id],
    ['an active folder gone gives way to the first', '/gone', [DOCS], DOCS.id],
    ['no folders leave none active', PHOTOS.id, [], ''],
  ])('refresh: %s', async (_, active, list, expected) => {
    const { state, folders } = setup({ list_authorized_roots: list }, { activeRootId: active })
    await folders.refreshAuthorizedRoots()
    expect(state.roots.value).toEqual(list)
    expect(state.activeRootId.value).toBe(expected)
  })

  it.each([
    ['the top level', PHOTOS.id, '', ['photos', '根目录']],
    ['a path with either separator', PHOTOS.id, 'a\\b/c', ['photos', 'a', 'b', 'c']],
    ['no folder', '', '', ['未选择目录', '根目录']],
  ])('breadcrumbs of %s', (_, active, path, expected) => {
    const { folders } = setup({}, { activeRootId: active, currentPath: path })
    expect(folders.breadcrumbs.value).toEqual(expected)
  })

  it.each([
    ['a list views its first folder', [DOCS, PHOTOS], DOCS.id],
    ['no folders leave none active', [], ''],
    ['no list counts as no folders', null, ''],
  ])('another account: %s from its top level, and a listing of the account left is dropped', async (_, list, active) => {
    const slow = deferred()
    const { state, folders } = setup({ list_directory: () => slow.promise }, { currentPath: 'a', files: [file('old.txt')] })
    const stale = folders.listDirectory('a\\b')
    folders.resetForAccount(list)
    slow.resolve([file('late.txt')])
    await stale
    expect([state.roots.value, state.activeRootId.value, state.currentPath.value]).toEqual([list ?? [], active, ''])
    expect([state.files.value, state.loading.value, state.error.value]).toEqual([[], false, ''])
  })

  // An empty `files` is no empty folder until the place shown has been listed.
  it('the listing of the place shown is known only once it has come', async () => {
    const slow = deferred()
    const { state, folders } = setup({ list_directory: () => slow.promise })
    const known = []
    const note = (moment) => known.push([moment, state.listingKnown.value])
    folders.resetForAccount([PHOTOS, DOCS])
    note('account loaded')
    const listing = folders.listDirectory('')
    slow.resolve([])
    await listing
    note('top level listed')
    const deeper = folders.listDirectory('a')
    note('a folder inside asked for')
    await deeper
    note('that folder listed')
    await folders.listDirectory('')
    // Another account whose first folder has the same path starts unknown all the same.
    folders.resetForAccount([PHOTOS])
    note('another account with the same folder')
    expect(known).toEqual([
      ['account loaded', false], ['top level listed', true], ['a folder inside asked for', false], ['that folder listed', true],
      ['another account with the same folder', false],
    ])
  })

  it('sorts folders first, each group in listing order', () => {
    const entries = [file('b.txt'), file('z', 'folder'), file('a.txt'), file('a', 'folder')]
    const { folders } = setup({}, { files: entries })
    expect(folders.sortedFiles.value.map((e) => e.name)).toEqual(['z', 'a', 'b.txt', 'a.txt'])
  })
})

describe('browsing the active folder', () => {
  it('lists, logs and clears loading', async () => {
    const entries = [file('x.jpg', 'image', 'a')]
    const { state, invoke, folders, log } = setup({ list_directory: entries })
    await folders.listDirectory('a')
    expect(invoke.callsOf('list_directory')).toEqual([{ rootId: PHOTOS.id, relativePath: 'a' }])
    expect(state.files.value).toEqual(entries)
    expect(state.loading.value).toBe(false)
    expect(log).toEqual([['local', '本机浏览', 'a']])
    await folders.listDirectory('')
    expect(log[1]).toEqual(['local', '本机浏览', 'photos'])
  })

  it('a listing that answers after another folder was chosen is dropped, its failure silent', async () => {
    const slow = deferred()
    const docsEntries = [file('d.txt')]
    const { state, folders, toasts } = setup({
      list_directory: ({ rootId }) => (rootId === PHOTOS.id ? slow.promise : docsEntries),
    }, { files: [file('old.txt')] })
    const stale = folders.listDirectory('deep')
    expect(state.currentPath.value).toBe('deep')
    await folders.selectRoot(DOCS.id)
    slow.reject('目录不可访问：No such file or directory (os error 2)')
    await stale
    expect(state.files.value).toEqual(docsEntries)
    expect(state.error.value).toBe('')
    expect(state.loading.value).toBe(false)
    expect(toasts).toEqual([])
  })

  // A cause of the system is told in the user's words, naming the folder, and the native
  // text goes to the access log; other texts are shown as they come.
  it.each([
    { what: 'a folder no longer authorised', path: 'a', failure: '目录未授权。', shown: '目录未授权。', toastPath: '', log: [] },
    { what: 'a shared folder that is gone', path: '', failure: '授权目录不可读取：No such file or directory (os error 2)',
      shown: '文件夹「photos」已不存在或已被移动，请刷新，或移除授权后重新添加。', toastPath: 'photos',
      log: [['error', '读取目录失败', 'photos · 授权目录不可读取：No such file or directory (os error 2)']] },
    { what: 'a folder inside it that may not be read', path: 'a', failure: '目录不可读取：Permission denied (os error 13)',
      shown: '没有权限读取文件夹「photos / a」，请检查它的权限。', toastPath: 'photos / a',
      log: [['error', '读取目录失败', 'photos / a · 目录不可读取：Permission denied (os error 13)']] },
  ])('a failed listing of $what fills the error and toasts it, keeping the old entries', async ({ path, failure, shown, toastPath, log: logged }) => {
    const old = [file('old.txt')]
    const { state, folders, toasts, log } = setup({ list_directory: fail(failure) }, { files: old })
    await folders.listDirectory(path)
    expect(state.error.value).toBe(shown)
    expect(state.files.value).toEqual(old)
    expect(toasts).toEqual([toastPath ? [shown, true, undefined, { path: toastPath }] : [shown, true]])
    expect(log).toEqual(logged)
  })

  it.each([
    ['two parts', 'a\\b', ['a']],
    ['one part', 'a', ['']],
    ['slashes', 'a/b/c', ['a\\b']],
    ['the top level', '', []],
  ])('going up from %s', async (_, from, listed) => {
    const { invoke, folders } = setup({}, { currentPath: from })
    await folders.goParent()
    expect(invoke.callsOf('list_directory').map((a) => a.relativePath)).toEqual(listed)
  })

  it('opens files but not folders, and shows a failure', async () => {
    const { invoke, folders, log, toasts } = setup({ open_authorized_file: null })
    await folders.openLocalFile(file('dir', 'folder'))
    await folders.openLocalFile(file('x.pdf', 'document', 'a'))
    expect(invoke.callsOf('open_authorized_file')).toEqual([{ rootId: PHOTOS.id, relativePath: 'a\\x.pdf' }])
    expect(log).toEqual([['local', '打开文件', 'x.pdf']])
    const broken = setup({ open_authorized_file: fail('使用默认程序打开文件失败：x') })
    await broken.folders.openLocalFile(file('x.pdf'))
    expect(broken.toasts).toEqual([['使用默认程序打开文件失败：x', true]])
    expect(toasts).toEqual([])
  })
})

describe('adding, renaming and removing folders', () => {
  afterEach(() => vi.restoreAllMocks())

  it('adds the chosen folder, views it and tells the cloud', async () => {
    const added = { id: '/home/u/new', name: 'new', path: '/home/u/new' }
    const t = setup({ add_authorized_root: added, list_authorized_roots: [PHOTOS, DOCS, added] }, { currentPath: 'old' })
    t.dialog.answer = Promise.resolve(' /home/u/new ')
    await t.folders.chooseFolder()
    await settle()
    expect(t.dialog.options).toEqual({ directory: true, multiple: false, title: '选择允许被访问的文件夹' })
    expect(t.invoke.callsOf('add_authorized_root')).toEqual([{ path: '/home/u/new' }])
    expect(t.state.activeRootId.value).toBe(added.id)
    expect(t.invoke.callsOf('list_directory')).toEqual([{ rootId: added.id, relativePath: '' }])
    expect(t.log[0]).toEqual(['local', '授权目录', '/home/u/new'])
    expect(t.toasts).toEqual([['请选择要授权的文件夹', TOAST_INFO], '已添加授权目录'])
    expect(t.notified).toEqual(['changed'])
  })

  it.each([
    ['no choice', () => Promise.resolve(null), [['请选择要授权的文件夹', TOAST_INFO], ['已取消选择文件夹', TOAST_INFO]]],
    ['a dialog failure', () => Promise.reject(new Error('选择授权文件夹超过 60 秒没有返回')), [['请选择要授权的文件夹', TOAST_INFO], ['打开目录选择框失败：选择授权文件夹超过 60 秒没有返回', true]]],
  ])('adds nothing after %s', async (_, answer, toasts) => {
    const t = setup()
    t.dialog.answer = answer()
    await t.folders.chooseFolder()
    expect(t.invoke.callsOf('add_authorized_root')).toEqual([])
    expect(t.toasts).toEqual(toasts)
    expect(t.notified).toEqual([])
  })

  it.each([
    { what: 'a file', chosen: '/etc/passwd', failure: '请选择文件夹，而不是文件。', toast: ['请选择文件夹，而不是文件。', true], log: [] },
    { what: 'a folder that may not be opened', chosen: '/root/secret', failure: '目录不可访问：Permission denied (os error 13)',
      toast: ['没有权限打开文件夹「/root/secret」，请选择其它文件夹。', true, undefined, { path: '/root/secret' }],
      log: [['error', '添加授权目录失败', '/root/secret · 目录不可访问：Permission denied (os error 13)']] },
  ])('a refused folder ($what) is logged to the console and toasted', async ({ chosen, failure, toast, log }) => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
    const t = setup({ add_authorized_root: fail(failure) })
    t.dialog.answer = Promise.resolve(chosen)
    await t.folders.chooseFolder()
    expect(consoleError).toHaveBeenCalledWith('[PalomirSave]', 'local.addRoot.fail', chosen, failure)
    expect(t.toasts.at(-1)).toEqual(toast)
    expect(t.log).toEqual(log)
    expect(t.notified).toEqual([])
  })

  it('removes after confirmation and views the first remaining folder', async () => {
    const t = setup({ remove_authorized_root: null, list_authorized_roots: [DOCS] }, { currentPath: 'a' })
    const removing = t.folders.confirmRemoveRoot()
    expect(t.confirmation()).toMatchObject({
      message: '确定要移除授权目录「photos」吗？移除后手机端和已授权电脑都无法再访问该文件夹。',
      okText: '确认移除',
    })
    expect(t.invoke.callsOf('remove_authorized_root')).toEqual([])
    t.confirmation().answer(true)
    await removing
    expect(t.invoke.callsOf('remove_authorized_root')).toEqual([{ rootId: PHOTOS.id }])
    expect(t.log[0]).toEqual(['local', '移除目录', 'photos'])
    expect(t.toasts).toEqual(['已移除授权目录'])
    expect([t.state.activeRootId.value, t.state.currentPath.value]).toEqual([DOCS.id, ''])
    expect(t.invoke.callsOf('list_directory')).toEqual([{ rootId: DOCS.id, relativePath: '' }])
    expect(t.notified).toEqual(['changed'])
  })

  it('removing the last folder leaves nothing active', async () => {
    const t = setup({ remove_authorized_root: null, list_authorized_roots: [] }, { roots: [PHOTOS], files: [file('x')] })
    const removing = t.folders.confirmRemoveRoot(PHOTOS.id)
    t.confirmation().answer(true)
    await removing
    expect([t.state.activeRootId.value, t.state.files.value, t.state.roots.value]).toEqual(['', [], []])
    expect(t.invoke.callsOf('list_directory')).toEqual([])
  })

  it('a failed removal shows its error and keeps the folder', async () => {
    const t = setup({ remove_authorized_root: fail('配置保存失败：Permission denied (os error 13)') })
    const removing = t.folders.confirmRemoveRoot(DOCS.id)
    t.confirmation().answer(true)
    await removing
    expect(t.toasts).toEqual([['配置保存失败：Permission denied (os error 13)', true]])
    expect(t.state.roots.value).toEqual([PHOTOS, DOCS])
    expect(t.state.activeRootId.value).toBe(PHOTOS.id)
    expect(t.log).toEqual([])
    expect(t.notified).toEqual([])
  })

  it('asks nothing for an unknown folder, and a declined removal removes nothing', async () => {
    const t = setup()
    await t.folders.confirmRemoveRoot('/nope')
    expect(t.confirmation()).toBe(null)
    const removing = t.folders.confirmRemoveRoot(DOCS.id)
    t.confirmation().answer(false)
    await removing
    expect(t.invoke.callsOf('remove_authorized_root')).toEqual([])
    expect(t.state.roots.value).toEqual([PHOTOS, DOCS])
  })

  it.each([
    ['saves a trimmed name', '  相册  ', null, { rootId: PHOTOS.id, name: '相册' }, ['已重命名为「相册」'], null],
    ['refuses spaces only', '   ', null, undefined, [['目录名称不能为空', true]], PHOTOS],
    ['keeps the dialog open on a refusal', 'x'.repeat(33), fail('目录名称请控制在 32 个字符以内。'), { rootId: PHOTOS.id, name: 'x'.repeat(33) }, [['目录名称请控制在 32 个字符以内。', true]], PHOTOS],
  ])('rename %s', async (_, typed, answer, sent, toasts, targetAfter) => {
    const t = setup({ rename_authorized_root: answer ?? { ...PHOTOS, name: typed.trim() } })
    t.folders.openRenameRoot(PHOTOS)
    expect(t.state.renameRootName.value).toBe('photos')
    t.folders.setRenameRootName(typed)
    await t.folders.confirmRenameRoot()
    expect(t.invoke.callsOf('rename_authorized_root')).toEqual(sent ? [sent] : [])
    expect(t.toasts).toEqual(toasts)
    expect(t.state.renameRootTarget.value).toEqual(targetAfter)
    expect(t.notified).toEqual(targetAfter ? [] : ['changed'])
    if (!targetAfter) expect(t.log).toEqual([['local', '重命名目录', 'photos → 相册']])
  })

  it('opens a folder in the file manager', async () => {
    const t = setup({ open_directory_in_file_manager: null })
    await t.folders.openRootInFileManager(DOCS)
    expect(t.invoke.callsOf('open_directory_in_file_manager')).toEqual([{ path: DOCS.path }])
    expect(t.log).toEqual([['local', '打开目录', DOCS.path]])
  })

  it.each([
    ['near the top left', { clientX: 30, clientY: 40 }, { x: 30, y: 40 }],
    ['near the bottom right', { clientX: 1110, clientY: 750 }, { x: 1120 - 168 - 12, y: 760 - 176 - 12 }],
  ])('the folder menu opens %s inside the window', (_, pointer, expected) => {
    const t = setup()
    t.folders.openRootMenu(DOCS, pointer)
    expect(t.state.rootMenu.value).toEqual({ visible: true, ...expected, root: DOCS })
    t.folders.closeRootMenu()
    expect(t.state.rootMenu.value.visible).toBe(false)
  })
})

describe('files dropped into the viewed folder', () => {
  const FOLDER_TEXT = '暂时只支持拖入文件，不支持拖入文件夹。'
  const copyAnswer = ({ sourcePath }) =>
    sourcePath.endsWith('album') ? Promise.reject(FOLDER_TEXT) : { ...file(sourcePath.split('/').at(-1)), relative_path: 'x' }

  it('copies each file in turn, reports the first failure and lists the place again', async () => {
    const t = setup({ copy_local_file_to_root: copyAnswer }, { currentPath: 'a' })
    await t.folders.importDroppedFilesToCurrentFolder([' /tmp/one.txt', '/tmp/album', '/tmp/one.txt', '', 'C:\\tmp\\two.txt'])
    expect(t.invoke.callsOf('copy_local_file_to_root')).toEqual([
      { sourcePath: '/tmp/one.txt', rootId: PHOTOS.id, relativePath: 'a' },
      { sourcePath: '/tmp/album', rootId: PHOTOS.id, relativePath: 'a' },
      { sourcePath: 'C:\\tmp\\two.txt', rootId: PHOTOS.id, relativePath: 'a' },
    ])
    expect(t.toasts).toEqual([
      ['正在复制文件 1/3：one.txt', TOAST_INFO],
      ['正在复制文件 2/3：album', TOAST_INFO],
      ['正在复制文件 3/3：two.txt', TOAST_INFO],
      [`已复制 2 个文件，1 个失败：album：${FOLDER_TEXT}`, true],
    ])
    expect(t.log).toEqual([
      ['upload', '拖入本机目录', 'photos / a · one.txt'],
      ['upload', '拖入本机目录', 'photos / a · C:\\tmp\\two.txt'],
      ['local', '本机浏览', 'a'],
    ])
    expect(t.invoke.callsOf('list_directory')).toEqual([{ rootId: PHOTOS.id, relativePath: 'a' }])
    expect(t.state.loading.value).toBe(false)
  })

  // A cause of the system is the first failure told, in the user's words; the log keeps the
  // native text of each such failure.
  it.each([
    { what: 'a dropped file gone meanwhile', failure: '读取拖入文件失败：No such file or directory (os error 2)',
      told: '「gone.txt」已不存在，可能已被移动或删除。' },
    { what: 'a full disk', failure: '复制拖入文件失败：No space left on device (os error 28)',
      told: '「photos / a」所在的磁盘已满，请清理出空间后重试。' },
    { what: 'a read-only disk', failure: '复制拖入文件失败：Read-only file system (os error 30)',
      told: '「photos / a」所在的磁盘是只读的，无法复制进去。' },
  ])('$what is told in words the user can act on', async ({ failure, told }) => {
    const t = setup({ copy_local_file_to_root: () => Promise.reject(failure) }, { currentPath: 'a' })
    await t.folders.importDroppedFilesToCurrentFolder(['/tmp/gone.txt'])
    expect(t.toasts.at(-1)).toEqual([`已复制 0 个文件，1 个失败：${told}`, true])
    expect(t.log[0]).toEqual(['error', '拖入本机目录失败', `gone.txt · ${failure}`])
  })

  it('reports success when every copy worked', async () => {
    const t = setup({ copy_local_file_to_root: copyAnswer })
    await t.folders.importDroppedFilesToCurrentFolder(['/tmp/one.txt'])
    expect(t.toasts.at(-1)).toBe('已复制 1 个文件到当前目录')
  })

  it.each([
    ['without an active folder', { activeRootId: '' }, ['/tmp/a'], [['请先选择本机共享目录', true]]],
    ['with nothing but blanks', {}, [' ', ''], []],
  ])('copies nothing %s', async (_, initial, paths, toasts) => {
    const t = setup({ copy_local_file_to_root: copyAnswer }, initial)
    await t.folders.importDroppedFilesToCurrentFolder(paths)
    expect(t.invoke.callsOf('copy_local_file_to_root')).toEqual([])
    expect(t.toasts).toEqual(toasts)
  })

  it('ignores a drop while a listing runs', async () => {
    const slow = deferred()
    const t = setup({ copy_local_file_to_root: copyAnswer, list_directory: () => slow.promise })
    const listing = t.folders.listDirectory('')
    await t.folders.importDroppedFilesToCurrentFolder(['/tmp/one.txt'])
    expect(t.invoke.callsOf('copy_local_file_to_root')).toEqual([])
    slow.resolve([])
    await listing
  })

  it('does not list the copied-to place inside a folder chosen meanwhile', async () => {
    const copy = deferred()
    const t = setup({ copy_local_file_to_root: () => copy.promise }, { currentPath: 'a' })
    const importing = t.folders.importDroppedFilesToCurrentFolder(['/tmp/one.txt'])
    await settle()
    await t.folders.selectRoot(DOCS.id)
    copy.resolve(file('one.txt', 'other', 'a'))
    await importing
    expect(t.invoke.callsOf('list_directory')).toEqual([{ rootId: DOCS.id, relativePath: '' }])
  })
})
