import { describe, expect, test } from 'vitest'
import {
  RELAY_SIZE_LIMIT,
  describeDialogResult,
  ensureExtension,
  fileExtension,
  hideUploadToken,
  isCancellationError,
  isHttpUrl,
  isPlainFileName,
  isSameLan,
  joinLocalPath,
  remoteCrumbPath,
  remoteParentPath,
  unusableDialogAnswer,
} from './remotePaths.js'
import { baseName, stripExtendedPrefix } from '../paths.js'

test('the relay limit is 10 GiB', () => {
  expect(RELAY_SIZE_LIMIT).toBe(10_737_418_240)
})

test.each([
  ['one /24', '192.168.1.5', '192.168.1.200', true],
  ['another third part', '192.168.1.5', '192.168.2.5', false],
  ['an empty address', '', '192.168.1.5', false],
  ['an IPv6 address', 'fe80::1', 'fe80::2', false],
  ['the default address against a loopback peer', '127.0.0.1', '127.0.0.9', true],
  ['three parts only', '192.168.1', '192.168.1.5', false],
  ['a missing peer address', '192.168.1.5', undefined, false],
])('isSameLan: %s', (_what, a, b, expected) => {
  expect(isSameLan(a, b)).toBe(expected)
})

test.each([
  ['no extension typed', '/home/u/report', 'report.PDF', '/home/u/report.pdf'],
  ['a trailing dot', '/home/u/report.', 'report.PDF', '/home/u/report.pdf'],
  ['another extension chosen', '/home/u/report.txt', 'report.PDF', '/home/u/report.txt'],
  ['the same extension in capitals', '/home/u/REPORT.PDF', 'report.PDF', '/home/u/REPORT.PDF'],
  ['a remote name whose only dot leads', '/home/u/profile', '.profile', '/home/u/profile'],
  ['a remote name without extension', '/home/u/notes', 'notes', '/home/u/notes'],
  ['an empty chosen name', '/home/u/', 'report.pdf', '/home/u/'],
  ['a Windows path', 'C:\\Users\\u\\report', 'report.pdf', 'C:\\Users\\u\\report.pdf'],
])('ensureExtension: %s', (_what, path, name, expected) => {
  expect(ensureExtension(path, name)).toBe(expected)
})

test.each([
  ['a\\b\\c', 'a\\b', 'a', ''],
  ['a/b', 'a', 'a', ''],
  ['a', '', 'a', ''],
  ['\\a\\\\b\\', 'a', 'a', ''],
])('remote parents and crumbs of %s', (path, parent, firstCrumb, topCrumb) => {
  expect(remoteParentPath(path)).toBe(parent)
  expect(remoteCrumbPath(path, 1)).toBe(firstCrumb)
  expect(remoteCrumbPath(path, 0)).toBe(topCrumb)
})

test.each([
  ['folder and name', '/home/u/下载', 'a.txt', '/home/u/下载/a.txt'],
  ['separators on both sides', '/home/u/下载//', '/a.txt', '/home/u/下载/a.txt'],
  ['a folder chosen with a backslash end', '/home/u\\', 'a.txt', '/home/u/a.txt'],
  ['the root folder', '/', 'a.txt', '/a.txt'],
  ['no name', '/home/u', '', '/home/u'],
  ['no folder', '', 'a.txt', 'a.txt'],
])('joinLocalPath joins with "/": %s', (_what, folder, name, expected) => {
  expect(joinLocalPath(folder, name)).toBe(expected)
})

test.each([
  ['a plain name', 'photo.jpg', true],
  ['a name with spaces and CJK', '旅行 照片.jpg', true],
  ['empty', '', false],
  ['the folder itself', '.', false],
  ['a step up', '..', false],
  ['a slash', 'a/b', false],
  ['a backslash', 'a\\b', false],
  ['a drive mark', 'C:x', false],
  ['a dotted name', '..hidden', true],
])('isPlainFileName: %s', (_what, name, expected) => {
  expect(isPlainFileName(name)).toBe(expected)
})

test.each([
  ['a Windows path', 'C:\\a\\b.txt', 'b.txt', '.txt'],
  ['a dot file', '/x/.bashrc', '.bashrc', ''],
  ['capitals', '/x/A.TAR.GZ', 'A.TAR.GZ', '.gz'],
  ['empty', '', '', ''],
])('baseName and fileExtension: %s', (_what, path, base, extension) => {
  expect(baseName(path)).toBe(base)
  expect(fileExtension(path)).toBe(extension)
})

describe('dialog answers', () => {
  const record = { kind: 'odd', detail: 'x'.repeat(200) }
  test.each([
    ['no answer', undefined, 'undefined', ''],
    ['null', null, 'null', ''],
    ['an empty list', [], '[]', ''],
    ['a record without a path', { a: 1 }, '{"a":1}', '{"a":1}'],
    ['a long record', record, JSON.stringify(record), `${JSON.stringify(record).slice(0, 120)}…`],
  ])('%s', (_what, answer, raw, shown) => {
    expect(describeDialogResult(answer)).toBe(raw)
    expect(unusableDialogAnswer(raw)).toBe(shown)
  })

  test('exactly 120 characters are shown whole', () => {
    const raw = 'y'.repeat(120)
    expect(unusableDialogAnswer(raw)).toBe(raw)
  })
})

test.each([
  ['the native save stop', '保存操作已取消。', true],
  ['the native send stop', '传输操作已取消。', true],
  ['a stop named by the page', '已取消保存', true],
  ['a network failure', '下载失败：Couldn\'t connect to server', false],
])('isCancellationError: %s', (_what, message, expected) => {
  expect(isCancellationError(message)).toBe(expected)
})

test.each([
  ['a relay token in the query', 'https://c.test/relay/up?id=1&token=s3cret&x=2', 'https://c.test/relay/up?id=1&token=***&x=2'],
  ['a LAN endpoint token', 'http://192.168.1.5:40123/lan-transfer/tok-123?x=1', 'http://192.168.1.5:40123/lan-transfer/***?x=1'],
  ['both', 'http://h/lan-transfer/abc?token=def', 'http://h/lan-transfer/***?token=***'],
  ['no token', 'https://c.test/relay/up?id=1', 'https://c.test/relay/up?id=1'],
])('hideUploadToken: %s', (_what, url, expected) => {
  expect(hideUploadToken(url)).toBe(expected)
})

test.each([
  ['http', 'http://127.0.0.1:1/x', true],
  ['https', 'HTTPS://cloud.test/x', true],
  ['a file address', 'file:///etc/passwd', false],
  ['a relative path', '/api/x', false],
  ['empty', '', false],
  ['no host', 'http:///x', false],
])('isHttpUrl: %s', (_what, url, expected) => {
  expect(isHttpUrl(url)).toBe(expected)
})

test.each([
  ['a prefixed path', '\\\\?\\D:\\Share', 'D:\\Share'],
  ['a prefixed drive', '\\\\?\\E:\\', 'E:\\'],
  ['a plain name', 'Share', 'Share'],
  ['only the leading prefix goes', 'a\\\\?\\b', 'a\\\\?\\b'],
  ['a network path keeps its two backslashes', '\\\\nas\\share', '\\\\nas\\share'],
  ['nothing', undefined, ''],
])('stripExtendedPrefix: %s', (_what, value, shown) => {
  expect(stripExtendedPrefix(value)).toBe(shown)
})
